/*
 * Exercises the workspace as a list of tabs, each a tree of panes whose leaves show a terminal or
 * SFTP. A fixture gives every test two hosts in a store and a workspace that makes its sessions
 * through a callback. The tests open, split, focus and close panes, then check the tree, the
 * selected index, the titles and the changed signal. The last one saves the layout as JSON and
 * restores it into further workspaces that share the same store and pool.
 */
#include "security/file_keychain.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "workspace/workspace.h"

#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace brisklane;

namespace {

// Sessions here point at a closed port of this machine: they fail at once and never reach a server.
class WorkspaceTest : public ::testing::Test {
protected:
    // Runs after the members are built, so the hosts go straight into the ready store: alpha at
    // index 0, beta at 1.
    WorkspaceTest() {
        for (const char* name : {"alpha", "beta"}) {
            Host h;
            h.name = QString::fromLatin1(name);
            h.host = QStringLiteral("127.0.0.1");
            h.port = 1;
            h.username = QStringLiteral("nobody");
            store.hosts.push_back(h);
        }
    }

    // Looks the host up by position on each call, so after a test erases beta only alpha() may
    // still be used, and after a clear neither.
    QString alpha() const { return store.hosts[0].id; }
    QString beta() const { return store.hosts[1].id; }
    WorkspaceTab& tab(int i) { return *workspace.tabs()[size_t(i)]; }
    QString title(int i) { return tab(i).title(store); }

    // Order matters: members are built top down and destroyed bottom up, so the workspace goes
    // before the pool and store its sessions were given, and the directory goes last.
    QTemporaryDir dir;
    FileKeychain keychain{dir.path()};
    AppStore store{keychain, dir.path()};
    SshPool pool{store};
    Workspace workspace{store,
                        [this](const QString& hostId) { return new TerminalSession(hostId, pool, store); }};
};

} // namespace

TEST_F(WorkspaceTest, OpeningSelectsTheNewTabAtTheEnd) {
    QSignalSpy changed(&workspace, &Workspace::changed);
    EXPECT_TRUE(workspace.openTerminal(alpha()));
    workspace.openSftp(beta());
    ASSERT_EQ(workspace.tabs().size(), 2u);
    EXPECT_EQ(workspace.activeIndex(), 1);
    EXPECT_EQ(title(0), QStringLiteral("alpha"));
    EXPECT_EQ(title(1), QStringLiteral("SFTP: beta"));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(workspace.focusedTerminal(), nullptr) << "the selected tab shows SFTP";
    workspace.select(0);
    EXPECT_EQ(workspace.focusedTerminal(), workspace.allTerminals().front());
}

