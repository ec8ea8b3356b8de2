#pragma once

namespace brisklane {

class Workspace;

// The workspace commands that the menus and the shell's shortcuts share. Each does nothing when there is no
// tab to act on.

// Splits the focused pane of the selected tab with a new terminal: side by side, or one above the other.
void splitFocusedPane(Workspace& workspace, bool vertical);
// Closes the focused pane of the selected tab; the last pane closes the tab.
void closeFocusedPane(Workspace& workspace);
// Selects the tab after the selected one, the first after the last.
void selectNextTab(Workspace& workspace);

} // namespace brisklane
