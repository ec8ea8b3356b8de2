/*
 * Draws an icon and a text as a flat button with a hover background. setContent and setClickable
 * store the state, and paintEvent reads it together with the current theme colours. An item
 * without a colour of its own therefore follows a theme change by repainting alone.
 */
#include "shell/status_item.h"

#include "theme/icons.h"
#include "theme/theme.h"

#include <QPainter>

namespace brisklane {

StatusItem::StatusItem(const QString& icon, QWidget* parent)
    : QAbstractButton(parent)
    , _icon(icon) {
    setFocusPolicy(Qt::NoFocus);
    setFont(Theme::font(12));
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void StatusItem::setContent(const QString& text, std::optional<QColor> color) {
    if (text == this->text() && color == _color)
        return;
    _color = color;
    setText(text);
    setAccessibleName(text);
    // The width hint depends on the text, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void StatusItem::setClickable(bool clickable) {
    _clickable = clickable;
    setEnabled(clickable);
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

QSize StatusItem::sizeHint() const {
    // The same 10 + 13 + 6 = 29 offset places the text in paintEvent, so both must change
    // together. A text 40 wide gives 79.
    return {10 + 13 + 6 + QFontMetrics(Theme::font(12)).horizontalAdvance(text()) + 10, 25};
}

void StatusItem::enterEvent(QEnterEvent* event) {
    // Repaints on entering, as on leaving, because paintEvent decides on the hover background by
    // underMouse.
    update();
    QAbstractButton::enterEvent(event);
}

void StatusItem::leaveEvent(QEvent* event) {
    update();
    QAbstractButton::leaveEvent(event);
}

void StatusItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (_clickable && underMouse())
        painter.fillRect(rect(), Theme::hover());
    const QColor tint = _color.value_or(Theme::muted());
    icons::paint(painter, QRect(10, (height() - 13) / 2, 13, 13), _icon, 13, tint);
    painter.setFont(Theme::font(12));
    painter.setPen(tint);
    painter.drawText(QRect(10 + 13 + 6, 0, width() - 29 - 10, height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text());
}

} // namespace brisklane
