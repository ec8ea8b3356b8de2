/*
 * Paints the product mark, either as a widget of fixed size or through the static paint() with a
 * caller's painter. The coordinates are fractions of the shorter side, so the mark keeps its shape
 * at each size.
 */
#include "shell/brand_mark.h"

#include "theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace brisklane {

BrandMark::BrandMark(int size, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("BrandMark"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BrandMark::paint(QPainter& painter, const QRectF& rect) {
    const qreal s = std::min(rect.width(), rect.height());
    const QPointF o = rect.topLeft();
    // Gives the caller its pen, brush and render hints back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(AppTheme::brandGreen));
    painter.drawRoundedRect(QRectF(o, QSizeF(s, s)), 0.24 * s, 0.24 * s);
    // Small marks get a relatively thicker stroke to stay legible: at 16 pixels it is 1.76 wide,
    // at 12 it is raised from 1.32 to 1.6, and from 32 (2.72) on it grows in proportion.
    const qreal stroke = s >= 32 ? 0.085 * s : std::clamp(0.11 * s, 1.6, 3.2);
    QPen pen(Qt::white, stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath chevron;
    chevron.moveTo(o + QPointF(0.30 * s, 0.32 * s));
    chevron.lineTo(o + QPointF(0.47 * s, 0.50 * s));
    chevron.lineTo(o + QPointF(0.30 * s, 0.68 * s));
    painter.drawPath(chevron);
    painter.drawLine(o + QPointF(0.55 * s, 0.68 * s), o + QPointF(0.72 * s, 0.68 * s));
    painter.restore();
}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()));
}

} // namespace brisklane
