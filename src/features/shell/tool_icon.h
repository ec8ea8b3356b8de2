#pragma once

#include <QAbstractButton>

namespace brisklane {

// A 30 x 30 icon button with a tool tip: the icon at 17 in the muted colour, or, when highlighted, in the
// primary colour on a faint primary background.
class ToolIcon : public QAbstractButton {
    Q_OBJECT

public:
    ToolIcon(const QString& icon, const QString& tooltip, QWidget* parent = nullptr);

    void setHighlighted(bool highlighted);
    bool highlighted() const { return _highlighted; }
    void setIconName(const QString& icon);
    // A smaller button (the panes' close button): `box` square with the icon at `iconSize`.
    void setCompact(int box, int iconSize);

    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString _icon;
    int _iconSize = 17;
    bool _highlighted = false;
};

} // namespace brisklane
