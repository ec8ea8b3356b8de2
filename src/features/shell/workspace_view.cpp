/*
 * Keeps the stacked tab layouts and pane views in step with the workspace. Workspace::changed runs
 * _refresh, which compares the open tabs and panes with the two maps, deletes what has closed,
 * makes what is new, and then sets the visible page, the keyboard focus and the window title.
 * Layouts get their pane views through _viewOf, which creates a view on first request, while
 * paneView only looks one up. Closing goes the other way: a layout's request runs closePaneAsking,
 * which ends in the shared closePane command.
 */
#include "shell/workspace_view.h"

#include "shell/dialogs.h"
#include "shell/empty_state.h"
#include "shell/overlay_host.h"
#include "shell/pane_placeholder.h"
#include "shell/shell_controller.h"
#include "shell/tab_layout.h"
#include "shell/user_task.h"
#include "shell/workspace_commands.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_view.h"
#include "workspace/workspace.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include <set>

namespace brisklane {

WorkspaceView::WorkspaceView(const ShellServices& services, QWidget* parent)
    : QWidget(parent)
    , _services(services) {
    setObjectName(QStringLiteral("WorkspaceView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(this);
    column->addWidget(_stack);
    _empty = new EmptyState(services, _stack);
    _stack->addWidget(_empty);
    connect(&services.workspace, &Workspace::changed, this, &WorkspaceView::_refresh);
    // Hands the keyboard back to the selected tab's focused pane on request; a pane whose view is
    // not a TerminalPane is left alone.
    connect(&services.controller, &ShellController::workFocusRequested, this, [this] {
        const Workspace& workspace = _services.workspace;
        const int active = workspace.activeIndex();
        if (active < 0 || active >= int(workspace.tabs().size()))
            return;
        if (auto* pane =
                qobject_cast<TerminalPane*>(paneView(workspace.tabs()[size_t(active)]->focusedPaneId)))
            pane->takeFocus();
    });
    // The workspace may already hold tabs, and `changed` reports only later changes.
    _refresh();
}

// Searches each tab's panes and gives null once the pane has closed, so callers can use it to test
// whether an id is still open.
WorkspaceTab* WorkspaceView::_tabOfPane(const QString& paneId) const {
    for (const auto& tab : _services.workspace.tabs()) {
        for (const Pane* pane : tab->root->panes()) {
            if (pane->id == paneId)
                return tab.get();
        }
    }
    return nullptr;
}

// May ask two questions in turn: here about a live session, then in closePane about running
// transfers. A no to either keeps the pane.
QCoro::Task<void> WorkspaceView::closePaneAsking(QString paneId) {
    WorkspaceTab* tab = _tabOfPane(paneId);
    if (!tab)
        co_return;
    const Pane* pane = nullptr;
    for (const Pane* p : tab->root->panes()) {
        if (p->id == paneId)
            pane = p;
    }
    OverlayHost* overlay = _services.controller.dialogContext();
    // Without a dialog host there is nowhere to ask, so this question is skipped and closing goes
    // on.
    if (pane && pane->session && pane->session->status() == TermStatus::connected && overlay) {
        // The view itself may be destroyed while the dialog is open, so `self` is tested before
        // any member is used again.
        QPointer<WorkspaceView> self(this);
        auto asking = confirm(*overlay, QStringLiteral("Close this terminal?"),
                              QStringLiteral("Its session is still connected and ends with the pane."),
                              QStringLiteral("Close"));
        if (!co_await std::move(asking) || !self)
            co_return;
        tab = self->_tabOfPane(paneId); // the pane may have closed meanwhile
        if (!tab)
            co_return;
    }
    // A pane with transfers running asks about them as well.
    auto closing = closePane(_services.controller, _services.workspace, tab, paneId);
    co_await std::move(closing);
}

// Call this only with the id of a pane in an open tab: when a view has to be made, the tab and
// pane found are used without a null check.
QWidget* WorkspaceView::_viewOf(const QString& paneId) {
    // A QPointer that has become null means the view was deleted elsewhere, and a new one is made
    // under the same id.
    if (const auto it = _views.find(paneId); it != _views.end() && it->second)
        return it->second;
    WorkspaceTab* tab = _tabOfPane(paneId);
    Pane* pane = nullptr;
    for (Pane* p : tab->root->panes()) {
        if (p->id == paneId)
            pane = p;
    }
    QWidget* view = nullptr;
    // Sources are tried from specific to general: the sftp screen, the general pane screen, the
    // built-in terminal, and last the placeholder. A screen that returns null passes the pane on
    // to the next source.
    if (pane->kind == PaneKind::sftp && _services.controller.screens.sftpPaneView)
        view = _services.controller.screens.sftpPaneView(*pane, *tab);
    if (!view && _services.controller.screens.paneView)
        view = _services.controller.screens.paneView(*pane, *tab);
    // Captures the id rather than the pane or tab and looks the tab up at each call, so a late
    // call for a closed pane does nothing.
    const auto focusPane = [this, paneId] {
        if (WorkspaceTab* t = _tabOfPane(paneId))
            _services.workspace.focus(*t, paneId);
    };
    if (!view && pane->kind == PaneKind::terminal && pane->session)
        view = new TerminalPane(*pane->session, _services.store, _services.workspace, _services.controller,
                                focusPane);
    if (!view) {
        auto* placeholder = new PanePlaceholder(*pane, _services.store);
        connect(placeholder, &PanePlaceholder::focusRequested, this, focusPane);
        view = placeholder;
    }
    view->setProperty("paneId", paneId);
    _views[paneId] = view;
    return view;
}

void WorkspaceView::_refresh() {
    Workspace& workspace = _services.workspace;
    std::set<const WorkspaceTab*> open;
    std::set<QString> panes;
    for (const auto& tab : workspace.tabs()) {
        open.insert(tab.get());
        for (const Pane* pane : tab->root->panes())
            panes.insert(pane->id);
    }
    // Views of closed panes go first, then layouts of closed tabs.
    for (auto it = _views.begin(); it != _views.end();) {
        if (!panes.count(it->first)) {
            // The pointer is null if the view has already gone, and deleting null does nothing.
            delete it->second.data();
            it = _views.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = _layouts.begin(); it != _layouts.end();) {
        // The key may point to a tab that no longer exists; it is compared here but not followed.
        if (!open.count(it->first)) {
            delete it->second;
            it = _layouts.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& tab : workspace.tabs()) {
        // For a new tab the lookup inserts a null entry, and the assignment through this reference
        // fills it in.
        TabLayout*& layout = _layouts[tab.get()];
        if (!layout) {
            layout = new TabLayout(
                *tab, [this](const QString& id) { return _viewOf(id); }, _stack);
            connect(layout, &TabLayout::closePaneRequested, this, [this](const QString& paneId) {
                // A signal handler cannot await the coroutine, so it is started as a user task,
                // which reports a failure.
                startUserTask(closePaneAsking(paneId), QStringLiteral("Closing the pane"), this);
            });
            _stack->addWidget(layout);
        }
        // Runs for existing layouts as well, since the signal does not say which tab's pane tree
        // changed.
        layout->rebuild();
        // A lone pane needs no mark to tell it from others: a placeholder shows focus only in a
        // split tab, and a terminal is told both facts.
        const bool split = !tab->root->isLeaf();
        for (const Pane* pane : tab->root->panes()) {
            QWidget* view = _viewOf(pane->id);
            if (auto* placeholder = qobject_cast<PanePlaceholder*>(view))
                placeholder->setFocused(split && pane->id == tab->focusedPaneId);
            else if (auto* terminal = qobject_cast<TerminalPane*>(view))
                terminal->setFocused(pane->id == tab->focusedPaneId, split);
        }
    }
    const int active = workspace.activeIndex();
    if (active < 0 || active >= int(workspace.tabs().size()))
        _stack->setCurrentWidget(_empty);
    else
        _stack->setCurrentWidget(_layouts[workspace.tabs()[size_t(active)].get()]);
    // The selected tab's focused terminal takes the keyboard focus, and the window shows its title.
    TerminalPane* focused = nullptr;
    if (active >= 0 && active < int(workspace.tabs().size())) {
        const WorkspaceTab& tab = *workspace.tabs()[size_t(active)];
        // Null when the focused pane shows something other than a terminal; the keyboard focus is
        // then left as it is and the title falls back to the plain name.
        focused = qobject_cast<TerminalPane*>(paneView(tab.focusedPaneId));
        if (focused)
            focused->takeFocus();
    }
    _followTitleOf(focused);
}

void WorkspaceView::_followTitleOf(TerminalPane* pane) {
    // The previous terminal is dropped first, or a terminal in a background tab could go on
    // changing the title. Disconnecting an empty connection, as on the first call, does nothing.
    disconnect(_titleWatch);
    const auto show = [this](const QString& title) {
        // The remote program chooses this text: the view has already removed control and format characters
        // and bounded its length.
        if (window())
            window()->setWindowTitle(title.isEmpty() ? QStringLiteral("Brisklane")
                                                     : title + QStringLiteral(" — Brisklane"));
    };
    if (!pane) {
        show({});
        return;
    }
    _titleWatch = connect(pane->view(), &TerminalView::remoteTitleChanged, this, show);
    // The signal covers only later changes, so the title the terminal already has is shown now.
    show(pane->view()->remoteTitle());
}

TabLayout* WorkspaceView::layoutAt(int index) const {
    const auto& tabs = _services.workspace.tabs();
    if (index < 0 || index >= int(tabs.size()))
        return nullptr;
    // Uses find rather than [], which would add an empty entry and is not available in a const
    // method.
    const auto it = _layouts.find(tabs[size_t(index)].get());
    return it == _layouts.end() ? nullptr : it->second;
}

QWidget* WorkspaceView::paneView(const QString& paneId) const {
    const auto it = _views.find(paneId);
    // Null both for an unknown id and for a view that has been deleted.
    return it == _views.end() ? nullptr : it->second.data();
}

QWidget* WorkspaceView::current() const {
    return _stack->currentWidget();
}

} // namespace brisklane
