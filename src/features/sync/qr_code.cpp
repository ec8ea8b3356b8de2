/*
 * Encodes bytes as a QR code with libqrencode and shows it on a white rounded card. QrCode keeps
 * one dark or light flag per module and can render them as an image at a whole number of pixels
 * per module. QrCodeView encodes once when its text changes, then at each paint picks the module
 * size that fits the widget and the screen's scale.
 */
#include "sync/qr_code.h"

#include "error.h"

#include <QPainter>
#include <QPainterPath>
#include <qrencode.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace brisklane {

namespace {

constexpr int cardRadius = 12;
// The least space around the image on each side; rounding the module size down usually leaves
// more.
constexpr int cardPadding = 10;

} // namespace

QrCode::QrCode(const QByteArray& data) {
    // Version 0 lets the library pick the smallest symbol that holds the data, at the lowest error
    // correction level. The unique_ptr frees the result on every way out, exceptions included.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeData(int(data.size()), reinterpret_cast<const unsigned char*>(data.constData()), 0,
                          QR_ECLEVEL_L),
        QRcode_free);
    if (!code)
        throw Error(QStringLiteral("Could not make a QR code: ") +
                    QString::fromLocal8Bit(std::strerror(errno)));
    _size = code->width;
    _modules.resize(size_t(_size) * size_t(_size));
    for (size_t i = 0; i < _modules.size(); ++i)
        _modules[i] = (code->data[i] & 1) != 0; // bit 0: dark module; the other bits say what it belongs to
}

QImage QrCode::image(int modulePixels) const {
    // The quiet zone counts twice, once for each side; it stays white from the fill.
    const int side = (_size + 2 * quietZone) * modulePixels;
    QImage out(side, side, QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    for (int y = 0; y < _size; ++y) {
        for (int x = 0; x < _size; ++x) {
            if (dark(x, y))
                painter.fillRect((x + quietZone) * modulePixels, (y + quietZone) * modulePixels, modulePixels,
                                 modulePixels, Qt::black);
        }
    }
    return out;
}

QrCodeView::QrCodeView(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("QrCode"));
    setMinimumSize(120, 120);
}

void QrCodeView::setText(const QString& text) {
    if (text == _text)
        return;
    _text = text;
    // Empty text leaves no code, and paintEvent then draws just the card.
    _code.reset();
    if (!text.isEmpty())
        _code.emplace(text.toUtf8());
    setAccessibleDescription(text);
    update();
}

void QrCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = std::min(width(), height());
    const QRect card((width() - side) / 2, (height() - side) / 2, side, side);
    QPainterPath rounded;
    rounded.addRoundedRect(card, cardRadius, cardRadius);
    painter.fillPath(rounded, Qt::white);
    if (!_code)
        return;

    // Whole device pixels per module: no module is smeared over a pixel boundary at any scale.
    const qreal ratio = devicePixelRatioF();
    const int modules = _code->size() + 2 * QrCode::quietZone;
    // Example: a side of 220 at ratio 1.5 leaves 200 * 1.5 = 300 device pixels. With 41 modules,
    // quiet zone included, each gets 7, so the image is 287 wide and the inset is (330 - 287) / 2
    // = 21 device pixels, or 14 logical.
    const int available = int(std::floor((side - 2 * cardPadding) * ratio));
    // At least one pixel each, even if the image then outgrows the padded area.
    const int perModule = std::max(1, available / modules);
    const QImage image = _code->image(perModule);
    // Dividing by the ratio maps each image pixel to one device pixel.
    const qreal logical = image.width() / ratio;
    const qreal inset = ((int(std::floor(side * ratio)) - image.width()) / 2) / ratio; // on a device pixel
    const QRectF target(card.x() + inset, card.y() + inset, logical, logical);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(target, image);
}

} // namespace brisklane
