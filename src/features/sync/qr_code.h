#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <optional>
#include <vector>

namespace brisklane {

// The modules of one QR code (libqrencode, byte mode, error correction level L: the code is read from a
// screen). A plain value; drawing scales it by whole pixels so every module stays sharp.
class QrCode {
public:
    // The quiet zone that readers need around the code, in modules.
    static constexpr int quietZone = 4;

    // Throws Error when the bytes do not fit in a QR code.
    explicit QrCode(const QByteArray& data);

    int size() const { return _size; }
    bool dark(int x, int y) const { return _modules[size_t(y) * size_t(_size) + size_t(x)]; }

    // Black modules on white, `modulePixels` per module, the quiet zone included.
    QImage image(int modulePixels) const;

private:
    int _size = 0;
    std::vector<bool> _modules;
};

// Shows a QR code on a white card with rounded corners (radius 12): the code with its quiet zone, at the
// largest whole number of device pixels per module that fits, centred. Dark on light in every theme.
class QrCodeView : public QWidget {
    Q_OBJECT

public:
    explicit QrCodeView(QWidget* parent = nullptr);

    // The text to encode; an empty text shows the white card alone.
    void setText(const QString& text);
    const QString& text() const { return _text; }

    QSize sizeHint() const override { return {216, 216}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _text;
    std::optional<QrCode> _code;
};

} // namespace brisklane
