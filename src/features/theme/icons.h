#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace brisklane::icons {

// The application's icons are SVG files in the resources (":/icons/<name>.svg"), drawn in black and tinted
// here with a colour of the theme. Rendered pixmaps are cached by name, size, colour and pixel ratio.

QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio = 1.0);

// An icon for menus and buttons, tinted with `color`, at 16 and 18.
QIcon icon(const QString& name, const QColor& color);

// Draws the icon centred in `rect`.
void paint(QPainter& painter, const QRect& rect, const QString& name, int size, const QColor& color);

} // namespace brisklane::icons
