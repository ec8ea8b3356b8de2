#pragma once

#include "shell/app_context_menu.h"
#include "shell/shell_services.h"

#include <QFrame>
#include <QList>

#include <vector>

class QHBoxLayout;
class QScrollArea;

namespace brisklane {

class EditorTab;
class ToolIcon;

// The row of workspace tabs above the tab contents, 42 high on the panel colour: one EditorTab per tab, in
// order, scrolling sideways when they do not fit, and while a tab is selected the "Split right" and "Split
// down" buttons at the right. A tab's context menu turns typing into all its panes on and off and closes it.
class TabStrip : public QFrame {
    Q_OBJECT

public:
    explicit TabStrip(const ShellServices& services, QWidget* parent = nullptr);

    QList<EditorTab*> tabs() const { return _tabs; }
    ToolIcon* splitRightButton() const { return _splitRight; }
    ToolIcon* splitDownButton() const { return _splitDown; }
    // The context menu's entries for the tab at `index`.
    std::vector<MenuItemSpec> menuFor(int index);

private:
    void _refresh();

    ShellServices _services;
    QScrollArea* _scroll;
    QHBoxLayout* _row;
    QList<EditorTab*> _tabs;
    ToolIcon* _splitRight;
    ToolIcon* _splitDown;
};

} // namespace brisklane
