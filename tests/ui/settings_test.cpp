// The settings page: which tab opens from where, and what each control stores and what changes on screen
// because of it (theme, fonts of an open terminal, scrollback of new terminals, the MCP server and its token,
// the PIN and the lock screen at the next start, the storage lines, the account).
#include "app/brisklane_app.h"
#include "auth/auth_service.h"
#include "diagnostics/crash_log.h"
#include "lock/lock_screen.h"
#include "settings/account_tab.h"
#include "settings/appearance_tab.h"
#include "settings/font_field.h"
#include "settings/mcp_client_card.h"
#include "settings/mcp_tab.h"
#include "settings/security_tab.h"
#include "settings/settings_dialog.h"
#include "settings/switch_row.h"
#include "shell/home_shell.h"
#include "shell/sidebar.h"
#include "shell/status_bar.h"
#include "shell/title_bar.h"
#include "shell/toggle_switch.h"
#include "support/account_server.h"
#include "support/test_support.h"
#include "terminal/terminal_view.h"
#include "theme/theme.h"
#include "ui_world.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTabBar>
#include <QTcpServer>

using namespace brisklane;
using namespace brisklane::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// Fixture of the settings tests. Tests either open the dialog directly on `world.store` with
// open(), or start the whole application with boot(), which reads the same files into `fresh`. The
// two stores share the disk but no memory, so after boot() a test has to check `fresh`. The
// helpers that read files show what was really written, as opposed to what a store holds in
// memory.
class SettingsTest : public ::testing::Test {
protected:
    ~SettingsTest() override {
        // The running application's screens read `fresh`; the server stops while it exists.
        if (world.mcp.isRunning())
            await(world.mcp.stop());
    }

    // The host gives the terminal tests their `hosts[0]`. Port and host are saved before the
    // window is shown, so that a store created later by boot() loads them from disk.
    void SetUp() override {
        world.addHost(QStringLiteral("alpha"));
        world.store.settings.mcpPort = freePort();
        world.saveStore();
        world.showFrame();
    }

