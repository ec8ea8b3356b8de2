/*
 * Paints a flat icon button: a rounded background picked from the button's state, then the tinted
 * icon on top. The setters store a value and schedule a repaint; paintEvent reads the state and
 * the theme's colours afresh each time. A highlight outranks pressed, which outranks hover or
 * keyboard focus.
 */
#include "shell/tool_icon.h"

#include "theme/icons.h"
#include "theme/theme.h"

#include <QPainter>

namespace brisklane {

ToolIcon::ToolIcon(const QString& icon, const QString& tooltip, QWidget* parent)
    : QAbstractButton(parent)
    , _icon(icon) {
    setToolTip(tooltip);
    setAccessibleName(tooltip.trimmed());
    setFixedSize(30, 30);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void ToolIcon::setHighlighted(bool highlighted) {
    if (_highlighted == highlighted)
        return;
    _highlighted = highlighted;
    update();
}

void ToolIcon::setIconName(const QString& icon) {
    _icon = icon;
    update();
}

void ToolIcon::setCompact(int box, int iconSize) {
    setFixedSize(box, box);
    _iconSize = iconSize;
    update();
}

void ToolIcon::enterEvent(QEnterEvent* event) {
    // Painting reads underMouse(), so crossing the edge has to schedule a repaint or the hover
    // background would lag behind.
    update();
    QAbstractButton::enterEvent(event);
}

void ToolIcon::leaveEvent(QEvent* event) {
    update();
    QAbstractButton::leaveEvent(event);
}

void ToolIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor background = Qt::transparent;
    if (_highlighted) {
        background = Theme::primary();
        background.setAlphaF(0.16);
    } else if (isDown()) {
        background = Theme::selected();
    } else if (underMouse() || hasFocus()) {
        background = Theme::hover();
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    // The corner radius follows the width: the default 30 gets 8, a compact box of 24 or less gets
    // 5.
    painter.drawRoundedRect(QRectF(rect()), width() > 24 ? 8 : 5, width() > 24 ? 8 : 5);
    QColor tint = _highlighted ? Theme::primary() : Theme::muted();
    // Disabled overrides the highlight's tint, but the highlight's background stays.
    if (!isEnabled())
        tint = Theme::faint();
    icons::paint(painter, rect(), _icon, _iconSize, tint);
}

} // namespace brisklane