TEST_F(WorkspaceTest, SplitAndCloseEitherHalf) {
    struct Case {
        const char* name;
        bool closeNew;
    } cases[] = {{"close the new right pane", true}, {"close the old left pane", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tabs from earlier cases stay open. The first case therefore sees 2 terminals and finds
        // the old pane's session at index 0; the second sees 3 and finds it at index 1.
        workspace.openTerminal(alpha());
        WorkspaceTab& t = tab(int(workspace.tabs().size()) - 1);
        const QString oldPane = t.focusedPaneId;
        TerminalSession* oldSession = workspace.focusedTerminal();
        ASSERT_TRUE(workspace.split(false));
        const QString newPane = t.focusedPaneId;
        EXPECT_NE(newPane, oldPane) << "focus moves to the new pane";
        EXPECT_FALSE(t.root->vertical);
        EXPECT_EQ(t.root->first->pane->id, oldPane);
        EXPECT_EQ(t.root->second->pane->id, newPane);
        EXPECT_EQ(t.title(store), QStringLiteral("alpha +1"));
        const auto terminals = workspace.allTerminals();
        // Every earlier tab kept one pane; this one has two.
        ASSERT_EQ(terminals.size(), workspace.tabs().size() + 1);
        EXPECT_EQ(terminals[terminals.size() - 2], oldSession) << "old pane's session listed first";

        // The pointer is picked before the close, since the pane that leads to the session is gone
        // afterwards. The status check below needs the session object to outlive its pane.
        TerminalSession* closing = c.closeNew ? workspace.focusedTerminal() : oldSession;
        workspace.closePane(t, c.closeNew ? newPane : oldPane);
        EXPECT_EQ(closing->status(), TermStatus::closed);
        ASSERT_TRUE(t.root->isLeaf());
        EXPECT_EQ(t.focusedPaneId, c.closeNew ? oldPane : newPane);
        EXPECT_EQ(t.title(store), QStringLiteral("alpha"));
    }
}

TEST_F(WorkspaceTest, ClosingInANestedSplitKeepsTheSiblingLayout) {
    // A | (B over C): split right, then split the right pane down.
    workspace.openTerminal(alpha());
    WorkspaceTab& t = tab(0);
    const QString a = t.focusedPaneId;
    workspace.split(false);
    const QString b = t.focusedPaneId;
    workspace.split(true, PaneKind::sftp);
    const QString c = t.focusedPaneId;
    // An unusual ratio marks the inner split, so the checks below can tell that it moved up whole
    // and was not rebuilt.
    t.root->second->ratio = 0.3;
    EXPECT_EQ(t.title(store), QStringLiteral("alpha +2"));
    EXPECT_EQ(workspace.allTerminals().size(), 2u) << "the SFTP pane has no session";

    workspace.closePane(t, a);
    ASSERT_FALSE(t.root->isLeaf());
    EXPECT_TRUE(t.root->vertical);
    EXPECT_DOUBLE_EQ(t.root->ratio, 0.3);
    EXPECT_EQ(t.root->first->pane->id, b);
    EXPECT_EQ(t.root->second->pane->id, c);
    // Focus was on c, which is still there, yet it goes to b, the first pane of the layout that
    // takes the closed pane's place.
    EXPECT_EQ(t.focusedPaneId, b);
}

TEST_F(WorkspaceTest, ClosingTabsMovesTheSelection) {
    workspace.openTerminal(alpha());
    workspace.openTerminal(beta());
    workspace.openSftp(alpha());
    // SFTP tabs have no session, so the last terminal is beta's. Its id must still be found after
    // two other tabs close, and no longer once its own pane does.
    const QString closedId = workspace.allTerminals().back()->terminalId;

    const WorkspaceTab* second = &tab(1);
    workspace.closeTab(2);
    EXPECT_EQ(&tab(workspace.activeIndex()), second) << "closing the selected last tab selects its neighbour";
    workspace.select(1);
    workspace.closeTab(0);
    EXPECT_EQ(workspace.activeIndex(), 0);
    EXPECT_EQ(&tab(0), second) << "the selected tab, now the last, stays selected";
    EXPECT_EQ(workspace.terminalById(closedId), workspace.allTerminals().front());

    workspace.closeTab(5); // outside the list: nothing
    workspace.closePane(tab(0), tab(0).focusedPaneId);
    EXPECT_TRUE(workspace.tabs().empty()) << "closing the last pane closes the tab";
    EXPECT_EQ(workspace.activeIndex(), -1);
    EXPECT_EQ(workspace.terminalById(closedId), nullptr);
    EXPECT_FALSE(workspace.split(false)) << "no tab: nothing to split";
    EXPECT_EQ(workspace.focusedTerminal(), nullptr);
}

// After a tab closes, the selection keeps its index when it can: a tab closed left of the selected one, or
// the selected one itself, hands the selection to the tab that followed it; past the end it moves to the last
// tab.
TEST_F(WorkspaceTest, TheTabSelectedAfterClosingOne) {
    // Closing 0 with 1 selected leaves opened tabs 1, 2, 3 at indexes 0, 1, 2; index 1 is kept and
    // now holds tab 2. With 3 selected, index 3 is past the end, so it drops to 2, which holds tab
    // 3.
    struct Case {
        const char* name;
        int selected;
        int closed;
        int expected; // the index, among the four tabs opened, of the tab selected afterwards
    } cases[] = {
        {"left of the selected", 1, 0, 2},      {"right of the selected", 1, 3, 1},
        {"the selected one", 1, 1, 2},          {"the selected last one", 3, 3, 2},
        {"left of the selected last", 3, 0, 3}, {"the first, selected", 0, 0, 1},
        {"outside the list", 2, 7, 2},          {"negative index", 2, -1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (!workspace.tabs().empty())
            workspace.closeTab(0);
        workspace.openTerminal(alpha());
        workspace.openTerminal(beta());
        workspace.openSftp(alpha());
        workspace.openSftp(beta());
        std::vector<const WorkspaceTab*> opened;
        for (const auto& t : workspace.tabs())
            opened.push_back(t.get());
        workspace.select(c.selected);

        workspace.closeTab(c.closed);
        ASSERT_GE(workspace.activeIndex(), 0);
        ASSERT_LT(size_t(workspace.activeIndex()), workspace.tabs().size());
        EXPECT_EQ(workspace.tabs()[size_t(workspace.activeIndex())].get(), opened[size_t(c.expected)]);
    }
}

TEST_F(WorkspaceTest, ShowSftpReusesOnlyUnsplitTabs) {
    workspace.openSftp(alpha());
    workspace.openTerminal(beta());
    workspace.showSftp(alpha());
    EXPECT_EQ(workspace.activeIndex(), 0);
    EXPECT_EQ(workspace.tabs().size(), 2u);

    // Acts on tab 0, which showSftp has just selected. The tab still has alpha's SFTP pane but no
    // longer counts as an SFTP tab, so the next showSftp opens a third.
    workspace.split(false); // the SFTP tab is now split
    EXPECT_EQ(workspace.sftpTabIndex(alpha()), -1);
    workspace.showSftp(alpha());
    EXPECT_EQ(workspace.tabs().size(), 3u);
    EXPECT_EQ(workspace.activeIndex(), 2);
    EXPECT_EQ(workspace.sftpTabIndex(beta()), -1);
}

TEST_F(WorkspaceTest, TitlesFollowTheHostAndFallBack) {
    workspace.openTerminal(alpha());
    workspace.openSftp(beta());
    store.hosts[0].name = QStringLiteral("renamed");
    EXPECT_EQ(title(0), QStringLiteral("renamed"));
    // Titles are worked out from the store on each call, so with no hosts left a terminal falls
    // back to "session" and an SFTP tab to "host" after its prefix.
    store.hosts.clear();
    EXPECT_EQ(title(0), QStringLiteral("session"));
    EXPECT_EQ(title(1), QStringLiteral("SFTP: host"));
}

TEST_F(WorkspaceTest, FocusNotifiesOnlyOnChange) {
    workspace.openTerminal(alpha());
    QSignalSpy changed(&workspace, &Workspace::changed);
    workspace.focus(tab(0), tab(0).focusedPaneId);
    EXPECT_EQ(changed.count(), 0);
    workspace.focus(tab(0), QStringLiteral("other"));
    EXPECT_EQ(changed.count(), 1);
}

// Filling a title with chained QString::arg calls would replace the %1 and %2 in the name itself,
// so such a name shows that it is inserted untouched.
TEST_F(WorkspaceTest, TitlesShowHostNamesAsTheyAre) {
    store.hosts[0].name = QStringLiteral("web %1 %2");
    workspace.openTerminal(alpha());
    workspace.split(false);
    EXPECT_EQ(title(0), QStringLiteral("web %1 %2 +1"));
}

TEST_F(WorkspaceTest, LayoutOpensAgainWithoutTheHostsThatAreGone) {
    // Tab 0: alpha | (SFTP alpha over alpha), the lower right pane focused; tab 1: beta, selected.
    workspace.openTerminal(alpha());
    workspace.split(false, PaneKind::sftp);
    workspace.split(true);
    tab(0).root->ratio = 0.3;
    workspace.openTerminal(beta());
    const Json saved = workspace.layout();

    Workspace next{store, [this](const QString& hostId) { return new TerminalSession(hostId, pool, store); }};
    EXPECT_EQ(next.restoreLayout(saved), 2);
    EXPECT_EQ(next.layout(), saved);
    EXPECT_EQ(next.activeIndex(), 1);
    // panes() lists the leaves from first to second at each split: alpha, then SFTP, then the
    // lower terminal.
    const std::vector<Pane*> panes = next.tabs()[0]->root->panes();
    ASSERT_EQ(panes.size(), 3u);
    EXPECT_EQ(panes[1]->kind, PaneKind::sftp);
    EXPECT_EQ(panes[2]->session == nullptr, false) << "terminal panes get new sessions";
    EXPECT_EQ(next.tabs()[0]->focusedPaneId, panes[2]->id);

    // Without beta its tab is left out; without the SFTP pane's host too, a split keeps its other half.
    store.hosts.erase(store.hosts.begin() + 1);
    Json partial = saved;
    // Path to the SFTP pane: the root's second half is the inner split, and the first half of that
    // is SFTP. Losing it leaves 2 of 3 panes, and the inner split shrinks to its terminal.
    partial["tabs"][0]["root"]["second"]["first"]["hostId"] = "gone";
    Workspace third{store,
                    [this](const QString& hostId) { return new TerminalSession(hostId, pool, store); }};
    EXPECT_EQ(third.restoreLayout(partial), 1);
    EXPECT_EQ(third.activeIndex(), 0);
    EXPECT_EQ(third.tabs()[0]->root->panes().size(), 2u);
    EXPECT_FALSE(third.tabs()[0]->root->second->isLeaf() &&
                 third.tabs()[0]->root->second->pane->kind == PaneKind::sftp);

    // Damaged layouts open nothing (or what is whole in them) and never throw.
    for (const char* text : {R"([])", R"({"tabs":5})", R"({"tabs":[{"root":{"kind":1}}]})",
                             R"({"tabs":[{"root":{"first":{},"second":[]}}],"selected":"x"})",
                             R"({"tabs":[7,{"root":{"kind":"terminal","hostId":null}}]})"}) {
        Workspace empty{store, [this](const QString& id) { return new TerminalSession(id, pool, store); }};
        EXPECT_EQ(empty.restoreLayout(parseJson(QByteArray(text))), 0) << text;
    }
    Workspace odd{store, [this](const QString& id) { return new TerminalSession(id, pool, store); }};
    // Both panes name alpha, the one host still stored, so the tab is kept and only the odd values
    // are replaced: the text "yes" reads as false, ratio 7 is limited to 0.9, and selection 9
    // becomes 0.
    const QByteArray oddText =
        R"({"tabs":[{"root":{"vertical":"yes","ratio":7,"first":{"kind":"terminal","hostId":")" +
        alpha().toUtf8() + R"("},"second":{"kind":"sftp","hostId":")" + alpha().toUtf8() +
        R"("}},"focused":"x"}],"selected":9})";
    EXPECT_EQ(odd.restoreLayout(parseJson(oddText)), 1);
    EXPECT_FALSE(odd.tabs()[0]->root->vertical);
    EXPECT_EQ(odd.tabs()[0]->root->ratio, 0.9);
    EXPECT_EQ(odd.activeIndex(), 0);
}
