/*
 * Drives the frameless main window through its title bar and checks the widgets and model state
 * that result. The fixture shows the frame in its reduced state, and tests that need menus call
 * enterShell() first, since the actions do not exist before it. From there a test triggers an
 * action or clicks a button, then reads the workspace, the controller, the store or the window
 * itself. Changes that may land later, such as widths, the theme and window states, are polled
 * with waitUntil() instead of being read at once.
 */
#include "shell/app_frame.h"
#include "shell/home_shell.h"
#include "shell/overlay_host.h"
#include "shell/title_bar.h"
#include "shell/window_buttons.h"
#include "support/test_support.h"
#include "theme/theme.h"
#include "ui_world.h"

#include <QCoroTimer>
#include <QLabel>
#include <QMenuBar>

using namespace brisklane;
using namespace brisklane::test;

namespace {

class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        world.addHost(QStringLiteral("alpha"));
        world.showFrame();
    }
    // Takes the frame from the reduced title bar to the full one and gives the controller the
    // overlay as the place for its dialogs. Call it before using action(), because the menu
    // entries are created by the switch to full mode.
    void enterShell() {
        world.frame.titleBar().enterFullMode(world.services());
        world.frame.setScreen(new HomeShell(world.services()));
        world.controller.setDialogContext(&world.frame.overlay());
    }
    // Returns null for a name the title bar does not know, which includes every menu entry while
    // the bar is reduced. The tests dereference the result directly, so a renamed action shows up
    // as a crash rather than a failed expectation.
    QAction* action(const char* name) { return world.frame.titleBar().action(QString::fromLatin1(name)); }
    TitleBar& bar() { return world.frame.titleBar(); }
    QWidget* named(const char* name) { return bar().findChild<QWidget*>(QString::fromLatin1(name)); }

    UiWorld world;
};

} // namespace

TEST_F(FrameTest, WindowIsTitledAndFrameless) {
    EXPECT_EQ(world.frame.windowTitle(), QStringLiteral("Brisklane"));
    EXPECT_TRUE(world.frame.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(world.frame.size(), QSize(1280, 720));
    EXPECT_EQ(bar().height(), 44);
    // The overlay's geometry is compared with the content area's own rect, so it has to start at
    // 0,0 inside that area. As the area begins at y 44, the 44 pixel title bar stays uncovered.
    EXPECT_EQ(world.frame.overlay().geometry(), world.frame.contentArea()->rect())
        << "dialogs cover the content area, never the title bar";
    EXPECT_EQ(world.frame.contentArea()->y(), 44);
}

TEST_F(FrameTest, ReducedTitleBarShowsOnlyBrandNameAndWindowButtons) {
    EXPECT_FALSE(bar().fullMode());
    EXPECT_EQ(bar().brandBlock()->width(), 200);
    EXPECT_TRUE(named("ProductName")->isVisible());
    EXPECT_FALSE(bar().menuBar()->isVisible());
    EXPECT_FALSE(named("SearchPill")->isVisible());
    EXPECT_FALSE(named("CollapseSidebarButton")->isVisible());
    EXPECT_FALSE(bar().accountSlot()->isVisible());
    EXPECT_TRUE(bar().windowButtons()->isVisible());
    EXPECT_EQ(bar().action(QStringLiteral("action.newHost")), nullptr) << "no menu exists behind the lock";
}

TEST_F(FrameTest, MenuEntriesFollowTheWorkspace) {
    enterShell();
    EXPECT_TRUE(bar().menuBar()->isVisible());
    const QStringList titles = [&] {
        QStringList t;
        for (QAction* a : bar().menuBar()->actions())
            t << a->text();
        return t;
    }();
    EXPECT_EQ(titles, (QStringList{QStringLiteral("File"), QStringLiteral("View"), QStringLiteral("Session"),
                                   QStringLiteral("Account")}));

    struct Case {
        const char* name;
        int tabs;
        bool split;
        bool close;
        bool next;
    } cases[] = {{"no tab", 0, false, false, false},
                 {"one tab", 1, true, true, false},
                 {"three tabs", 3, true, true, true}};
    // The cases build on each other: tabs are added up to the wanted count and none are closed, so
    // the counts must not decrease. The rounds open 0, 1 and then 2 more tabs, which leaves three
    // tabs with the last one, index 2, active for the wrap check below.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (int(world.workspace.tabs().size()) < c.tabs)
            world.workspace.openTerminal(world.store.hosts[0].id);
        EXPECT_EQ(action("action.splitRight")->isEnabled(), c.split);
        EXPECT_EQ(action("action.splitDown")->isEnabled(), c.split);
        EXPECT_EQ(action("action.closePane")->isEnabled(), c.close);
        EXPECT_EQ(action("action.nextTab")->isEnabled(), c.next);
    }
    EXPECT_EQ(world.workspace.activeIndex(), 2);
    action("action.nextTab")->trigger();
    EXPECT_EQ(world.workspace.activeIndex(), 0) << "Next tab wraps from the last to the first";
    // Qt menus show the part after the tab character in the shortcut column, so label and shortcut
    // are checked as one string.
    EXPECT_EQ(action("action.nextTab")->text(), QStringLiteral("Next tab\tCtrl+Tab"));
    action("action.splitRight")->trigger();
    // Splitting right must turn the root of tab 0 into a branch that is not vertical. Closing one
    // of the two panes then folds the root back into a leaf, and the tab itself survives.
    EXPECT_FALSE(world.workspace.tabs()[0]->root->vertical);
    EXPECT_FALSE(world.workspace.tabs()[0]->root->isLeaf());
    action("action.closePane")->trigger();
    EXPECT_TRUE(world.workspace.tabs()[0]->root->isLeaf());

    // Screens that do not exist yet: their entries are disabled, never faked.
    for (const char* name : {"action.newHost", "action.search", "action.sync", "action.settings",
                             "action.account", "action.mcp"})
        EXPECT_FALSE(action(name)->isEnabled()) << name;
    EXPECT_FALSE(named("SearchPill")->isEnabled());
    EXPECT_TRUE(action("action.exit")->isEnabled());
    int palettes = 0;
    world.controller.screens.palette = [&] { ++palettes; };
    // Assigning the palette callback only fills a field, so changed() is called to make the title
    // bar look at it again. The pill has to be enabled before the click, because a disabled widget
    // ignores mouse clicks.
    world.controller.changed();
    EXPECT_TRUE(action("action.search")->isEnabled());
    QTest::mouseClick(named("SearchPill"), Qt::LeftButton);
    EXPECT_EQ(palettes, 1);
}

