/*
 * Drives the main window with simulated clicks and keys and checks that the widgets and the model
 * behind them agree. A new UiWorld per test holds the store, controller, workspace and frame, with
 * a HomeShell set as the frame's screen. Some steps act on a widget and read the model, others
 * change the model and read the widgets. Animations and timers are polled with waitUntil, while
 * model changes are expected to show by the time the call returns.
 */
#include "shell/editor_tab.h"
#include "shell/empty_state.h"
#include "shell/home_shell.h"
#include "shell/overlay_host.h"
#include "shell/side_item.h"
#include "shell/side_panel_area.h"
#include "shell/sidebar.h"
#include "shell/split_divider.h"
#include "shell/status_bar.h"
#include "shell/status_item.h"
#include "shell/tab_layout.h"
#include "shell/tab_strip.h"
#include "shell/tool_icon.h"
#include "shell/workspace_view.h"
#include "support/test_support.h"
#include "terminal/terminal_pane.h"
#include "terminal/terminal_view.h"
#include "theme/theme.h"
#include "ui_world.h"

#include <QPushButton>

using namespace brisklane;
using namespace brisklane::test;

namespace {

class ShellTest : public ::testing::Test {
protected:
    // The hosts come first, so the shell finds two of them when it is built. The shell gets focus
    // after the wait, because a widget that is not visible cannot hold it yet. A failed ASSERT
    // here makes googletest skip the test body.
    void SetUp() override {
        world.addHost(QStringLiteral("alpha"));
        world.addHost(QStringLiteral("beta"));
        world.showFrame();
        shell = new HomeShell(world.services());
        world.frame.setScreen(shell);
        world.controller.setDialogContext(&world.frame.overlay());
        ASSERT_TRUE(waitUntil([&] { return shell->isVisible(); }));
        shell->setFocus();
    }

    // Reads the first stored host, so the store must not be empty, and it stops meaning alpha once
    // a test clears the list.
    QString alpha() const { return world.store.hosts[0].id; }
    SideItem* side(const char* name) { return shell->sidebar()->item(QString::fromLatin1(name)); }
    // Needs an open tab, since the active index is used without a check. It is looked up on each
    // call and so follows tab switches; a kept reference would not.
    WorkspaceTab& activeTab() { return *world.workspace.tabs()[size_t(world.workspace.activeIndex())]; }
    // The event goes to the shell itself, whichever child has focus at that moment.
    void key(Qt::Key k, Qt::KeyboardModifiers m) { QTest::keyClick(shell, k, m); }

    UiWorld world;
    HomeShell* shell = nullptr;
};

} // namespace

