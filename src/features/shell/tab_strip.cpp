/*
 * Mirrors the workspace's list of tabs in a row of widgets. Changes flow one way: a click calls
 * the workspace or starts a user task, and the change signals of the workspace and the store bring
 * _refresh, which matches the number of widgets and rewrites their state. The widget at position i
 * stands for the workspace tab at position i, so handlers look up their position when they run.
 * The context menu instead remembers the tab itself, since it can stay open while the list
 * changes.
 */
#include "shell/tab_strip.h"

#include "shell/app_context_menu.h"
#include "shell/editor_tab.h"
#include "shell/shell_controller.h"
#include "shell/tool_icon.h"
#include "shell/user_task.h"
#include "shell/workspace_commands.h"
#include "storage/app_store.h"
#include "workspace/workspace.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>

namespace brisklane {

TabStrip::TabStrip(const ShellServices& services, QWidget* parent)
    : QFrame(parent)
    , _services(services) {
    setObjectName(QStringLiteral("TabStrip"));
    setProperty("surface", QStringLiteral("panel"));
    setFixedHeight(42);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 6, 0);
    outer->setSpacing(2);
    _scroll = new QScrollArea(this);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The inner widget grows to the width of the scroll area, so the stretch below can take the
    // spare room and keep the tabs at the left.
    _scroll->setWidgetResizable(true);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* strip = new QWidget(_scroll);
    _row = new QHBoxLayout(strip);
    _row->setContentsMargins(0, 0, 0, 0);
    _row->setSpacing(0);
    _row->addStretch(1);
    _scroll->setWidget(strip);
    outer->addWidget(_scroll, 1);
    _splitRight =
        new ToolIcon(QStringLiteral("split-right"), QStringLiteral("Split right  (Ctrl+Shift+D)"), this);
    _splitRight->setObjectName(QStringLiteral("SplitRightButton"));
    _splitDown =
        new ToolIcon(QStringLiteral("split-down"), QStringLiteral("Split down  (Ctrl+Shift+E)"), this);
    _splitDown->setObjectName(QStringLiteral("SplitDownButton"));
    outer->addWidget(_splitRight);
    outer->addWidget(_splitDown);
    // The flag picks the direction: false splits to the right, true splits down.
    connect(_splitRight, &QAbstractButton::clicked, this,
            [this] { splitFocusedPane(_services.workspace, false); });
    connect(_splitDown, &QAbstractButton::clicked, this,
            [this] { splitFocusedPane(_services.workspace, true); });
    connect(&services.workspace, &Workspace::changed, this, &TabStrip::_refresh);
    // Titles are computed from the store, so a change there can rename a tab without any change in
    // the workspace.
    connect(&services.store, &AppStore::changed, this, &TabStrip::_refresh);
    _refresh();
}

// An index out of range, such as the -1 that indexOf gives for an unknown widget, yields an empty
// menu.
std::vector<MenuItemSpec> TabStrip::menuFor(int index) {
    std::vector<MenuItemSpec> items;
    const auto& tabs = _services.workspace.tabs();
    if (index < 0 || index >= int(tabs.size()))
        return items;
    const WorkspaceTab* tab = tabs[std::size_t(index)].get();
    const std::vector<Pane*> panes = tab->root->panes();
    const bool terminals =
        std::any_of(panes.begin(), panes.end(), [](const Pane* p) { return p->session != nullptr; });
    Workspace* workspace = &_services.workspace;
    // The entry acts on the tab it was opened for, if that tab is still open then.
    auto act = [workspace, tab](auto action) {
        // The remembered pointer is compared with the open tabs and not dereferenced; the action
        // gets the tab found in the list. If the tab has been closed meanwhile, nothing matches
        // and nothing runs.
        return [workspace, tab, action] {
            for (const auto& open : workspace->tabs()) {
                if (open.get() == tab)
                    action(*workspace, *open);
            }
        };
    };
    MenuItemSpec broadcast{.label = QStringLiteral("Type into all panes of this tab"),
                           .icon = tab->broadcast ? QStringLiteral("check") : QStringLiteral("broadcast")};
    // Without a pane that has a session the entry stays in the menu but has no action. The flag is
    // flipped from its value at the tap, not from the one the icon was chosen by.
    if (terminals)
        broadcast.onTap = act([](Workspace& w, WorkspaceTab& t) { w.setBroadcast(t, !t.broadcast); });
    items.push_back(std::move(broadcast));
    items.push_back(MenuItemSpec::separator());
    items.push_back({.label = QStringLiteral("Close tab"),
                     .icon = QStringLiteral("x"),
                     .onTap = act([&controller = _services.controller](Workspace& w, WorkspaceTab& t) {
                         startUserTask(closeTab(controller, w, &t), QStringLiteral("Closing the tab"),
                                       controller.dialogContext());
                     })});
    return items;
}

// Safe to repeat: with an unchanged count it makes no widgets and just sets their state again.
void TabStrip::_refresh() {
    Workspace& workspace = _services.workspace;
    const auto& tabs = workspace.tabs();
    // Tabs are reused in place; only the count changes the widgets.
    while (_tabs.size() > qsizetype(tabs.size()))
        delete _tabs.takeLast();
    while (_tabs.size() < qsizetype(tabs.size())) {
        const int index = int(_tabs.size());
        auto* tab = new EditorTab(QString(), false, false, _scroll->widget());
        tab->setObjectName(QStringLiteral("EditorTab"));
        connect(tab, &EditorTab::selectRequested, this,
                [this, tab] { _services.workspace.select(int(_tabs.indexOf(tab))); });
        connect(tab, &EditorTab::closeRequested, this, [this, tab] {
            // The position is looked up at the click and checked against the workspace's own list,
            // as the two lists agree only after a refresh.
            const qsizetype at = _tabs.indexOf(tab);
            const auto& open = _services.workspace.tabs();
            if (at >= 0 && at < qsizetype(open.size()))
                startUserTask(closeTab(_services.controller, _services.workspace, open[size_t(at)].get()),
                              QStringLiteral("Closing the tab"), this);
        });
        connect(tab, &EditorTab::contextMenuRequested, this, [this, tab](QPoint at) {
            // Runs on until it closes.
            startUserTask(showAppContextMenu(window(), at, menuFor(int(_tabs.indexOf(tab)))),
                          QStringLiteral("The menu"), this);
        });
        // The index equals the current number of tabs, so the new one lands after them and before
        // the trailing stretch.
        _row->insertWidget(index, tab);
        _tabs.append(tab);
    }
    for (size_t i = 0; i < tabs.size(); ++i) {
        const WorkspaceTab& t = *tabs[i];
        // The root holds a pane only when the tab is not split, so a split tab is not marked as
        // SFTP even if one of its panes is.
        const Pane* lone = t.root->pane.get();
        EditorTab* tab = _tabs[qsizetype(i)];
        tab->setTitle(t.title(_services.store));
        tab->setActive(int(i) == workspace.activeIndex());
        tab->setSftp(lone && lone->kind == PaneKind::sftp);
        tab->setBroadcast(t.broadcast);
    }
    // The active index is negative when no tab is selected; the split buttons then have nothing to
    // act on and are hidden.
    const bool selected = workspace.activeIndex() >= 0;
    _splitRight->setVisible(selected);
    _splitDown->setVisible(selected);
    // Brings the active tab into view when it lies outside the visible part of the strip, with no
    // extra margin.
    if (selected && workspace.activeIndex() < int(_tabs.size()))
        _scroll->ensureWidgetVisible(_tabs[workspace.activeIndex()], 0, 0);
}

} // namespace brisklane