    // Builds what the dialog needs from the test world. `crashLog` and `auth` are read at the
    // moment of the call, so a test that wants either must set it before open().
    SettingsServices services() {
        SettingsServices s{world.store, world.pin, world.mcp, world.controller,
                           [this] { return world.config.path(); }};
        s.crashLog = crashLog;
        s.auth = auth;
        s.bridgePath = QDir(world.config.path()).filePath(QStringLiteral("brisklane-mcp"));
        // The desktop hooks are replaced so that a test neither opens a browser or file manager
        // nor blocks in a native picker. An empty path stands for a picker that chose nothing.
        s.desktop.openUrl = [](const QUrl&) { return false; };
        s.desktop.pickFolder = [](QWidget*, const QString&) { return QString(); };
        s.desktop.pickBundlePath = [](QWidget*) { return QString(); };
        s.desktop.tempDir = world.config.path();
        return s;
    }
    // Opens the dialog on `tab` and waits until it is visible. The checks here are EXPECT because
    // the fatal macros of GoogleTest need a function that returns void; callers therefore have to
    // ASSERT that the result is not null.
    SettingsDialog* open(SettingsTab tab) {
        openSettings(host(), services(), tab);
        auto* dialog = qobject_cast<SettingsDialog*>(host().top());
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            EXPECT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
        }
        return dialog;
    }
    // The application started on a fresh store over the same files, as the next start of the program.
    void boot(bool withSettingsFolder = true) {
        // This store starts empty and gets its content from the files under `world.data`, so
        // changes made in `world.store` but not saved are not seen by the application.
        fresh = std::make_unique<AppStore>(world.keychain, world.data.path());
        AppServices s{*fresh, world.pin, world.workspace, world.forwards, world.mcp, world.controller};
        if (withSettingsFolder)
            s.configDir = [this] { return world.config.path(); };
        app = std::make_unique<BrisklaneApp>(world.frame, s);
        await(app->start());
    }
    OverlayHost& host() { return world.frame.overlay(); }
    // Reads the file anew at each call. A missing or half-readable file gives an empty object and
    // no failure, which lets saved() simply keep polling until the write is there.
    QJsonObject settingsFile() {
        QFile file(QDir(world.data.path()).filePath(QStringLiteral("settings.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    // Waits until settings.json holds `value` under `key` (saves are written in the background).
    bool saved(const char* key, const QJsonValue& value) {
        // A key that is absent yields an undefined value, which equals no expected bool, number or
        // string, so a setting that was not written ends in a timeout and a false result.
        return waitUntil([&] { return settingsFile().value(QString::fromLatin1(key)) == value; });
    }
    // The file the MCP server publishes its address and token in. It lies in the config folder,
    // while settings.json lies in the data folder.
    QJsonObject discoveryFile() {
        QFile file(QDir(world.config.path()).filePath(QStringLiteral("mcp.json")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    UiWorld world;
    CrashLog* crashLog = nullptr;
    AuthService* auth = nullptr;
    // Members are destroyed in reverse order, so `app` goes before the store it works on, and both
    // go before `world`, which owns the window and the controller. Keep `app` declared last.
    std::unique_ptr<AppStore> fresh;
    std::unique_ptr<BrisklaneApp> app;
};

// A real mouse click in the middle of the button. Visibility and enabled state are checked first,
// since a click on a disabled button would be dropped silently. A failed ASSERT leaves this
// function but not the calling test, which goes on to its next check.
void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    ASSERT_TRUE(button->isEnabled());
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

// Runs through a table of entry points. For each one it triggers the entry, checks the tab, the
// page and the size, and closes the dialog with Done. The second half checks that an open dialog
// blocks the menu entries, and then drives the tabs by keyboard.
TEST_F(SettingsTest, OpensOnTheRequestedTabFromEveryEntry) {
    boot();
    ASSERT_NE(app->shell(), nullptr);
    TitleBar& titleBar = world.frame.titleBar();
    HomeShell* shell = app->shell();
    struct Case {
        const char* name;
        std::function<void()> trigger;
        SettingsTab tab;
    };
    // Makes a trigger for one menu action. The returned function looks the action up when it runs,
    // and emits aboutToShow by hand because the menu is never popped up here.
    auto action = [&](const char* name) {
        return [&titleBar, name] {
            QAction* a = titleBar.action(QString::fromLatin1(name));
            ASSERT_NE(a, nullptr);
            titleBar.findChild<QMenu*>(QStringLiteral("FileMenu"))->aboutToShow(); // refreshes the entries
            ASSERT_TRUE(a->isEnabled());
            a->trigger();
        };
    };
    // The search starts from the given bar, because "McpItem" is the object name of an item in the
    // sidebar and of another in the status bar.
    auto item = [](QWidget* bar, const char* name) {
        return [bar, name] { click(bar->findChild<QAbstractButton*>(QString::fromLatin1(name))); };
    };
    const Case cases[] = {
        {"title bar Settings", action("action.settings"), SettingsTab::appearance},
        {"title bar Account & sign-in", action("action.account"), SettingsTab::account},
        {"title bar MCP server", action("action.mcp"), SettingsTab::mcp},
        {"sidebar Settings", item(shell->sidebar(), "SettingsItem"), SettingsTab::appearance},
        {"sidebar Account", item(shell->sidebar(), "AccountItem"), SettingsTab::account},
        {"sidebar MCP Server", item(shell->sidebar(), "McpItem"), SettingsTab::mcp},
        {"status bar MCP", item(shell->statusBar(), "McpItem"), SettingsTab::mcp},
    };
    const QString labels[] = {QStringLiteral("Appearance"), QStringLiteral("Security"), QStringLiteral("MCP"),
                              QStringLiteral("Account")};
    // Every round must end with no dialog open: the menu entries are disabled above an open one,
    // and host().top() has to be the dialog of this round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.trigger();
        auto* dialog = qobject_cast<SettingsDialog*>(host().top());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->currentTab(), c.tab);
        ASSERT_EQ(dialog->tabBar()->count(), 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(dialog->tabBar()->tabText(i), labels[i]);
        // The pages stand in the order of the SettingsTab values, because the loop below compares
        // the index with int(c.tab). For the MCP tab that value is 2, so pages[2] must be visible
        // and the other three hidden. A new tab needs its place in the enum, in `labels` and here.
        QWidget* pages[] = {dialog->appearance(), dialog->security(), dialog->mcp(), dialog->account()};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(pages[i]->isVisible(), i == int(c.tab)) << i;
        EXPECT_EQ(dialog->size(), QSize(760, 620));
        click(dialog->findChild<QPushButton*>(QStringLiteral("DoneButton")));
        // Closing is waited for, since the card may still be counted right after the click on
        // Done.
        EXPECT_TRUE(waitUntil([&] { return host().openCount() == 0; }));
    }

    // Above an open dialog the menus do nothing: the dialog owns the window until it is answered.
    world.controller.screens.settings(SettingsTab::mcp);
    // The dialog is opened on the MCP tab on purpose: the menu entry tried next would lead to
    // Appearance, so a dialog that was replaced or switched would show in the last check.
    ASSERT_EQ(host().openCount(), 1);
    titleBar.findChild<QMenu*>(QStringLiteral("FileMenu"))->aboutToShow();
    QAction* settingsEntry = titleBar.action(QStringLiteral("action.settings"));
    EXPECT_FALSE(settingsEntry->isEnabled());
    // QAction ignores trigger() while it is disabled, so neither the count nor the tab may change.
    settingsEntry->trigger();
    EXPECT_EQ(host().openCount(), 1);
    EXPECT_EQ(qobject_cast<SettingsDialog*>(host().top())->currentTab(), SettingsTab::mcp);
    // The tabs are reachable from the keyboard, and Escape closes the dialog.
    QTabBar* tabs = qobject_cast<SettingsDialog*>(host().top())->tabBar();
    tabs->setFocus();
    // One step right from MCP, which is third, lands on Account, which is fourth.
    QTest::keyClick(tabs, Qt::Key_Right);
    EXPECT_EQ(qobject_cast<SettingsDialog*>(host().top())->currentTab(), SettingsTab::account);
    // The key goes to the tab bar, not to the dialog, so this also checks that Escape reaches the
    // dialog from a focused child.
    QTest::keyClick(tabs, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return host().openCount() == 0; }));
}

// Clicks theme segments and follows the change through the store, the file, the selector and the
// pixels of the dialog. The application is booted, so the store to look at is `fresh`.
TEST_F(SettingsTest, ThemeSelectorSwitchesTheWindowAtOnce) {
    boot();
    world.controller.screens.settings(SettingsTab::appearance); // the dialog on the application's store
    auto* dialog = qobject_cast<SettingsDialog*>(host().top());
    ASSERT_NE(dialog, nullptr);
    const QList<QAbstractButton*> segments = dialog->appearance()->themeSelector()->segments();
    ASSERT_EQ(segments.size(), 3);
    // The point lies 12 pixels from the left and bottom edges. With a height of 620 that is (12,
    // 608).
    const QPoint inside(12, dialog->height() - 12); // the dialog's own background, by the Done button
    // Dark comes first and light second, so the second click is a real change whatever theme the
    // test started with, and the test leaves the loop in light, ready for the outside change to
    // dark below.
    const struct {
        int segment;
        ThemeMode mode;
        const char* saved;
        bool dark;
    } cases[] = {{2, ThemeMode::dark, "dark", true}, {1, ThemeMode::light, "light", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        click(segments[c.segment]);
        ASSERT_TRUE(waitUntil([&] { return Theme::instance().current().isDark() == c.dark; }));
        EXPECT_EQ(fresh->settings.themeMode, c.mode);
        EXPECT_TRUE(saved("themeMode", QLatin1String(c.saved)));
        EXPECT_EQ(dialog->appearance()->themeSelector()->current(), c.segment);
        // Theme::panel() is asked after the switch and so gives the colour of the new theme. The
        // comparison fails if the dialog kept its old background.
        EXPECT_EQ(pixelOf(dialog, inside), Theme::panel());
    }
    // A change made elsewhere (another window's store write, a phone) shows in the selector.
    await(fresh->updateSettings([](AppSettings& s) { s.themeMode = ThemeMode::dark; }));
    // The selector stood on segment 1 after the loop, and nobody clicked it since. Segment 2 can
    // therefore only come from the store's notice.
    EXPECT_TRUE(waitUntil([&] { return dialog->appearance()->themeSelector()->current() == 2; }));
    EXPECT_EQ(fresh->settings.themeMode, ThemeMode::dark);
}

// The session, the view and the dialog all use `world.store`, and that is the only link between
// them: a font committed in the dialog has to reach the terminal through the store.
TEST_F(SettingsTest, FontsApplyToAnOpenTerminal) {
    TerminalSession session(world.store.hosts[0].id, world.pool, world.store);
    TerminalView view(session, world.store);
    view.resize(600, 400);
    view.show();
    // Taken before any change, as the base for the comparison of heights after the size slider has
    // moved.
    const QSize cellsBefore = view.cellSize();
    SettingsDialog* dialog = open(SettingsTab::appearance);
    ASSERT_NE(dialog, nullptr);
    AppearanceTab* tab = dialog->appearance();

    struct Case {
        const char* name;
        FontField* field;
        QString typed;
        bool viaCheckMark;
        const char* key;
        // A pointer to member lets one loop read either font setting from the store, while `key`
        // names the same setting in settings.json.
        QString AppSettings::*setting;
        QString stored;
    };
    // The typed names carry blanks at the ends and `stored` has them trimmed: "  Fira Code  " must
    // become "Fira Code". Both ways to commit are covered, and the terminal font is set twice so
    // that its second change starts from a name already committed.
    const Case cases[] = {
        {"terminal font, Enter", tab->terminalFont(), QStringLiteral("  Fira Code  "), false, "terminalFont",
         &AppSettings::terminalFont, QStringLiteral("Fira Code")},
        {"interface font, check mark", tab->uiFont(), QStringLiteral("\tDejaVu Sans "), true, "uiFont",
         &AppSettings::uiFont, QStringLiteral("DejaVu Sans")},
        {"terminal font, check mark", tab->terminalFont(), QStringLiteral(" DejaVu Sans Mono"), true,
         "terminalFont", &AppSettings::terminalFont, QStringLiteral("DejaVu Sans Mono")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QLineEdit* field = c.field->field();
        // With everything selected, the typing replaces the old name instead of being added to it.
        field->selectAll();
        QTest::keyClicks(field, c.typed);
        if (c.viaCheckMark)
            c.field->applyAction()->trigger();
        else
            QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return world.store.settings.*c.setting == c.stored; }));
        EXPECT_TRUE(saved(c.key, c.stored));
        // The field itself must show the trimmed name too, not the text as it was typed.
        EXPECT_EQ(field->text(), c.stored);
        // The interface font has no effect on the terminal, so view and preview are compared for
        // the terminal font only. QFont::family() gives the name that was asked for, not the font
        // the system picked in its place, so the comparison is one of names.
        if (c.setting == &AppSettings::terminalFont) {
            // The open terminal and the preview take the new family at once.
            EXPECT_TRUE(waitUntil([&] { return view.terminalFont().family() == c.stored; }));
            EXPECT_EQ(tab->preview()->font().family(), c.stored);
        }
    }

    // The size slider stores every step; the open terminal's cells and the preview follow.
    QSlider* slider = tab->fontSize();
    EXPECT_EQ(slider->minimum(), 9);
    EXPECT_EQ(slider->maximum(), 28);
    EXPECT_EQ(slider->value(), 14);
    slider->setFocus();
    // The spy is created after the font cases and counts the notices of the store from here on, to
    // show that the steps are not merged into one save.
    QSignalSpy saves(&world.store, &AppStore::changed);
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(slider, Qt::Key_Right);
    // Six steps of one pixel from 14 make 20. The value in memory is checked without waiting; the
    // notices and the file come later and are waited for.
    EXPECT_EQ(world.store.settings.terminalFontSize, 20);
    // Six saves one after another; the disk may be slow under load.
    EXPECT_TRUE(waitUntil([&] { return saves.count() >= 6; }, 15000))
        << "every step is stored: " << saves.count();
    // (A notice of the font saves above may still arrive in the spy: at least the six steps.)
    EXPECT_EQ(tab->fontSizeLabel()->text(), QStringLiteral("20 px"));
    EXPECT_EQ(tab->preview()->font().pixelSize(), 20);
    EXPECT_EQ(view.terminalFont().pixelSize(), 20);
    // Only growth is checked, because the exact cell height depends on the metrics of the fonts
    // installed on the machine.
    EXPECT_GT(view.cellSize().height(), cellsBefore.height());
    EXPECT_TRUE(saved("terminalFontSize", 20.0));

    // Typing that is not committed yet survives a save made elsewhere; a committed name follows the store.
    QLineEdit* uiField = tab->uiFont()->field();
    uiField->selectAll();
    QTest::keyClicks(uiField, QStringLiteral("Half typed"));
    // The outside change touches the terminal font while the interface font field holds
    // uncommitted text. The notice refreshes the tab as a whole, and the refresh has to skip the
    // field being edited.
    world.store.settings.terminalFont = QStringLiteral("Elsewhere Mono");
    world.saveStore();
    EXPECT_EQ(uiField->text(), QStringLiteral("Half typed"));
    EXPECT_EQ(tab->terminalFont()->field()->text(), QStringLiteral("Elsewhere Mono"));
}

// A session takes its scrollback limit when it is created. One session is therefore made before
// the change and one after it, and both get the same output.
TEST_F(SettingsTest, ScrollbackAppliesToTerminalsOpenedAfterwards) {
    TerminalSession before(world.store.hosts[0].id, world.pool, world.store);
    SettingsDialog* dialog = open(SettingsTab::appearance);
    ASSERT_NE(dialog, nullptr);
    QComboBox* choice = dialog->appearance()->scrollback();
    ASSERT_EQ(choice->count(), 5);
    const QStringList shown = {choice->itemText(0), choice->itemText(1), choice->itemText(2),
                               choice->itemText(3), choice->itemText(4)};
    EXPECT_EQ(shown, QStringList({QStringLiteral("1000"), QStringLiteral("5000"), QStringLiteral("10000"),
                                  QStringLiteral("50000"), QStringLiteral("100000")}));
    EXPECT_EQ(choice->currentText(), QStringLiteral("10000"));

    choice->setFocus();
    // Home moves to the first entry, which is 1000; the choice stood on 10000 before.
    QTest::keyClick(choice, Qt::Key_Home);
    EXPECT_EQ(world.store.settings.scrollbackLines, 1000);
    EXPECT_TRUE(saved("scrollbackLines", 1000));
    // 1500 lines of output into a terminal opened before the change and one opened after it.
    TerminalSession after(world.store.hosts[0].id, world.pool, world.store);
    QByteArray output;
    // 1500 lines lie between the two limits. The new session is cut at exactly 1000. The old one,
    // with room for 10000, keeps all lines that have scrolled off its screen, which is more than
    // 1000 as long as the screen has fewer than about 500 rows.
    for (int i = 0; i < 1500; ++i)
        output += "line " + QByteArray::number(i) + "\r\n";
    // The bytes are handed straight to the sessions, so the test needs no connection to a host.
    before.receiveOutput(output);
    after.receiveOutput(output);
    EXPECT_EQ(after.scrollbackLines(), 1000);
    EXPECT_GT(before.scrollbackLines(), 1000) << "an open terminal keeps its scrollback";

    // A value from settings.json outside the choices is shown as it is, in its place.
    world.store.settings.scrollbackLines = 2000;
    world.saveStore();
    EXPECT_EQ(choice->count(), 6);
    EXPECT_EQ(choice->currentText(), QStringLiteral("2000"));
    EXPECT_EQ(choice->currentIndex(), 1);
}

// Uses its own copy of the services, because openUrl has to be replaced before openSettings
// receives them. The replacement records the address and reports success.
TEST_F(SettingsTest, SessionSwitchesAndTheLogsFolder) {
    QList<QUrl> opened;
    SettingsServices s = services();
    s.desktop.openUrl = [&opened](const QUrl& url) {
        opened.append(url);
        return true;
    };
    openSettings(host(), s, SettingsTab::appearance);
    auto* dialog = qobject_cast<SettingsDialog*>(host().top());
    ASSERT_NE(dialog, nullptr);
    AppearanceTab* tab = dialog->appearance();
    const struct {
        SwitchRow* row;
        const char* key;
        bool AppSettings::*field;
        const char* title;
    } rows[] = {
        {tab->autoReconnect(), "autoReconnect", &AppSettings::autoReconnect, "Reconnect automatically"},
        {tab->sessionLogs(), "sessionLogs", &AppSettings::sessionLogs, "Session logs"},
        {tab->restoreTabs(), "restoreTabs", &AppSettings::restoreTabs, "Restore tabs at start"}};
    // All three settings start as off, so one click turns each on. The store is checked at once,
    // while the file and the shown state of the row are waited for.
    for (const auto& r : rows) {
        EXPECT_EQ(r.row->title(), QString::fromLatin1(r.title));
        EXPECT_FALSE(r.row->value()) << r.key << " is off by default";
        click(r.row->toggle());
        EXPECT_TRUE(world.store.settings.*r.field) << r.key;
        EXPECT_TRUE(saved(r.key, true)) << r.key;
        EXPECT_TRUE(waitUntil([&] { return r.row->value(); })) << r.key;
    }

    click(tab->openLogsButton());
    const QString folder = QDir(world.data.path()).filePath(QStringLiteral("logs"));
    // The folder check further down reads the disk, so the order inside the button's action
    // counts: the folder must exist by the time its address is passed on.
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(folder));
    EXPECT_TRUE(QFileInfo(folder).isDir()) << "made before it is shown";
    // In Qt's permission flags 0x0070 stands for the group and 0x0007 for others, so the mask
    // picks out both. A folder open to its owner alone gives 0x7700 & 0x0077 = 0, while one
    // readable by others too would leave 0x0004 or more.
    EXPECT_EQ(QFile::permissions(folder) & 0x0077, 0);
}

// Takes one server through start, a client's greeting, token rotation and stop, and compares the
// tab with the server, settings.json and mcp.json at each stage. The stages build on each other,
// so their order matters.
TEST_F(SettingsTest, McpSwitchStartsAndStopsTheServer) {
    SettingsDialog* dialog = open(SettingsTab::mcp);
    ASSERT_NE(dialog, nullptr);
    McpTab* tab = dialog->mcp();
    SwitchRow* row = tab->serverSwitch();
    const QString note =
        QStringLiteral("Only hosts with \"Allow AI access\" are exposed. Listens on localhost only.");
    EXPECT_EQ(row->title(), QStringLiteral("Stopped"));
    EXPECT_EQ(row->subtitle(), note);
    EXPECT_FALSE(row->value());
    EXPECT_FALSE(tab->rotateButton()->isVisible());
    McpClientCard* http = tab->clientsSection()->card(QStringLiteral("Other apps (HTTP)"));
    ASSERT_NE(http, nullptr);
    EXPECT_FALSE(http->findChild<QPushButton*>(QStringLiteral("ConfigToggle"))->isVisible());

    // Start, rotation and stop all finish later than the click, and each reports with this one
    // signal. QSignalSpy::wait() waits for a further signal, so one spy serves all three.
    QSignalSpy ended(tab, &McpTab::serverActionEnded);
    click(row->toggle());
    ASSERT_TRUE(ended.wait(5000));
    ASSERT_TRUE(world.mcp.isRunning());
    EXPECT_TRUE(row->value());
    // The title must carry the port from the settings, which SetUp chose, so it cannot be a fixed
    // text.
    EXPECT_EQ(row->title(), QStringLiteral("Running on http://127.0.0.1:") +
                                QString::number(world.store.settings.mcpPort) + QStringLiteral("/mcp"));
    EXPECT_TRUE(saved("mcpEnabled", true));
    EXPECT_EQ(discoveryFile().value(QStringLiteral("url")).toString(), world.mcp.url());
    EXPECT_TRUE(tab->rotateButton()->isVisible());
    EXPECT_FALSE(tab->clientsLine()->isVisible()) << "no client has said who it is yet";
    EXPECT_TRUE(http->findChild<QPushButton*>(QStringLiteral("ConfigToggle"))->isVisible());

    // A client that introduces itself is listed.
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(world.mcp.url()));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        // The request carries the server's current token, and the name inside clientInfo is what
        // the tab has to list afterwards.
        request.setRawHeader("Authorization", "Bearer " + world.mcp.token().toUtf8());
        QNetworkReply* reply = network.post(
            request, QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":)"
                                R"({"name":"Claude Desktop"}}})"));
        // Waiting here also runs the event loop, without which the reply would never finish.
        ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        EXPECT_EQ(reply->error(), QNetworkReply::NoError);
        reply->deleteLater();
    }
    EXPECT_TRUE(tab->clientsLine()->isVisible());
    EXPECT_EQ(tab->clientsLine()->text(), QStringLiteral("Connected clients: Claude Desktop"));

    // Rotating the token: mcp.json and the HTTP config follow.
    const QString oldToken = discoveryFile().value(QStringLiteral("token")).toString();
    ASSERT_FALSE(oldToken.isEmpty());
    click(tab->rotateButton());
    ASSERT_TRUE(ended.wait(5000));
    const QString newToken = discoveryFile().value(QStringLiteral("token")).toString();
    EXPECT_NE(newToken, oldToken);
    EXPECT_EQ(newToken, world.mcp.token());
    click(http->findChild<QPushButton*>(QStringLiteral("ConfigToggle")));
    auto* config = http->findChild<QLabel*>(QStringLiteral("ConfigText"));
    ASSERT_NE(config, nullptr);
    EXPECT_TRUE(config->text().contains(newToken));
    // Checking for the new token alone would miss a text that still showed the old one beside it.
    EXPECT_FALSE(config->text().contains(oldToken));

    click(row->toggle());
    ASSERT_TRUE(ended.wait(5000));
    EXPECT_FALSE(world.mcp.isRunning());
    EXPECT_FALSE(row->value());
    EXPECT_EQ(row->title(), QStringLiteral("Stopped"));
    // Switching off by hand clears the stored wish as well, unlike a failed start, which keeps it.
    EXPECT_FALSE(world.store.settings.mcpEnabled);
    EXPECT_TRUE(saved("mcpEnabled", false));
    EXPECT_FALSE(tab->rotateButton()->isVisible());
    EXPECT_FALSE(tab->clientsLine()->isVisible());

    // Auto-approval of read-only tools.
    ASSERT_TRUE(tab->autoApprove()->value());
    click(tab->autoApprove()->toggle());
    EXPECT_FALSE(world.store.settings.mcpAutoApproveReads);
    EXPECT_FALSE(tab->autoApprove()->value());
    EXPECT_TRUE(saved("mcpAutoApproveReads", false));
}

