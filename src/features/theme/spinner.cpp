/*
 * Animates an angle from 0 to 360 in an endless loop and repaints an arc at that angle; the show
 * and hide events start and stop the animation.
 */
#include "theme/spinner.h"

#include "theme/theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace brisklane {

Spinner::Spinner(int size, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("Spinner"));
    setFixedSize(size, size);
    _turn = new QVariantAnimation(this);
    _turn->setStartValue(0);
    _turn->setEndValue(360);
    _turn->setDuration(900);
    _turn->setLoopCount(-1);
    connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _angle = value.toInt();
        update();
    });
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _turn->start();
}

void Spinner::hideEvent(QHideEvent* event) {
    _turn->stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::primary(), 2.5, Qt::SolidLine, Qt::RoundCap));
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Qt counts sixteenths of a degree, counter-clockwise, so the minus sign turns the arc
    // clockwise: at 90 it starts at -1440 and spans 4320.
    painter.drawArc(box, -_angle * 16, 270 * 16);
}

} // namespace brisklane
