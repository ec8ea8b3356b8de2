#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace brisklane {

// One item of the status bar: an icon (13) and a 12-size text, muted unless coloured, 10 of padding on each
// side. Clickable only when it has an action (`setClickable`).
class StatusItem : public QAbstractButton {
    Q_OBJECT

public:
    StatusItem(const QString& icon, QWidget* parent = nullptr);

    void setContent(const QString& text, std::optional<QColor> color = std::nullopt);
    void setClickable(bool clickable);
    std::optional<QColor> color() const { return _color; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString _icon;
    std::optional<QColor> _color;
    bool _clickable = false;
};

} // namespace brisklane