// Keeps apart what the user asked for (`mcpEnabled` in the store) and what is the case (the state
// of the row). After a failed start the first is true and the second false.
TEST_F(SettingsTest, PortInUseLeavesTheSwitchOffWithTheErrorAndTheWishStored) {
    QTcpServer occupier;
    // Without a port argument the system picks a free one. The occupier holds it while the
    // settings name the same port, so the server's start has to fail.
    ASSERT_TRUE(occupier.listen(QHostAddress::LocalHost));
    world.store.settings.mcpPort = occupier.serverPort();
    world.saveStore();
    SettingsDialog* dialog = open(SettingsTab::mcp);
    ASSERT_NE(dialog, nullptr);
    SwitchRow* row = dialog->mcp()->serverSwitch();
    QSignalSpy ended(dialog->mcp(), &McpTab::serverActionEnded);
    click(row->toggle());
    ASSERT_TRUE(ended.wait(5000));
    EXPECT_FALSE(world.mcp.isRunning());
    EXPECT_FALSE(row->value());
    EXPECT_EQ(row->title(), QStringLiteral("Stopped"));
    // Fatal, because the lines below dereference the optional.
    ASSERT_TRUE(world.mcp.lastError().has_value());
    EXPECT_FALSE(world.mcp.lastError()->isEmpty());
    EXPECT_EQ(row->subtitle(), *world.mcp.lastError());
    EXPECT_TRUE(world.store.settings.mcpEnabled);
    EXPECT_TRUE(saved("mcpEnabled", true)) << "the next start tries again";

    // Once the port is free, the switch starts it and the error goes.
    occupier.close();
    // The stored wish is already true at this point. The click must still mean "start", so the
    // switch has to act on the state it shows and not flip the stored value.
    click(row->toggle());
    ASSERT_TRUE(ended.wait(5000));
    EXPECT_TRUE(world.mcp.isRunning());
    EXPECT_TRUE(row->value());
    EXPECT_FALSE(world.mcp.lastError().has_value());
    EXPECT_TRUE(row->subtitle().startsWith(QStringLiteral("Only hosts")));
}

