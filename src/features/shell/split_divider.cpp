/*
 * Turns mouse drags on the bar into changes of a split's ratio. A left press records the cursor
 * position, each move applies the step since the last one, and the release forgets it. The divider
 * writes straight into the LayoutNode it refers to, which must outlive it, and emits moved so that
 * others can lay out again.
 */
#include "shell/split_divider.h"

#include "theme/theme.h"
#include "workspace/workspace.h"

#include <QMouseEvent>
#include <QPainter>

namespace brisklane {

SplitDivider::SplitDivider(LayoutNode& node, std::function<int()> size, QWidget* parent)
    : QWidget(parent)
    , _node(node)
    , _size(std::move(size)) {
    setObjectName(QStringLiteral("SplitDivider"));
    setCursor(node.vertical ? Qt::SplitVCursor : Qt::SplitHCursor);
}

// A drag of 30 over a size of 600 takes 0.5 to 0.55. A size of zero or less cannot be divided by,
// so the ratio is just clamped.
double SplitDivider::draggedRatio(double ratio, int delta, int size) {
    if (size <= 0)
        return std::clamp(ratio, minRatio, maxRatio);
    return std::clamp(ratio + double(delta) / double(size), minRatio, maxRatio);
}

void SplitDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::border());
}

void SplitDivider::mousePressEvent(QMouseEvent* event) {
    // Global coordinates are used because the bar itself shifts as the ratio changes, which would
    // distort local ones.
    if (event->button() == Qt::LeftButton)
        _last = event->globalPosition();
}

void SplitDivider::mouseMoveEvent(QMouseEvent* event) {
    if (!_last || !(event->buttons() & Qt::LeftButton))
        return;
    const QPointF now = event->globalPosition();
    const QPointF moved = now - *_last;
    _last = now;
    const int delta = qRound(_node.vertical ? moved.y() : moved.x());
    const double ratio = draggedRatio(_node.ratio, delta, _size());
    if (ratio != _node.ratio) {
        _node.ratio = ratio;
        // The local variable above hides the signal of the same name, hence the explicit this.
        Q_EMIT this->moved();
    }
}

void SplitDivider::mouseReleaseEvent(QMouseEvent*) {
    _last.reset();
}

} // namespace brisklane
