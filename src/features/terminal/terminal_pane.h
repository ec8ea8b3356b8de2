#pragma once

#include "shell/app_context_menu.h"
#include "ssh/terminal_session.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPushButton;

namespace brisklane {

class AppStore;
class ShellController;
class TerminalSession;
class TerminalView;
class Workspace;

// One terminal in a workspace tab: the TerminalView of its session inside a 1-wide border that shows the
// primary colour at 60 % while this is the focused pane of a split tab (transparent otherwise, so nothing
// moves when the focus does), and the terminal's context menu: Copy, Paste, the splits, SFTP, the first 12
// snippets and Clear scrollback, with Reconnect first while the session has ended, and "Copy command output"
// (of the command under the pointer) when the shell marks its commands.
//
// While its tab types into all panes, what is typed here goes to all of them (Workspace::sendTyped), and the
// border is drawn 2 wide in amber with a "Typing into all panes" tag at the top right.
//
// While an AI client types into the session, a bar at the top right names it with a Stop button; after Stop
// the bar says that AI input is stopped, with a button that allows it again.
//
// Any press inside the pane first calls `onFocus`, so the pane under a right-click is the workspace's focused
// pane before the menu's split entries act on it. The workspace view tells the pane whether it is focused;
// a focused pane takes the keyboard focus.
class TerminalPane : public QWidget {
    Q_OBJECT

public:
    TerminalPane(TerminalSession& session, AppStore& store, Workspace& workspace, ShellController& controller,
                 std::function<void()> onFocus, QWidget* parent = nullptr);

    TerminalView* view() const { return _view; }
    QLabel* broadcastTag() const { return _broadcastTag; }
    QWidget* aiBar() const { return _aiBar; }
    // `focused`: this is the tab's focused pane; `border`: the tab is split, so the focus shows.
    void setFocused(bool focused, bool border);
    bool focused() const { return _focused; }
    bool showsFocusBorder() const { return _focused && _border; }
    // The tab types into all its panes.
    bool broadcasting() const;
    // Gives the view the keyboard focus when this is the focused pane and it does not have it.
    void takeFocus();

    // The context menu's entries as they are now, for a menu opened at `at` in the view (the command
    // output entry takes the command there; without a point, the latest command).
    std::vector<MenuItemSpec> menuItems(std::optional<QPoint> at = std::nullopt);
    void showContextMenu(QPoint globalPosition);

    static constexpr int maxSnippets = 12;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QRect _viewRect() const;
    // Places the view inside the border and shows or hides the tag and the AI bar.
    void _layOut();
    void _updateAiBar();

    QPointer<TerminalSession> _session;
    AppStore& _store;
    Workspace& _workspace;
    ShellController& _controller;
    std::function<void()> _onFocus;
    TerminalView* _view;
    QLabel* _broadcastTag;
    QWidget* _aiBar;
    QLabel* _aiText;
    QPushButton* _aiButton;
    bool _focused = false;
    bool _border = false;
};

} // namespace brisklane