namespace {

// One step of a PIN flow: the prompt title expected and the answer typed (none: the prompt is cancelled).
struct Answer {
    QString title;
    std::optional<QString> text;
};

// One row of the PIN table. An empty optional for `pinBefore` or `pinAfter` means that no PIN is
// set. `answers` lists exactly the prompts that may appear: a missing one times out, and one too
// many is found on top of the dialog at the end.
struct PinCase {
    QString name;
    std::optional<QString> pinBefore;
    bool remove; // "Remove PIN" rather than "Set PIN" / "Change PIN"
    std::vector<Answer> answers;
    QString notice; // empty: none
    std::optional<QString> pinAfter;
};

} // namespace

TEST_F(SettingsTest, PinFlows) {
    const QString current = QStringLiteral("Current PIN");
    const QString chosen = QStringLiteral("New PIN (4-8 digits)");
    const QString confirm = QStringLiteral("Confirm PIN");
    const QString old = QStringLiteral("1357");
    const std::optional<QString> none;
    // A cancelled prompt counts as an unusable answer and gives the notice of that step: "Wrong
    // PIN" for the current PIN, the length rule for a new one, "PINs do not match" for the
    // confirmation. In each failing row `pinAfter` equals `pinBefore`. Removing a PIN successfully
    // gives no notice.
    const PinCase cases[] = {
        {u"set a first PIN"_s,
         none,
         false,
         {{chosen, u"2468"_s}, {confirm, u"2468"_s}},
         u"PIN set"_s,
         u"2468"_s},
        {u"first PIN too short"_s, none, false, {{chosen, u"123"_s}}, u"PIN must be 4-8 digits"_s, none},
        {u"first PIN cancelled"_s, none, false, {{chosen, none}}, u"PIN must be 4-8 digits"_s, none},
        {u"confirmation cancelled"_s,
         none,
         false,
         {{chosen, u"2468"_s}, {confirm, none}},
         u"PINs do not match"_s,
         none},
        {u"change with a wrong current PIN never asks for the new one"_s,
         old,
         false,
         {{current, u"0000"_s}},
         u"Wrong PIN"_s,
         old},
        {u"change, current PIN cancelled"_s, old, false, {{current, none}}, u"Wrong PIN"_s, old},
        {u"change to a PIN with a letter"_s,
         old,
         false,
         {{current, old}, {chosen, u"12a4"_s}},
         u"PIN must be 4-8 digits"_s,
         old},
        {u"change, confirmation differs"_s,
         old,
         false,
         {{current, old}, {chosen, u"2468"_s}, {confirm, u"2469"_s}},
         u"PINs do not match"_s,
         old},
        {u"change to eight digits"_s,
         old,
         false,
         {{current, old}, {chosen, u"87654321"_s}, {confirm, u"87654321"_s}},
         u"PIN set"_s,
         u"87654321"_s},
        {u"remove with a wrong PIN"_s, old, true, {{current, u"9999"_s}}, u"Wrong PIN"_s, old},
        {u"remove"_s, old, true, {{current, old}}, u""_s, none},
    };
    for (const PinCase& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Each row sets its own starting state, since the row before leaves its PIN behind. This
        // happens before the dialog opens, so that the tab reads the right state.
        if (c.pinBefore)
            await(world.pin.set(*c.pinBefore));
        else
            await(world.pin.clear());
        // A marker notice. If it is still there at the end, the flow showed nothing, and a text
        // left by the previous row cannot pass for a new one.
        host().showNotice(QStringLiteral("-"));
        SettingsDialog* dialog = open(SettingsTab::security);
        ASSERT_NE(dialog, nullptr);
        SecurityTab* tab = dialog->security();
        // pinSet() stays empty until the tab has learned whether a PIN exists. The button texts
        // mean nothing before that.
        ASSERT_TRUE(waitUntil([&] { return tab->pinSet().has_value(); }));
        EXPECT_EQ(tab->setPinButton()->text(),
                  c.pinBefore ? QStringLiteral("Change PIN") : QStringLiteral("Set PIN"));
        EXPECT_EQ(tab->removePinButton()->isVisible(), c.pinBefore.has_value());

        QSignalSpy ended(tab, &SecurityTab::pinFlowEnded);
        click(c.remove ? tab->removePinButton() : tab->setPinButton());
        for (const Answer& answer : c.answers) {
            QLineEdit* field = nullptr;
            // The prompt opens above the settings dialog some time after the click, so the top
            // card is polled until it holds a prompt field.
            ASSERT_TRUE(waitUntil([&] {
                field = host().top() ? host().top()->findChild<QLineEdit*>(QStringLiteral("PromptField"))
                                     : nullptr;
                return field != nullptr;
            })) << answer.title.toStdString();
            OverlayCard* prompt = host().top();
            EXPECT_EQ(prompt->findChild<QLabel*>(QStringLiteral("DialogTitle"))->text(), answer.title);
            EXPECT_EQ(field->echoMode(), QLineEdit::Password);
            if (answer.text) {
                QTest::keyClicks(field, *answer.text);
                QTest::keyClick(field, Qt::Key_Return);
            } else {
                QTest::keyClick(field, Qt::Key_Escape);
            }
            // The answered card must be gone before the next round, which would otherwise find the
            // old field again and type into it. The pointer is only compared here, not followed.
            ASSERT_TRUE(waitUntil([&] { return host().top() != prompt; }));
        }
        // The flow may have ended while the loop above was waiting, and wait() would not count a
        // signal that has already arrived. Hence the look at the count first.
        ASSERT_TRUE(ended.count() > 0 || ended.wait(10000));
        EXPECT_EQ(host().top(), dialog) << "no further prompt";
        EXPECT_EQ(host().noticeText(), c.notice.isEmpty() ? QStringLiteral("-") : c.notice);
        // Asks the PIN object itself, so that a tab which merely shows the right thing is not
        // enough. After a refused change the old PIN must still verify.
        EXPECT_EQ(await(world.pin.isSet()), c.pinAfter.has_value());
        if (c.pinAfter) {
            EXPECT_TRUE(await(world.pin.verify(*c.pinAfter)));
        }
        // pinSet() is an optional, and an empty one equals neither true nor false, so this also
        // fails if the tab has lost its answer.
        EXPECT_EQ(tab->pinSet(), c.pinAfter.has_value());
        EXPECT_EQ(tab->setPinButton()->text(),
                  c.pinAfter ? QStringLiteral("Change PIN") : QStringLiteral("Set PIN"));
        EXPECT_EQ(tab->removePinButton()->isVisible(), c.pinAfter.has_value());
        dialog->finish(std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return host().openCount() == 0; }));
    }
}

