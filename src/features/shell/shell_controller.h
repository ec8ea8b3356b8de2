#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace brisklane {

class OverlayHost;
struct Pane;
struct WorkspaceTab;

// The settings dialog's tabs, in the order the dialog shows them, for `Screens::settings`.
enum class SettingsTab { appearance, security, mcp, account };

// Steers the home shell from anywhere: which side panel is chosen, whether it is shown, whether the sidebar
// is collapsed, and where dialogs open (`dialogContext`, the frame's overlay while the shell is present).
//
// `screens` holds the entry points of screens that are built elsewhere (host editor, command palette, sync
// dialog, settings, side panels, terminal pane). Each one starts empty; the menus, buttons and shortcuts that
// open it are disabled until it is set, so nothing pretends to work before its screen exists.
//
// Lives on the UI thread; emits `changed` after every change of its state.
class ShellController : public QObject {
    Q_OBJECT

public:
    enum Section { hosts = 0, snippets = 1, tunnels = 2, sftp = 3 };

    struct Screens {
        std::function<void()> newHost;                        // the host editor for a new host
        std::function<void()> palette;                        // the command palette
        std::function<void()> sync;                           // the sync dialog
        std::function<void(SettingsTab)> settings;            // the settings dialog on a tab
        std::function<void()> signIn;                         // the sign-in dialog
        std::function<QWidget*(QWidget* parent)> accountCard; // the signed-in account's card, made anew
        std::function<QWidget*(int section)>
            sidePanel; // the panel of a section, made once, owned by the shell
        std::function<QWidget*(Pane&, WorkspaceTab&)> paneView; // a pane's view, deleted with its pane
        std::function<QWidget*(Pane&, WorkspaceTab&)>
            sftpPaneView; // an SFTP pane's file browser (ahead of paneView)
        // Before panes close: asks whether to stop the transfers running in them and stops them on yes;
        // true when the panes may close.
        std::function<QCoro::Task<bool>(QStringList paneIds)> mayClosePanes;
    };

    explicit ShellController(QObject* parent = nullptr);

    static ShellController& instance();

    int section() const { return _section; }
    bool panelOpen() const { return _panelOpen; }
    bool sidebarCollapsed() const { return _sidebarCollapsed; }

    // Shows the panel of `section`, or hides it when it is the one shown.
    void select(int section);
    void togglePanel();
    void toggleSidebar();

    // Where dialogs of parts outside the shell open; null while the shell is not present.
    OverlayHost* dialogContext() const;
    void setDialogContext(OverlayHost* host);
    // Whether an in-window dialog is open there: the window's menus and shortcuts then do nothing.
    bool dialogOpen() const;

    // Gives the keyboard back to the work area's focused terminal, as after an editor was saved or a snippet
    // was sent from a panel, so that typing goes on there.
    void focusWork();

    Screens screens;

Q_SIGNALS:
    void changed();
    void workFocusRequested();

private:
    int _section = hosts;
    bool _panelOpen = true;
    bool _sidebarCollapsed = false;
    QPointer<OverlayHost> _dialogContext;
};

// Awaits an editor and gives the keyboard back to the work area when the editor saved (`saved` true).
QCoro::Task<void> focusWorkWhenSaved(QCoro::Task<bool> saved, QPointer<ShellController> controller);
// Awaits `action` and then gives the keyboard back to the work area.
QCoro::Task<void> focusWorkAfter(QCoro::Task<void> action, QPointer<ShellController> controller);

} // namespace brisklane
