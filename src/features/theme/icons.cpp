/*
 * Turns the SVG icons into pixmaps tinted with one colour. pixmap renders and caches; icon and
 * paint both go through it, so they share one cache that keeps its entries for the life of the
 * process.
 */
#include "theme/icons.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace brisklane::icons {

QPixmap pixmap(const QString& name, int size, const QColor& color, qreal devicePixelRatio) {
    static QHash<QString, QPixmap> cache;
    const QString key = name + QLatin1Char('/') + QString::number(size) + QLatin1Char('/') +
                        QString::number(color.rgba(), 16) + QLatin1Char('/') +
                        QString::number(devicePixelRatio);
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    const int pixels = qCeil(size * devicePixelRatio);
    QPixmap out(pixels, pixels);
    out.fill(Qt::transparent);
    {
        QPainter painter(&out);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer renderer(QStringLiteral(":/icons/") + name + QStringLiteral(".svg"));
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
        // SourceIn keeps the alpha of what was drawn and replaces its colour, so the icon's shape
        // takes the tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(out.rect(), color);
    }
    // Set after painting: the painter above works in raw pixels, 20 for size 16 at ratio 1.25, and
    // a ratio set earlier would scale it a second time.
    out.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, out);
    return out;
}

QIcon icon(const QString& name, const QColor& color) {
    QIcon result;
    for (int size : {16, 18}) {
        for (qreal ratio : {1.0, 2.0})
            result.addPixmap(pixmap(name, size, color, ratio));
    }
    return result;
}

void paint(QPainter& painter, const QRect& rect, const QString& name, int size, const QColor& color) {
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap p = pixmap(name, size, color, ratio);
    painter.drawPixmap(
        QRect(rect.x() + (rect.width() - size) / 2, rect.y() + (rect.height() - size) / 2, size, size), p);
}

} // namespace brisklane::icons
