#pragma once

#include <QWidget>

#include <functional>
#include <optional>

namespace brisklane {

struct LayoutNode;

// The 6-wide bar between the two halves of a split, in the border colour, with a resize cursor. Dragging it
// moves the split's ratio by the drag's distance along the split axis over the split's size, kept within
// 10 % .. 90 %, and asks for a new layout.
class SplitDivider : public QWidget {
    Q_OBJECT

public:
    // `node` is the split; `size` gives the split's current length along its axis.
    SplitDivider(LayoutNode& node, std::function<int()> size, QWidget* parent = nullptr);

    static constexpr int thickness = 6;
    static constexpr double minRatio = 0.1;
    static constexpr double maxRatio = 0.9;

    // The ratio after a drag of `delta` pixels over a split of `size` pixels.
    static double draggedRatio(double ratio, int delta, int size);

Q_SIGNALS:
    void moved();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    LayoutNode& _node;
    std::function<int()> _size;
    std::optional<QPointF> _last;
};

} // namespace brisklane