// Sets a PIN through the dialog, then starts the application on the same keychain and expects the
// lock screen, which the same PIN must open.
TEST_F(SettingsTest, PinSetInTheDialogLocksTheNextStart) {
    SettingsDialog* dialog = open(SettingsTab::security);
    ASSERT_NE(dialog, nullptr);
    SecurityTab* tab = dialog->security();
    ASSERT_TRUE(waitUntil([&] { return tab->pinSet().has_value(); }));
    QSignalSpy ended(tab, &SecurityTab::pinFlowEnded);
    click(tab->setPinButton());
    // Two prompts follow each other, the new PIN and its confirmation, and both get the same four
    // digits.
    for (int i = 0; i < 2; ++i) {
        QLineEdit* field = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            field =
                host().top() ? host().top()->findChild<QLineEdit*>(QStringLiteral("PromptField")) : nullptr;
            return field != nullptr;
        }));
        OverlayCard* prompt = host().top();
        QTest::keyClicks(field, QStringLiteral("4321"));
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return host().top() != prompt; }));
    }
    ASSERT_TRUE(ended.count() > 0 || ended.wait(10000));
    dialog->finish(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return host().openCount() == 0; }));

    // A new process: a fresh PIN object reads the keychain entry.
    AppPin nextPin(world.keychain);
    // Built by hand instead of with boot(), which would pass on `world.pin` and so could not show
    // that the PIN was read back from the keychain.
    fresh = std::make_unique<AppStore>(world.keychain, world.data.path());
    app =
        std::make_unique<BrisklaneApp>(world.frame, AppServices{*fresh, nextPin, world.workspace,
                                                                world.forwards, world.mcp, world.controller});
    await(app->start());
    EXPECT_EQ(app->state(), BrisklaneApp::State::locked);
    LockScreen* lock = app->lockScreen();
    ASSERT_NE(lock, nullptr);
    QTest::keyClicks(lock->field(), QStringLiteral("4321"));
    QTest::keyClick(lock->field(), Qt::Key_Return);
    // Checking the PIN takes a while after Return, so the change from locked to running is waited
    // for.
    EXPECT_TRUE(waitUntil([&] { return app->state() == BrisklaneApp::State::running; }));
}

