/*
 * Draws an endless progress bar: a looping animation moves a position from 0 to 1, and each step
 * repaints the segment at the matching place.
 */
#include "account/progress_line.h"

#include "theme/theme.h"

#include <QPainter>
#include <QVariantAnimation>

namespace brisklane {

ProgressLine::ProgressLine(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("ProgressLine"));
    setFixedHeight(3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _slide = new QVariantAnimation(this);
    _slide->setStartValue(0.0);
    _slide->setEndValue(1.0);
    _slide->setDuration(1200);
    // -1 loops until hideEvent stops it, so a hidden bar asks for no repaints.
    _slide->setLoopCount(-1);
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        _position = value.toReal();
        update();
    });
}

void ProgressLine::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _slide->start();
}

void ProgressLine::hideEvent(QHideEvent* event) {
    _slide->stop();
    QWidget::hideEvent(event);
}

void ProgressLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor track = Theme::primary();
    track.setAlpha(50);
    painter.fillRect(rect(), track);
    // A segment a third of the width, entering on the left and leaving on the right.
    const qreal segment = width() / 3.0;
    // At width 300 the segment is 100 wide and left runs from -100 to 300, so the jump back at the
    // end of a loop happens out of sight.
    const qreal left = -segment + _position * (width() + segment);
    painter.fillRect(QRectF(left, 0, segment, height()), Theme::primary());
}

} // namespace brisklane
