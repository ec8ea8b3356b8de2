#pragma once

#include <QCoroTask>
#include <QString>

namespace brisklane {

class ShellController;
class Workspace;
struct WorkspaceTab;

// The workspace commands that the menus and the shell's shortcuts share. Each does nothing when there is no
// tab to act on.

// Splits the focused pane of the selected tab with a new terminal: side by side, or one above the other.
void splitFocusedPane(Workspace& workspace, bool vertical);
// Closing panes, tabs and the window first asks whether to stop the transfers running there
// (ShellController::Screens::mayClosePanes); nothing closes on no. A tab that went away meanwhile is left.

// Closes the focused pane of the selected tab; the last pane closes the tab.
QCoro::Task<void> closeFocusedPane(ShellController& controller, Workspace& workspace);
QCoro::Task<void> closePane(ShellController& controller, Workspace& workspace, WorkspaceTab* tab,
                            QString paneId);
QCoro::Task<void> closeTab(ShellController& controller, Workspace& workspace, WorkspaceTab* tab);
// Whether the window may close: true when no transfer runs or the user stopped them.
QCoro::Task<bool> mayCloseWindow(ShellController& controller, Workspace& workspace);
// Selects the tab after the selected one, the first after the last.
void selectNextTab(Workspace& workspace);

} // namespace brisklane
