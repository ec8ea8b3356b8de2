/*
 * Turns a tab's layout tree into the geometry of child widgets. A rebuild walks the tree twice in
 * the same order, first child before second: _build makes the dividers and close buttons, then
 * _place hands them out through two running indexes. Those indexes must be back at 0 before a
 * placement starts from the root. A resize or a moved divider repeats the placement alone, which
 * also records the split lengths that the dividers ask for.
 */
#include "shell/tab_layout.h"

#include "shell/split_divider.h"
#include "shell/tool_icon.h"
#include "workspace/workspace.h"

namespace brisklane {

namespace {

constexpr int closeBox = 20;
constexpr int closeInset = 4;

} // namespace

TabLayout::TabLayout(WorkspaceTab& tab, std::function<QWidget*(const QString&)> viewOf, QWidget* parent)
    : QWidget(parent)
    , _tab(tab)
    , _viewOf(std::move(viewOf)) {
    setObjectName(QStringLiteral("TabLayout"));
}

// Needed after the tree changes shape, because the dividers hold references to its nodes.
void TabLayout::rebuild() {
    qDeleteAll(_dividers);
    _dividers.clear();
    qDeleteAll(_closeButtons);
    _closeButtons.clear();
    _build(*_tab.root);
    // The buttons lie over the pane views, which are their siblings, so they go to the top of the
    // stacking order.
    for (ToolIcon* button : _closeButtons)
        button->raise();
    _dividerIndex = 0;
    _buttonIndex = 0;
    _place(*_tab.root, rect());
}

void TabLayout::_build(LayoutNode& node) {
    if (node.isLeaf()) {
        QWidget* view = _viewOf(node.pane->id);
        if (view->parentWidget() != this)
            view->setParent(this);
        // Reparenting hides a widget, so it has to be shown again.
        view->show();
        // A lone pane gets no button. _place makes the same test, which keeps the button index in
        // step.
        if (&node != _tab.root.get()) {
            auto* close = new ToolIcon(QStringLiteral("x"), QStringLiteral("Close pane"), this);
            close->setObjectName(QStringLiteral("ClosePaneButton"));
            close->setCompact(closeBox, 14);
            close->setProperty("paneId", node.pane->id);
            // A copy, so that a click does not read the node.
            const QString paneId = node.pane->id;
            connect(close, &QAbstractButton::clicked, this,
                    [this, paneId] { Q_EMIT closePaneRequested(paneId); });
            close->show();
            _closeButtons.append(close);
        }
        return;
    }
    auto* divider = new SplitDivider(
        node, [this, &node] { return _lengthOf(node); }, this);
    connect(divider, &SplitDivider::moved, this, [this] {
        _dividerIndex = 0;
        _buttonIndex = 0;
        _place(*_tab.root, rect());
    });
    divider->show();
    _dividers.append(divider);
    _build(*node.first);
    _build(*node.second);
}

int TabLayout::_lengthOf(const LayoutNode& node) const {
    const auto it = _lengths.find(&node);
    return it == _lengths.end() ? 0 : it->second;
}

void TabLayout::_place(LayoutNode& node, QRect area) {
    if (node.isLeaf()) {
        _viewOf(node.pane->id)->setGeometry(area);
        if (&node != _tab.root.get() && _buttonIndex < _closeButtons.size()) {
            ToolIcon* close = _closeButtons[_buttonIndex++];
            // QRect::right() is left + width - 1, hence the + 1. For an area 400 wide at 0 the
            // button starts at 399 + 1 - 4 - 20 = 376.
            close->move(area.right() + 1 - closeInset - closeBox, area.top() + closeInset);
        }
        return;
    }
    const int size = node.vertical ? area.height() : area.width();
    _lengths[&node] = size;
    // With size 801 and ratio 0.5, first gets int(795 x 0.5) = 397 and second 801 - 6 - 397 = 398,
    // so the lost fraction goes to second. Below the divider's thickness both are clamped to 0.
    const int firstLength = std::max(0, int((size - SplitDivider::thickness) * node.ratio));
    const int secondLength = std::max(0, size - SplitDivider::thickness - firstLength);
    SplitDivider* divider = _dividerIndex < _dividers.size() ? _dividers[_dividerIndex++] : nullptr;
    if (node.vertical) {
        const QRect first(area.left(), area.top(), area.width(), firstLength);
        const QRect bar(area.left(), first.bottom() + 1, area.width(), SplitDivider::thickness);
        if (divider)
            divider->setGeometry(bar);
        _place(*node.first, first);
        _place(*node.second, QRect(area.left(), bar.bottom() + 1, area.width(), secondLength));
    } else {
        const QRect first(area.left(), area.top(), firstLength, area.height());
        const QRect bar(first.right() + 1, area.top(), SplitDivider::thickness, area.height());
        if (divider)
            divider->setGeometry(bar);
        _place(*node.first, first);
        _place(*node.second, QRect(bar.right() + 1, area.top(), secondLength, area.height()));
    }
}

void TabLayout::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _dividerIndex = 0;
    _buttonIndex = 0;
    _place(*_tab.root, rect());
}

} // namespace brisklane
