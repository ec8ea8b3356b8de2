/*
 * Lays out the main window and binds its keyboard shortcuts to actions on the workspace and the
 * controller. The parts are built from the same set of services and are not wired to one another
 * here. Shortcuts fire only while the focus is inside this widget, so showing it also pulls the
 * focus in, and an open dialog holds them all back.
 */
#include "shell/home_shell.h"

#include "shell/shell_controller.h"
#include "shell/side_panel_area.h"
#include "shell/sidebar.h"
#include "shell/status_bar.h"
#include "shell/tab_strip.h"
#include "shell/user_task.h"
#include "shell/workspace_commands.h"
#include "shell/workspace_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QShortcut>
#include <QVBoxLayout>

namespace brisklane {

HomeShell::HomeShell(const ShellServices& services, QWidget* parent)
    : QWidget(parent)
    , _services(services) {
    setObjectName(QStringLiteral("HomeShell"));
    // Lets the shell itself take the focus by click or Tab, so the shortcuts can work even when no
    // child has it.
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    _sidebar = new Sidebar(services, this);
    _sidePanel = new SidePanelArea(services, this);
    auto* work = new QWidget(this);
    work->setObjectName(QStringLiteral("WorkArea"));
    auto* workColumn = new QVBoxLayout(work);
    workColumn->setContentsMargins(0, 0, 0, 0);
    workColumn->setSpacing(0);
    _tabStrip = new TabStrip(services, work);
    _workspaceView = new WorkspaceView(services, work);
    workColumn->addWidget(_tabStrip);
    workColumn->addWidget(_workspaceView, 1);
    row->addWidget(_sidebar);
    row->addWidget(_sidePanel);
    // The work area has the row's only stretch factor, so it takes the width the sidebar and side
    // panel leave.
    row->addWidget(work, 1);
    column->addLayout(row, 1);
    _statusBar = new StatusBar(services, this);
    column->addWidget(_statusBar);

    Workspace& workspace = services.workspace;
    ShellController& controller = services.controller;
    // The flag picks the direction: false splits to the right, true splits downwards.
    _addShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D), "SplitRight",
                 [&workspace] { splitFocusedPane(workspace, false); });
    _addShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E), "SplitDown",
                 [&workspace] { splitFocusedPane(workspace, true); });
    _addShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W), "ClosePane", [&controller, &workspace] {
        startUserTask(closeFocusedPane(controller, workspace), QStringLiteral("Closing the pane"),
                      controller.dialogContext());
    });
    _addShortcut(QKeySequence(Qt::CTRL | Qt::Key_Tab), "NextTab", [&workspace] { selectNextTab(workspace); });
    // Ctrl+K and Ctrl+B are input while a terminal has the focus; the Ctrl+Shift forms reach the shell from
    // anywhere.
    const auto openPalette = [&controller] {
        // The palette is a replaceable callback and may be unset; calling an empty std::function
        // would throw.
        if (controller.screens.palette)
            controller.screens.palette();
    };
    _addShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), "Palette", openPalette);
    _addShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), "PaletteAnywhere", openPalette);
    _addShortcut(QKeySequence(Qt::CTRL | Qt::Key_B), "TogglePanel",
                 [&controller] { controller.togglePanel(); });
    _addShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B), "TogglePanelAnywhere",
                 [&controller] { controller.togglePanel(); });
}

// The name becomes the object name, as in "Shortcut.SplitRight", by which findChild can locate it.
// The action is moved into the connection and lives as long as that does.
void HomeShell::_addShortcut(const QKeySequence& keys, const char* name, std::function<void()> action) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setObjectName(QStringLiteral("Shortcut.") + QString::fromLatin1(name));
    // The default context would react anywhere in the window; this one requires the focus on the
    // shell or a descendant.
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    // Nothing runs under an in-window dialog: it owns the window until it is answered.
    connect(shortcut, &QShortcut::activated, this, [this, action = std::move(action)] {
        if (!_services.controller.dialogOpen())
            action();
    });
}

void HomeShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The shortcuts need the focus inside the shell.
    QWidget* focus = QApplication::focusWidget();
    // A child that already has the focus keeps it. With no focus, or focus outside the shell, the
    // shell takes it.
    if (!focus || !isAncestorOf(focus))
        setFocus(Qt::OtherFocusReason);
}

} // namespace brisklane
