#include "shell/workspace_commands.h"

#include "workspace/workspace.h"

namespace brisklane {

void splitFocusedPane(Workspace& workspace, bool vertical) {
    if (workspace.activeIndex() < 0)
        return;
    workspace.split(vertical);
}

void closeFocusedPane(Workspace& workspace) {
    const int active = workspace.activeIndex();
    if (active < 0 || active >= int(workspace.tabs().size()))
        return;
    WorkspaceTab& tab = *workspace.tabs()[size_t(active)];
    workspace.closePane(tab, tab.focusedPaneId);
}

void selectNextTab(Workspace& workspace) {
    const int count = int(workspace.tabs().size());
    if (count == 0)
        return;
    workspace.select((workspace.activeIndex() + 1) % count);
}

} // namespace brisklane
