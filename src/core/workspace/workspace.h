#pragma once

#include "models/ids.h"
#include "models/json.h"
#include "terminal/terminal_emulator.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace brisklane {

class AppStore;
class TerminalSession;

enum class PaneKind { terminal, sftp };

// Hands a session that leaves the workspace to the event loop for deletion, so that a signal being
// delivered by it, or its own coroutine, is not cut off mid-call.
struct DeleteLater {
    void operator()(TerminalSession* session) const;
};
using SessionPtr = std::unique_ptr<TerminalSession, DeleteLater>;

// One leaf of a tab's layout: a terminal or an SFTP browser on a saved host.
struct Pane {
    QString id = newId();
    PaneKind kind = PaneKind::terminal;
    QString hostId;
    SessionPtr session; // set exactly when kind is terminal
};

// A node of a tab's layout tree: a leaf holds a pane, a split holds two halves.
struct LayoutNode {
    std::unique_ptr<Pane> pane; // set in a leaf
    bool vertical = false;      // in a split: first above second (true) or left of it (false)
    std::unique_ptr<LayoutNode> first;
    std::unique_ptr<LayoutNode> second;
    double ratio = 0.5; // share of the space given to `first`

    bool isLeaf() const { return pane != nullptr; }
    // The panes of this subtree, first before second (left before right, top before bottom).
    std::vector<Pane*> panes() const;
};

struct WorkspaceTab {
    std::unique_ptr<LayoutNode> root;
    QString focusedPaneId;
    bool broadcast = false; // what is typed into one terminal of the tab goes to all of them

    // The label of the tab strip: the first pane's terminal title or host name, with " +N" for the other
    // panes, or "SFTP: " before a lone SFTP pane.
    QString title(const AppStore& store) const;
};

// What is open in the main area: tabs left to right, the selected tab, and in each tab a binary tree of
// split panes. Creates terminal sessions when terminal panes open and closes them with their panes, and is
// the index through which the AI tools find open terminals. Its layout (tabs, splits, hosts; not the
// terminals' contents) can be written out and opened again (`layout`, `restoreLayout`).
//
// Emits `changed` after every operation that changed something. Lives on the UI thread.
class Workspace : public QObject {
    Q_OBJECT

public:
    // Makes the session of a new terminal pane, not yet started.
    using SessionFactory = std::function<TerminalSession*(const QString& hostId)>;

    Workspace(AppStore& store, SessionFactory makeSession, QObject* parent = nullptr);
    ~Workspace() override;

    static Workspace& instance();

    // A new terminal in a new tab at the end, selected. Gives true.
    bool openTerminal(const QString& hostId);
    // A new SFTP browser in a new tab at the end, selected.
    void openSftp(const QString& hostId);
    // Selects the first unsplit tab that shows an SFTP browser of the host, or opens one.
    void showSftp(const QString& hostId);
    int sftpTabIndex(const QString& hostId) const;

    // Splits the focused pane of the selected tab; the new pane goes right of it (or below when `vertical`)
    // and takes the focus. False when there is no tab or no focused pane.
    bool split(bool vertical, PaneKind kind = PaneKind::terminal);
    void focus(WorkspaceTab& tab, const QString& paneId);
    // Closes the pane's session; the sibling subtree moves up in its place. The last pane closes the tab.
    void closePane(WorkspaceTab& tab, const QString& paneId);
    void closeTab(int index);
    void select(int index);

    // Turns typing into all terminals of the tab on or off.
    void setBroadcast(WorkspaceTab& tab, bool on);
    // Bytes the user typed into `session`: to every terminal of its tab while the tab broadcasts, else to
    // the session alone.
    void sendTyped(TerminalSession& session, const QByteArray& bytes);
    // The same for input whose bytes depend on the receiving terminal's modes (keys in cursor-key
    // application mode, pastes in bracketed-paste mode): `encode` is called once per receiving terminal with
    // that terminal's modes.
    void sendTyped(TerminalSession& session, const std::function<QByteArray(const TerminalModes&)>& encode);
    // The tab that holds the terminal, or null.
    WorkspaceTab* tabOf(const TerminalSession& session) const;

    // The tabs, their splits and the hosts and kinds of their panes, the focused pane and the selected tab.
    Json layout() const;
    // Opens the tabs of a `layout` after the open ones. Panes of hosts that no longer exist are left out (a
    // split with one half left becomes that half); anything malformed is skipped. Gives the number of tabs
    // opened.
    int restoreLayout(const Json& layout);

    TerminalSession* focusedTerminal() const;
    std::vector<TerminalSession*> allTerminals() const;
    TerminalSession* terminalById(const QString& terminalId) const;

    const std::vector<std::unique_ptr<WorkspaceTab>>& tabs() const { return _tabs; }
    int activeIndex() const { return _activeIndex; }

Q_SIGNALS:
    void changed();

private:
    struct NodePlan;
    std::unique_ptr<Pane> _makePane(PaneKind kind, const QString& hostId);
    std::unique_ptr<LayoutNode> _build(const NodePlan& plan);
    void _appendTab(std::unique_ptr<Pane> pane);
    int _indexOf(const WorkspaceTab& tab) const;

    AppStore& _store;
    SessionFactory _makeSession;
    std::vector<std::unique_ptr<WorkspaceTab>> _tabs;
    int _activeIndex = -1;
};

} // namespace brisklane
