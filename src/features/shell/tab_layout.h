#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>

namespace brisklane {

class SplitDivider;
class ToolIcon;
struct LayoutNode;
struct WorkspaceTab;

// The contents of one workspace tab: places the views of its panes and the dividers between them from the
// tab's layout tree. A split gives `first` (size - 6) x ratio, then the 6-wide divider, then `second` the
// rest. In a split tab every pane has a small close button at its top-right corner.
//
// The pane views belong to the WorkspaceView, which keeps them across rebuilds so that terminals keep their
// state; `rebuild` only reparents them and recreates the dividers and buttons.
class TabLayout : public QWidget {
    Q_OBJECT

public:
    // `viewOf` gives the live view of a pane id.
    TabLayout(WorkspaceTab& tab, std::function<QWidget*(const QString& paneId)> viewOf,
              QWidget* parent = nullptr);

    void rebuild();
    WorkspaceTab& tab() const { return _tab; }
    QList<ToolIcon*> closeButtons() const { return _closeButtons; }
    QList<SplitDivider*> dividers() const { return _dividers; }

Q_SIGNALS:
    void closePaneRequested(const QString& paneId);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _build(LayoutNode& node);
    void _place(LayoutNode& node, QRect area);
    int _lengthOf(const LayoutNode& node) const;

    WorkspaceTab& _tab;
    std::function<QWidget*(const QString&)> _viewOf;
    QList<SplitDivider*> _dividers;
    QList<ToolIcon*> _closeButtons;
    int _dividerIndex = 0;
    int _buttonIndex = 0;
    std::map<const LayoutNode*, int> _lengths; // each split's length along its axis at the last placement
};

} // namespace brisklane