TEST_F(ShellTest, SidebarChoosesAndHidesThePanel) {
    SidePanelArea* panel = shell->sidePanel();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(side("HostsItem")->isSelected());
    EXPECT_EQ(panel->width(), 280);
    EXPECT_EQ(shell->sidebar()->width(), 224);

    QTest::mouseClick(side("HostsItem"), Qt::LeftButton);
    EXPECT_FALSE(world.controller.panelOpen()) << "a second click on the chosen entry hides its panel";
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(side("HostsItem")->isSelected());

    QTest::mouseClick(side("SnippetsItem"), Qt::LeftButton);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(world.controller.section(), ShellController::snippets);
    EXPECT_TRUE(side("SnippetsItem")->isSelected());
    EXPECT_EQ(panel->currentPanel()->objectName(), QStringLiteral("SidePanel.Snippets"));

    key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_FALSE(panel->isVisible()) << "Ctrl+B toggles the panel";
    key(Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(panel->isVisible());

    // Snippets is the open section here, so the first click switches to tunnels and leaves the
    // panel open; the second finds tunnels already shown and closes it.
    QTest::mouseClick(shell->statusBar()->tunnelsItem(), Qt::LeftButton);
    EXPECT_EQ(world.controller.section(), ShellController::tunnels)
        << "the tunnels item shows the tunnels panel";
    QTest::mouseClick(shell->statusBar()->tunnelsItem(), Qt::LeftButton);
    EXPECT_FALSE(world.controller.panelOpen()) << "and hides it when it is shown";
}

TEST_F(ShellTest, SidebarCollapsesWithAnimationAndShowsCountsAndDots) {
    EXPECT_EQ(side("HostsItem")->badge(), QStringLiteral("2"));
    EXPECT_EQ(side("TunnelsItem")->badge(), QString()) << "no running tunnel, no badge";
    ASSERT_TRUE(side("McpItem")->dot().has_value());
    EXPECT_EQ(*side("McpItem")->dot(), Theme::faint());

    world.controller.toggleSidebar();
    // Read before the event loop runs again, so the animation cannot have reached its end; a width
    // set in one step would already be 64.
    EXPECT_NE(shell->sidebar()->width(), 64) << "the width animates instead of jumping";
    EXPECT_TRUE(waitUntil([&] { return shell->sidebar()->width() == 64; }, 2000));
    EXPECT_EQ(side("HostsItem")->toolTip(), QStringLiteral("Hosts"))
        << "collapsed, the label is the tool tip";
    EXPECT_EQ(shell->sidebar()->newConnectionButton()->text(), QString());
    EXPECT_EQ(shell->sidebar()->newConnectionButton()->toolTip(), QStringLiteral("New connection"));
}

TEST_F(ShellTest, EntriesOfScreensNotBuiltAreDisabled) {
    EXPECT_FALSE(shell->sidebar()->newConnectionButton()->isEnabled());
    for (const char* name : {"SyncItem", "McpItem", "SettingsItem", "AccountItem"})
        EXPECT_FALSE(side(name)->isEnabled()) << name;
    for (const char* name : {"HostsItem", "SnippetsItem", "TunnelsItem", "SftpItem"})
        EXPECT_TRUE(side(name)->isEnabled()) << name;

    int opened = 0;
    world.controller.screens.sync = [&] { ++opened; };
    // An entry is enabled when its callback is set, and changed() is what has the shell look at
    // the callbacks again.
    world.controller.changed();
    ASSERT_TRUE(side("SyncItem")->isEnabled()) << "a screen that is set enables its entries";
    QTest::mouseClick(side("SyncItem"), Qt::LeftButton);
    QTest::mouseClick(
        shell->workspaceView()->emptyState()->findChild<QPushButton*>(QStringLiteral("EmptySync")),
        Qt::LeftButton);
    EXPECT_EQ(opened, 2);
}

TEST_F(ShellTest, EmptyStateHintFollowsTheHosts) {
    EmptyState* empty = shell->workspaceView()->emptyState();
    EXPECT_EQ(shell->workspaceView()->current(), empty);
    EXPECT_EQ(empty->hint(), QStringLiteral("Pick a host in the sidebar to open a terminal."));
    world.store.hosts.clear();
    world.saveStore();
    EXPECT_EQ(empty->hint(), QStringLiteral("Add a host, or import your hosts from the phone app."));
    world.addHost(QStringLiteral("gamma"));
    world.saveStore();
    EXPECT_EQ(empty->hint(), QStringLiteral("Pick a host in the sidebar to open a terminal."));
    EXPECT_EQ(side("HostsItem")->badge(), QStringLiteral("1"));
}

TEST_F(ShellTest, StatusBarCountsSessionsInSingularAndPlural) {
    StatusBar* bar = shell->statusBar();
    EXPECT_EQ(bar->sessionsItem()->text(), QStringLiteral("0 sessions"));
    EXPECT_EQ(bar->tunnelsItem()->text(), QStringLiteral("0 tunnels"));
    EXPECT_EQ(bar->mcpItem()->text(), QStringLiteral("MCP off"));
    world.workspace.openTerminal(alpha());
    EXPECT_EQ(bar->sessionsItem()->text(), QStringLiteral("1 session"));
    // Passing false splits side by side and adds a second terminal to the same tab: the count is
    // of terminals, not of tabs.
    world.workspace.split(false);
    EXPECT_EQ(bar->sessionsItem()->text(), QStringLiteral("2 sessions"));
    world.workspace.openSftp(alpha());
    EXPECT_EQ(bar->sessionsItem()->text(), QStringLiteral("2 sessions")) << "an SFTP pane is no terminal";

    // No tunnel is started in this test, so the plural rule is checked on the static helper: 0 and
    // 2 take the plural word, 1 the singular.
    const std::pair<int, const char*> counts[] = {{0, "0 tunnels"}, {1, "1 tunnel"}, {2, "2 tunnels"}};
    for (const auto& [n, text] : counts)
        EXPECT_EQ(StatusBar::countText(n, QStringLiteral("tunnel"), QStringLiteral("tunnels")),
                  QString::fromLatin1(text));
}

TEST_F(ShellTest, McpStateShowsInStatusBarAndSidebar) {
    // The port has to be in the settings before start(); a free one avoids a clash with whatever
    // else runs on the machine.
    world.store.settings.mcpPort = freePort();
    await(world.mcp.start());
    ASSERT_TRUE(world.mcp.isRunning());
    EXPECT_EQ(shell->statusBar()->mcpItem()->text(), QStringLiteral("MCP running"));
    EXPECT_EQ(shell->statusBar()->mcpItem()->color(), Theme::primary());
    EXPECT_EQ(*side("McpItem")->dot(), Theme::primary());
    await(world.mcp.stop());
    EXPECT_EQ(shell->statusBar()->mcpItem()->text(), QStringLiteral("MCP off"));
}

TEST_F(ShellTest, TabsShortcutsAndSplitButtons) {
    TabStrip* strip = shell->tabStrip();
    EXPECT_FALSE(strip->splitRightButton()->isVisible()) << "no split buttons while no tab is selected";
    key(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(world.workspace.tabs().empty()) << "a split with no tab does nothing";
    // Nothing is asserted after this one: Ctrl+Tab with no tabs just has to leave the test
    // running.
    key(Qt::Key_Tab, Qt::ControlModifier);

    // Opening the same host again makes a new tab rather than reusing one, and the newest becomes
    // active, hence index 2.
    for (int i = 0; i < 3; ++i)
        world.workspace.openTerminal(alpha());
    ASSERT_EQ(strip->tabs().size(), 3);
    EXPECT_TRUE(strip->splitRightButton()->isVisible());
    EXPECT_EQ(strip->splitRightButton()->toolTip(), QStringLiteral("Split right  (Ctrl+Shift+D)"));
    EXPECT_EQ(world.workspace.activeIndex(), 2);
    EXPECT_TRUE(strip->tabs()[2]->isActive());
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(world.workspace.activeIndex(), 0) << "Ctrl+Tab on the last tab selects the first";
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(world.workspace.activeIndex(), 1);

    // The point (30, 20) lies on the tab's body, away from the close button, so a left click there
    // selects and does not close.
    QTest::mouseClick(strip->tabs()[2], Qt::LeftButton, {}, QPoint(30, 20));
    EXPECT_EQ(world.workspace.activeIndex(), 2) << "a click selects";
    // Tab 0 is closed while tab 2 is active. The remaining two move down one place, so the active
    // tab is now tabs()[1].
    QTest::mouseClick(strip->tabs()[0], Qt::MiddleButton, {}, QPoint(30, 20));
    EXPECT_EQ(world.workspace.tabs().size(), 2u) << "a middle click closes";
    EXPECT_FALSE(strip->tabs()[0]->closeButtonVisible()) << "close button only on the active or hovered tab";
    EXPECT_TRUE(strip->tabs()[1]->closeButtonVisible());
    QTest::mouseClick(strip->tabs()[1], Qt::LeftButton, {}, strip->tabs()[1]->closeButtonRect().center());
    EXPECT_EQ(world.workspace.tabs().size(), 1u);

    key(Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_FALSE(activeTab().root->isLeaf());
    EXPECT_TRUE(activeTab().root->vertical) << "Ctrl+Shift+E splits one above the other";
    // The first Ctrl+Shift+W removes one of two panes and the root turns back into a leaf; the
    // second removes the last pane and the tab with it.
    key(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(activeTab().root->isLeaf()) << "Ctrl+Shift+W closes the focused pane";
    key(Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(world.workspace.tabs().empty()) << "the last pane closes the tab";
    EXPECT_EQ(shell->workspaceView()->current(), shell->workspaceView()->emptyState());
}

TEST_F(ShellTest, ClosePaneButtonsAppearWithASplit) {
    world.workspace.openTerminal(alpha());
    TabLayout* layout = shell->workspaceView()->layoutAt(0);
    ASSERT_NE(layout, nullptr);
    EXPECT_TRUE(layout->closeButtons().isEmpty()) << "a single pane has no close button";
    const QString first = activeTab().focusedPaneId;
    // The pointer is kept to compare identities later: a split must move the existing view rather
    // than build a new one.
    QWidget* firstView = shell->workspaceView()->paneView(first);

    QTest::mouseClick(shell->tabStrip()->splitRightButton(), Qt::LeftButton);
    ASSERT_EQ(layout->closeButtons().size(), 2);
    EXPECT_EQ(layout->closeButtons()[0]->toolTip(), QStringLiteral("Close pane"));
    EXPECT_EQ(shell->workspaceView()->paneView(first), firstView) << "the first pane keeps its view";
    // Each button sits 4 from its pane's top-right corner.
    for (ToolIcon* button : layout->closeButtons()) {
        // The paneId property ties a button to its pane. The geometries can be compared because
        // both are placed in the same coordinates, and right() is x + width - 1 for both, so 4 is
        // the true gap.
        QWidget* view = shell->workspaceView()->paneView(button->property("paneId").toString());
        EXPECT_EQ(button->geometry().right(), view->geometry().right() - 4);
        EXPECT_EQ(button->geometry().top(), view->geometry().top() + 4);
    }
    QTest::mouseClick(layout->closeButtons()[0], Qt::LeftButton);
    ASSERT_EQ(world.workspace.tabs().size(), 1u);
    EXPECT_TRUE(activeTab().root->isLeaf());
    EXPECT_NE(activeTab().root->pane->id, first) << "the button closed its own pane";
    EXPECT_TRUE(layout->closeButtons().isEmpty());
}

TEST_F(ShellTest, DividerDragIsClampedToTenAndNinetyPercent) {
    world.workspace.openTerminal(alpha());
    world.workspace.split(false);
    TabLayout* layout = shell->workspaceView()->layoutAt(0);
    ASSERT_EQ(layout->dividers().size(), 1);
    SplitDivider* divider = layout->dividers()[0];
    const int size = layout->width();
    // The divider's 6 pixels are taken off before the ratio is applied, and the result is cut to a
    // whole number: a layout 1001 wide gives int(995 * 0.5) = 497.
    const QWidget* left = shell->workspaceView()->paneView(activeTab().root->first->pane->id);
    EXPECT_EQ(left->width(), int((size - 6) * 0.5));
    EXPECT_EQ(divider->width(), 6);

    // Drags by dx pixels from the divider's centre. The move carries the left button as held but
    // no button as changed, which is how Qt reports a drag.
    auto drag = [&](int dx) {
        const QPoint start = divider->rect().center();
        QTest::mousePress(divider, Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)),
                         QPointF(divider->mapToGlobal(start + QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton,
                         {});
        QApplication::sendEvent(divider, &move);
        QTest::mouseRelease(divider, Qt::LeftButton, {}, start + QPoint(dx, 0));
    };
    // The ratio moves by dx over the full width, divider included, while the pane width uses the
    // width less 6. With size 1000, 100 pixels give 0.6 and a left pane of int(994 * 0.6) = 596.
    drag(100);
    EXPECT_NEAR(activeTab().root->ratio, 0.5 + 100.0 / size, 1e-9);
    EXPECT_EQ(left->width(), int((size - 6) * activeTab().root->ratio)) << "the panes follow at once";
    // Three widths to the right would add 3 to the ratio, so it stops at 0.9; the same to the left
    // stops at 0.1.
    drag(size * 3);
    EXPECT_DOUBLE_EQ(activeTab().root->ratio, 0.9);
    drag(-size * 3);
    EXPECT_DOUBLE_EQ(activeTab().root->ratio, 0.1);

    // 0.5 + 50/1000 is 0.55; 0.5 - 2 is -1.5 and is raised to 0.1; 0.85 + 0.2 is 1.05 and is cut
    // to 0.9. A size of 0 gives back the old ratio instead of dividing by zero.
    const struct {
        double ratio;
        int delta;
        int size;
        double expected;
    } cases[] = {{0.5, 50, 1000, 0.55}, {0.5, -2000, 1000, 0.1}, {0.85, 200, 1000, 0.9}, {0.5, 10, 0, 0.5}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(SplitDivider::draggedRatio(c.ratio, c.delta, c.size), c.expected);
}

TEST_F(ShellTest, HiddenTabsKeepTheirPanes) {
    world.workspace.openTerminal(alpha());
    const QString paneId = activeTab().focusedPaneId;
    QWidget* view = shell->workspaceView()->paneView(paneId);
    world.workspace.openSftp(alpha());
    EXPECT_EQ(shell->tabStrip()->tabs()[1]->title(), QStringLiteral("SFTP: alpha"));
    world.workspace.select(0);
    EXPECT_EQ(shell->workspaceView()->paneView(paneId), view)
        << "switching tabs never recreates a pane's view";
    EXPECT_TRUE(view->isVisible());
}

TEST_F(ShellTest, TabMenuTurnsTypingIntoAllPanesOnAndMarksIt) {
    // Builds tab 0 with two terminals and tab 1 with SFTP, then returns to tab 0, so that
    // activeTab() below means the terminal tab.
    world.workspace.openTerminal(alpha());
    world.workspace.split(false);
    world.workspace.openSftp(alpha());
    world.workspace.select(0);
    TabStrip* strip = shell->tabStrip();
    const std::vector<Pane*> panes = activeTab().root->panes();
    auto* left = qobject_cast<TerminalPane*>(shell->workspaceView()->paneView(panes[0]->id));
    auto* right = qobject_cast<TerminalPane*>(shell->workspaceView()->paneView(panes[1]->id));
    ASSERT_TRUE(left && right);
    const QSize leftView = left->view()->size();

    std::vector<MenuItemSpec> items = strip->menuFor(0);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].label, QStringLiteral("Type into all panes of this tab"));
    EXPECT_EQ(items[0].icon, QStringLiteral("broadcast"));
    EXPECT_EQ(items[2].label, QStringLiteral("Close tab"));
    // An empty onTap marks an entry that cannot be chosen, so it is tested as a bool and not
    // called.
    EXPECT_FALSE(strip->menuFor(1)[0].onTap) << "an SFTP tab has no terminal to type into";
    items[0].onTap();
    EXPECT_TRUE(activeTab().broadcast);
    EXPECT_TRUE(strip->tabs()[0]->broadcast());
    EXPECT_FALSE(strip->tabs()[1]->broadcast());
    for (TerminalPane* pane : {left, right}) {
        EXPECT_TRUE(pane->broadcasting());
        EXPECT_TRUE(pane->broadcastTag()->isVisible());
        EXPECT_EQ(pane->broadcastTag()->text(), QStringLiteral("Typing into all panes"));
        EXPECT_EQ(pixelOf(pane, QPoint(pane->width() / 2, 0)), Theme::broadcast()) << "the amber border";
    }
    // One pixel on each of the four sides makes the view 2 narrower and 2 lower.
    EXPECT_EQ(left->view()->size(), leftView - QSize(2, 2)) << "the wider border takes one more pixel a side";
    EXPECT_EQ(strip->menuFor(0)[0].icon, QStringLiteral("check"));

    // The menu is asked for again, since its icon and action follow the state at that moment; the
    // same entry now turns broadcast off.
    strip->menuFor(0)[0].onTap();
    EXPECT_FALSE(activeTab().broadcast);
    EXPECT_FALSE(left->broadcastTag()->isVisible());
    EXPECT_EQ(left->view()->size(), leftView);
    // Index 1 is the SFTP tab while tab 0 is active: the action goes by the index given to
    // menuFor().
    strip->menuFor(1)[2].onTap();
    EXPECT_EQ(world.workspace.tabs().size(), 1u) << "Close tab closes the tab it was opened on";
}

TEST_F(ShellTest, NoticeShowsForItsDurationThenGoes) {
    OverlayHost& host = world.frame.overlay();
    // 60 ms keeps the test short; the 4 s default is checked as a constant below, without waiting
    // for it.
    host.setNoticeDuration(std::chrono::milliseconds(60));
    host.showNotice(QStringLiteral("Connection refused"), true);
    EXPECT_TRUE(host.noticeVisible());
    EXPECT_EQ(host.noticeText(), QStringLiteral("Connection refused"));
    EXPECT_TRUE(waitUntil([&] { return !host.noticeVisible(); }, 2000));
    EXPECT_EQ(OverlayHost::defaultNoticeDuration, std::chrono::milliseconds(4000));
}
