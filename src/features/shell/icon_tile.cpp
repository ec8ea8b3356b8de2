/*
 * Paints the small marks of panel rows: an icon, with or without a tinted tile, and a filled dot.
 * Neither widget stores a colour, only a function that must be set, because painting calls it; the
 * theme's change signal merely asks for a repaint.
 */
#include "shell/icon_tile.h"

#include "theme/icons.h"
#include "theme/theme.h"

#include <QPainter>

namespace brisklane {

IconTile::IconTile(Look look, QWidget* parent)
    : QWidget(parent)
    , _look(std::move(look)) {
    setFixedSize(_look.tileSize, _look.tileSize);
    // Clicks fall through to the widget underneath, such as the row that holds the tile.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void IconTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = _look.color();
    if (_look.tileAlpha > 0) {
        QColor tile = color;
        tile.setAlpha(_look.tileAlpha);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tile);
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    icons::paint(painter, rect(), _look.icon, _look.iconSize, color);
}

Dot::Dot(int diameter, std::function<QColor()> color, QWidget* parent)
    : QWidget(parent)
    , _color(std::move(color)) {
    // Leaves 4 free on each side: a diameter of 8 gives a widget of 16, with the circle drawn from
    // 4 to 12.
    setFixedSize(diameter + 8, diameter + 8);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(_color());
    const qreal d = width() - 8;
    painter.drawEllipse(QRectF(4, 4, d, d));
}

} // namespace brisklane
