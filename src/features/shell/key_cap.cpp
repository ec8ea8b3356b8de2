/*
 * Draws a key label itself: QLabel supplies the text, font, margins and size hint, while the paint
 * handler replaces its drawing so that box and text take the theme's colours at paint time.
 */
#include "shell/key_cap.h"

#include "theme/theme.h"

#include <QPainter>

namespace brisklane {

KeyCap::KeyCap(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    setObjectName(QStringLiteral("KeyCap"));
    setTextFormat(Qt::PlainText);
    setFont(Theme::font(11));
    setContentsMargins(6, 2, 6, 2);
    setAlignment(Qt::AlignCenter);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void KeyCap::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::border(), 1));
    painter.setBrush(Theme::selected());
    // The half-pixel inset puts the 1-wide outline on whole pixels inside the widget; without it
    // the outer half would be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.setFont(font());
    painter.setPen(Theme::muted());
    painter.drawText(contentsRect(), Qt::AlignCenter, text());
}

} // namespace brisklane
