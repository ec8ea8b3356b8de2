#pragma once

#include <QColor>
#include <QWidget>

namespace brisklane {

// A 7 x 7 circle in a colour, with a soft glow around it.
class StatusDot : public QWidget {
    Q_OBJECT

public:
    explicit StatusDot(QWidget* parent = nullptr);

    void setColor(const QColor& color);
    QColor color() const { return _color; }

    // Draws a dot centred on `center`.
    static void paint(QPainter& painter, QPointF center, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor _color;
};

} // namespace brisklane
