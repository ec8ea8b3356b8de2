/*
 * Carries out the split, close and tab-switching commands on a workspace. The closing commands
 * collect the affected pane ids, ask through mayClose and act only on yes. The workspace can
 * change while the question is open, so closePane and closeTab find their target again after the
 * wait instead of trusting what they held before it.
 */
#include "shell/workspace_commands.h"

#include "shell/shell_controller.h"
#include "workspace/workspace.h"

namespace brisklane {

namespace {

QStringList paneIdsOf(const WorkspaceTab& tab) {
    QStringList ids;
    for (const Pane* pane : tab.root->panes())
        ids << pane->id;
    return ids;
}

// The tab's place, or -1 once it has gone (the pointer is compared, never followed).
int indexOf(const Workspace& workspace, const WorkspaceTab* tab) {
    for (std::size_t i = 0; i < workspace.tabs().size(); ++i) {
        if (workspace.tabs()[i].get() == tab)
            return int(i);
    }
    return -1;
}

QCoro::Task<bool> mayClose(ShellController& controller, QStringList paneIds) {
    // With no question installed, or no panes to ask about, the answer is yes at once.
    if (!controller.screens.mayClosePanes || paneIds.isEmpty())
        co_return true;
    auto asking = controller.screens.mayClosePanes(std::move(paneIds));
    co_return co_await std::move(asking);
}

} // namespace

void splitFocusedPane(Workspace& workspace, bool vertical) {
    if (workspace.activeIndex() < 0)
        return;
    workspace.split(vertical);
}

QCoro::Task<void> closeFocusedPane(ShellController& controller, Workspace& workspace) {
    const int active = workspace.activeIndex();
    if (active < 0 || active >= int(workspace.tabs().size()))
        co_return;
    WorkspaceTab* tab = workspace.tabs()[size_t(active)].get();
    auto closing = closePane(controller, workspace, tab, tab->focusedPaneId);
    co_await std::move(closing);
}

// The id is taken by value so that it lives in the coroutine's frame while the question is open.
QCoro::Task<void> closePane(ShellController& controller, Workspace& workspace, WorkspaceTab* tab,
                            QString paneId) {
    auto asking = mayClose(controller, {paneId});
    if (!co_await std::move(asking))
        co_return;
    // The tab may be gone by now, so it is reached through the workspace's own list, and the pane
    // must still be in it.
    const int index = indexOf(workspace, tab);
    if (index < 0 || !paneIdsOf(*workspace.tabs()[size_t(index)]).contains(paneId))
        co_return;
    workspace.closePane(*workspace.tabs()[size_t(index)], paneId);
}

QCoro::Task<void> closeTab(ShellController& controller, Workspace& workspace, WorkspaceTab* tab) {
    // Checked before asking too, because paneIdsOf follows the pointer.
    if (indexOf(workspace, tab) < 0)
        co_return;
    auto asking = mayClose(controller, paneIdsOf(*tab));
    if (!co_await std::move(asking))
        co_return;
    // The index is taken only now: if a tab before it closed meanwhile, a tab that was at 3 is at
    // 2.
    const int index = indexOf(workspace, tab);
    if (index >= 0)
        workspace.closeTab(index);
}

QCoro::Task<bool> mayCloseWindow(ShellController& controller, Workspace& workspace) {
    // The panes of all tabs go into a single question.
    QStringList ids;
    for (const auto& tab : workspace.tabs())
        ids << paneIdsOf(*tab);
    auto asking = mayClose(controller, ids);
    co_return co_await std::move(asking);
}

void selectNextTab(Workspace& workspace) {
    const int count = int(workspace.tabs().size());
    if (count == 0)
        return;
    // With three tabs, index 2 wraps to 0, and -1 (none selected) also gives 0. The early return
    // keeps the modulo from dividing by zero.
    workspace.select((workspace.activeIndex() + 1) % count);
}

} // namespace brisklane
