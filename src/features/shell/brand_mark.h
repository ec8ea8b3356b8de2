#pragma once

#include <QWidget>

namespace brisklane {

// The product mark, drawn in code: a green rounded square with a white ">_" prompt.
class BrandMark : public QWidget {
    Q_OBJECT

public:
    explicit BrandMark(int size, QWidget* parent = nullptr);

    // Draws the mark into the square `rect`.
    static void paint(QPainter& painter, const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace brisklane
