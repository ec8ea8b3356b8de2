#pragma once

#include "shell/shell_services.h"

#include <QKeySequence>
#include <QWidget>

#include <functional>

namespace brisklane {

class Sidebar;
class SidePanelArea;
class StatusBar;
class TabStrip;
class WorkspaceView;

// The main screen once the app is unlocked: the sidebar, the side panel when open, the work area (tab strip
// above the tab contents) and the status bar. Each part updates itself from the services' change signals.
// The shell's keyboard shortcuts work for key presses that reach it from a focused widget inside it.
class HomeShell : public QWidget {
    Q_OBJECT

public:
    explicit HomeShell(const ShellServices& services, QWidget* parent = nullptr);

    Sidebar* sidebar() const { return _sidebar; }
    SidePanelArea* sidePanel() const { return _sidePanel; }
    TabStrip* tabStrip() const { return _tabStrip; }
    WorkspaceView* workspaceView() const { return _workspaceView; }
    StatusBar* statusBar() const { return _statusBar; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _addShortcut(const QKeySequence& keys, const char* name, std::function<void()> action);

    ShellServices _services;
    Sidebar* _sidebar;
    SidePanelArea* _sidePanel;
    TabStrip* _tabStrip;
    WorkspaceView* _workspaceView;
    StatusBar* _statusBar;
};

} // namespace brisklane
