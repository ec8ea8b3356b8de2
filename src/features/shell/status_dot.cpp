/*
 * Paints a small coloured dot with a glow that fades outwards. The static paint does the drawing
 * for any painter and centre, and the widget calls it with its own middle and colour. setColor
 * repaints when the colour really changes.
 */
#include "shell/status_dot.h"

#include <QPainter>
#include <QRadialGradient>

namespace brisklane {

StatusDot::StatusDot(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("StatusDot"));
    setFixedSize(13, 13);
    // Clicks and hovering pass through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StatusDot::setColor(const QColor& color) {
    if (_color == color)
        return;
    _color = color;
    update();
}

void StatusDot::paint(QPainter& painter, QPointF center, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor glow = color;
    glow.setAlphaF(0.35);
    QRadialGradient gradient(center, 6.5);
    // The fade starts at 0.45 x 6.5, about 2.9 from the centre, which lies under the 3.5 dot drawn
    // afterwards, so no gap shows between them. It ends at 6.5, half the widget's 13.
    gradient.setColorAt(0.45, glow);
    glow.setAlphaF(0);
    gradient.setColorAt(1.0, glow);
    painter.setBrush(gradient);
    painter.drawEllipse(center, 6.5, 6.5);
    painter.setBrush(color);
    painter.drawEllipse(center, 3.5, 3.5);
    painter.restore();
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()).center(), _color);
}

} // namespace brisklane