// The expected lines are put together from the folders of the test world: the vault and the crash
// log lie in the data folder, the audit log in the config folder. Native separators are used
// because the tab shows paths in the style of the platform.
TEST_F(SettingsTest, StorageLinesCrashLogAndCrashReports) {
    const QString vault =
        QStringLiteral("Vault (AES-256-GCM, key in OS keychain): ") +
        QDir::toNativeSeparators(QDir(world.data.path()).filePath(QStringLiteral("vault.bin")));
    const QString audit =
        QStringLiteral("AI/MCP audit log: ") +
        QDir::toNativeSeparators(QDir(world.config.path()).filePath(QStringLiteral("audit.jsonl")));
    CrashLog::Options options;
    options.installHooks = false;
    CrashLog log(options);
    // The dialog is opened once without a crash log and once with one. `crashLog` is assigned
    // before open() since services() reads it there.
    for (const bool setUp : {false, true}) {
        SCOPED_TRACE(setUp ? "crash log set up" : "no crash log");
        if (setUp) {
            log.init(world.data.path(), [] { return false; });
            crashLog = &log;
        }
        SettingsDialog* dialog = open(SettingsTab::security);
        ASSERT_NE(dialog, nullptr);
        SecurityTab* tab = dialog->security();
        EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("VaultLine"))->text(), vault);
        EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("AuditLine"))->text(), audit);
        EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("KeyNote"))->text(),
                  world.keychain.protectionNote());
        // A fixed text, which has to be changed here together with the program's version.
        EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("VersionLine"))->text(),
                  QStringLiteral("Version 1.1.0"));
        // Without a crash log the line has to be hidden, not shown with an empty path.
        EXPECT_EQ(tab->crashLogLine()->isVisible(), setUp);
        if (setUp) {
            EXPECT_EQ(tab->crashLogLine()->text(),
                      QStringLiteral("Crash log: ") +
                          QDir::toNativeSeparators(
                              QDir(world.data.path()).filePath(QStringLiteral("logs/crash.log"))));
        }
        dialog->finish(std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return host().openCount() == 0; }));
    }

    SettingsDialog* dialog = open(SettingsTab::security);
    ASSERT_NE(dialog, nullptr);
    SwitchRow* reports = dialog->security()->crashReports();
    EXPECT_EQ(reports->title(), QStringLiteral("Send crash reports"));
    EXPECT_FALSE(reports->value());
    // The switch starts off, so the first click turns it on and the second off again, and both
    // values must reach the file.
    for (const bool on : {true, false}) {
        click(reports->toggle());
        EXPECT_EQ(world.store.settings.sendCrashReports, on);
        EXPECT_EQ(reports->value(), on);
        EXPECT_TRUE(saved("sendCrashReports", on));
    }
}

