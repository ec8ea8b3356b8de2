#pragma once

#include <QAbstractButton>

namespace brisklane {

// The title bar's search field look-alike (160 to 420 wide, 30 high): a search icon, "Search hosts and
// commands" and the key cap "Ctrl Shift P", the palette key that works in a terminal too. A click opens the
// command palette.
class SearchPill : public QAbstractButton {
    Q_OBJECT

public:
    explicit SearchPill(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {420, 30}; }
    QSize minimumSizeHint() const override { return {160, 30}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

} // namespace brisklane