TEST_F(FrameTest, CollapsingNarrowsTheBrandBlockAndRenamesTheEntry) {
    enterShell();
    EXPECT_EQ(bar().brandBlock()->width(), 224);
    EXPECT_EQ(action("action.toggleSidebar")->text(), QStringLiteral("Collapse sidebar"));
    EXPECT_EQ(action("action.togglePanel")->text(), QStringLiteral("Hide panel\tCtrl+Shift+B"));
    QTest::mouseClick(named("CollapseSidebarButton"), Qt::LeftButton);
    EXPECT_TRUE(world.controller.sidebarCollapsed());
    // The width is given up to two seconds to go from 224 to 64. The visibility checks follow only
    // after that, so they describe the collapsed state and not a point on the way.
    EXPECT_TRUE(waitUntil([&] { return bar().brandBlock()->width() == 64; }, 2000));
    EXPECT_FALSE(named("ProductName")->isVisible());
    EXPECT_FALSE(named("CollapseSidebarButton")->isVisible());
    EXPECT_EQ(action("action.toggleSidebar")->text(), QStringLiteral("Expand sidebar"));
    action("action.toggleSidebar")->trigger();
    EXPECT_TRUE(waitUntil([&] { return bar().brandBlock()->width() == 224; }, 2000));
    action("action.togglePanel")->trigger();
    EXPECT_EQ(action("action.togglePanel")->text(), QStringLiteral("Show panel\tCtrl+Shift+B"));
}

TEST_F(FrameTest, ThemeEntrySwitchesAndSavesTheMode) {
    enterShell();
    ASSERT_TRUE(Theme::instance().current().isDark());
    EXPECT_EQ(action("action.toggleTheme")->text(), QStringLiteral("Light theme"));
    // Runs applyTheme() on each store change, so the mode saved by the menu entry reaches the
    // shared Theme that is polled below. The frame is the context object, which ends the
    // connection together with the frame.
    QObject::connect(&world.store, &AppStore::changed, &world.frame, [this] { world.applyTheme(); });
    action("action.toggleTheme")->trigger();
    ASSERT_TRUE(waitUntil([&] { return !Theme::instance().current().isDark(); }));
    EXPECT_EQ(world.store.settings.themeMode, ThemeMode::light);
    // The bytes are searched without any space after the colon, so this relies on settings.json
    // being written in compact form. There is no wait here: the file must be saved by the time the
    // theme has switched.
    EXPECT_TRUE(
        readFile(world.data.filePath(QStringLiteral("settings.json"))).contains("\"themeMode\":\"light\""));
    EXPECT_EQ(action("action.toggleTheme")->text(), QStringLiteral("Dark theme"));
}

TEST_F(FrameTest, WindowButtonsFollowTheWindowState) {
    WindowButtons* buttons = bar().windowButtons();
    EXPECT_EQ(buttons->maximizeButton()->glyph(), WinButton::Glyph::maximize);
    EXPECT_EQ(buttons->minimizeButton()->size(), QSize(46, 44));
    // Maximised from outside the app: the middle button switches to restore.
    world.frame.setWindowState(Qt::WindowMaximized);
    // Window state changes can arrive as later events, so each one is polled before the glyph that
    // depends on it is read.
    EXPECT_TRUE(waitUntil([&] { return buttons->maximized(); }));
    EXPECT_EQ(buttons->maximizeButton()->glyph(), WinButton::Glyph::restore);
    QTest::mouseClick(buttons->maximizeButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !world.frame.isMaximized(); }));
    EXPECT_EQ(buttons->maximizeButton()->glyph(), WinButton::Glyph::maximize);
    QTest::mouseClick(buttons->maximizeButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return world.frame.isMaximized(); }));
    // The bar is still reduced here, so its brand block is 200 wide and 44 high, and the point
    // 150,20 lies well inside it.
    QTest::mouseDClick(bar().brandBlock(), Qt::LeftButton, {}, QPoint(150, 20));
    EXPECT_TRUE(waitUntil([&] { return !world.frame.isMaximized(); }))
        << "a double click on the drag area restores";
    QTest::mouseClick(buttons->minimizeButton(), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return world.frame.isMinimized(); }));
}

TEST_F(FrameTest, CloseWaitsForItsHandler) {
    bool handled = false;
    world.frame.setCloseHandler([&]() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        handled = true;
    });
    QTest::mouseClick(bar().windowButtons()->closeButton(), Qt::LeftButton);
    // Read straight after the click, while the handler should still be in its 20 ms sleep. The
    // window may hide only once the coroutine has finished, so `handled` is already true when the
    // wait below ends.
    EXPECT_TRUE(world.frame.isVisible()) << "the window stays until the handler is done";
    EXPECT_TRUE(waitUntil([&] { return !world.frame.isVisible(); }));
    EXPECT_TRUE(handled);
}