// Signs in against a local account server and watches the tab change over and back. The tab gets
// its sign-in action and its account card from hooks in the controller, which are installed only
// while the dialog is already open.
TEST_F(SettingsTest, AccountTabFollowsTheSignedInState) {
    AccountServer server;
    server.users.push_back({{"id", "u1"},
                            {"email", "ann@example.com"},
                            {"password", "pw one"},
                            {"name", "Ann Lee"},
                            {"avatar", ""},
                            {"collectionId", "_pb_users_auth_"}});
    AuthService::Options options;
    options.base = server.base();
    AuthService service(world.store, options);
    // Must come before open(), because services() copies the pointer into the dialog's services.
    auth = &service;

    SettingsDialog* dialog = open(SettingsTab::account);
    ASSERT_NE(dialog, nullptr);
    AccountTab* tab = dialog->account();
    EXPECT_FALSE(tab->showsSignedIn());
    EXPECT_TRUE(tab->signInButton()->isVisible());
    EXPECT_EQ(tab->signInButton()->text(), QStringLiteral("Sign in or create account"));
    EXPECT_FALSE(tab->signInButton()->isEnabled()) << "no sign-in dialog yet";
    EXPECT_FALSE(tab->signOutButton()->isVisible());

    // The account screens install their entry points; the tab follows the controller.
    int signIns = 0;
    world.controller.screens.signIn = [&signIns] { ++signIns; };
    world.controller.screens.accountCard = [&service](QWidget* parent) {
        auto* card = new QLabel(service.displayName(), parent);
        card->setObjectName(QStringLiteral("TestAccountCard"));
        return card;
    };
    // Assigning a hook sends no signal. Selecting the section that is already current makes the
    // controller report a change, and the tab then looks at the hooks again.
    world.controller.select(world.controller.section()); // any change of the controller
    ASSERT_TRUE(tab->signInButton()->isEnabled());
    click(tab->signInButton());
    EXPECT_EQ(signIns, 1);

    // The result is an optional error, so an empty one means that the sign-in succeeded.
    ASSERT_EQ(await(service.signInWithPassword(QStringLiteral("ann@example.com"), QStringLiteral("pw one"))),
              std::nullopt);
    EXPECT_TRUE(tab->showsSignedIn());
    auto* card = tab->findChild<QLabel*>(QStringLiteral("TestAccountCard"));
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible());
    // The text comes from the "name" field of the account record, not from the email used to sign
    // in.
    EXPECT_EQ(card->text(), QStringLiteral("Ann Lee"));
    EXPECT_FALSE(tab->signInButton()->isVisible());
    click(tab->signOutButton());
    EXPECT_FALSE(service.signedIn());
    EXPECT_FALSE(tab->showsSignedIn());
    // The card must be removed after signing out, not merely hidden: findChild would still find a
    // hidden one, with the name of the old account in it.
    EXPECT_EQ(tab->findChild<QLabel*>(QStringLiteral("TestAccountCard")), nullptr);
    EXPECT_TRUE(tab->signInButton()->isVisible());
    // The hooks refer to `signIns` and `service`, which end with this test body, while the
    // controller belongs to the fixture and lives longer. They are cleared so that nothing can
    // call them during teardown.
    world.controller.screens.signIn = nullptr;
    world.controller.screens.accountCard = nullptr;
}
