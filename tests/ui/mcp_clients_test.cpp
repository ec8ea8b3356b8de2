// The MCP client section: what each card offers and what each action leaves behind (files written and
// merged, links handed to the desktop, the install bundle, the copied command), with the desktop replaced by
// a recorder and the home folder pointed at a temporary one.
#include "app/brisklane_app.h"
#include "mcp/mcp_clients.h"
#include "settings/mcp_client_card.h"
#include "settings/mcp_clients_section.h"
#include "settings/settings_dialog.h"
#include "shell/home_shell.h"
#include "shell/overlay_host.h"
#include "shell/status_bar.h"
#include "support/test_support.h"
#include "ui_world.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// Shared ground for the section's tests: a temporary home, a bridge file in it, and fields that
// both record what the desktop was asked for and decide how it answers. A test sets `opens`,
// `folder` or `bundlePath`, presses a button on a card, and then looks at the notice, the recorded
// calls and the files on disk.
class McpClientsTest : public ::testing::Test {
public:
    // HOME must point at the temporary folder before anything asks for a config path, otherwise
    // the tests would edit the real user's files. USERPROFILE is removed so that it cannot lead
    // back to the real profile.
    void SetUp() override {
        savedHome = qgetenv("HOME");
        savedProfile = qgetenv("USERPROFILE");
        qputenv("HOME", home.path().toUtf8());
        qunsetenv("USERPROFILE");
        bridge = home.filePath(QStringLiteral("brisklane-mcp"));
        // Fifty copies of a 22 byte script give a file of 1100 bytes, so the bundle tests have
        // real content to pack.
        writeFile(bridge, QByteArray("#!/bin/sh\necho bridge\n").repeated(50));
        world.showFrame();
    }
    void TearDown() override {
        qputenv("HOME", savedHome);
        // A variable that was unset or empty before is left unset, as putting back an empty value
        // could create one that was not there.
        if (!savedProfile.isEmpty())
            qputenv("USERPROFILE", savedProfile);
    }

    // Builds the desktop callbacks from the fixture's fields. They capture `this` and read the
    // fields when called, so a test can change `opens`, `folder` or `bundlePath` between two
    // presses without opening the dialog again. An empty `folder` acts as a cancelled picker.
    // `tempDir` is the exception: it is set once, here.
    McpClientsSection::Desktop desktop() {
        McpClientsSection::Desktop d;
        d.openUrl = [this](const QUrl& url) {
            opened.append(url);
            return opens;
        };
        d.pickFolder = [this](QWidget*, const QString& title) {
            folderTitles.append(title);
            return folder;
        };
        d.pickBundlePath = [this](QWidget*) { return bundlePath; };
        d.tempDir = temp.path();
        return d;
    }
    // Opens the settings on the MCP tab with the given bridge path, which need not exist. The path
    // and the desktop callbacks are set on the services before openSettings() receives them. The
    // call returns once the section is visible, so buttons can be pressed right away.
    void open(const QString& bridgePath) {
        SettingsServices services{world.store, world.pin, world.mcp, world.controller,
                                  [this] { return world.config.path(); }};
        services.bridgePath = bridgePath;
        services.desktop = desktop();
        openSettings(host(), services, SettingsTab::mcp);
        ASSERT_NE(section(), nullptr);
        ASSERT_TRUE(waitUntil([&] { return section()->isVisible(); }));
    }
    OverlayHost& host() { return world.frame.overlay(); }
    // Looks the section up in the topmost dialog on every call and keeps no pointer, because a
    // dialog can be closed and opened again within one test. The result is null when no dialog is
    // open or the top one has no such section.
    McpClientsSection* section() {
        return host().top() ? host().top()->findChild<McpClientsSection*>() : nullptr;
    }
    // Finds a button by its exact visible text within one card. The card narrows the search, since
    // labels such as "Copy command" only have meaning there. Null means that either the card or
    // the label was not found.
    QPushButton* button(const QString& cardTitle, const QString& label) {
        McpClientCard* c = section()->card(cardTitle);
        if (!c)
            return nullptr;
        for (QPushButton* b : c->findChildren<QPushButton*>()) {
            if (b->text() == label)
                return b;
        }
        return nullptr;
    }
    // Checks that the button is enabled before clicking, because Qt drops clicks on a disabled
    // widget and the test would then fail later with a less clear message. The ASSERT macros need
    // a void function, and a failing one leaves only this helper.
    void press(const QString& cardTitle, const QString& label) {
        QPushButton* b = button(cardTitle, label);
        ASSERT_NE(b, nullptr) << label.toStdString();
        ASSERT_TRUE(b->isEnabled()) << label.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
    }
    // Polls until a visible notice has exactly this text. An older notice with the same wording
    // would match as well, so consecutive steps in a test should expect different texts, as they
    // do here through the app, path or file name.
    bool noticeIs(const QString& text) {
        return waitUntil([&] { return host().noticeVisible() && host().noticeText() == text; });
    }
    static Json readJson(const QString& path) { return Json::parse(readFile(path).toStdString()); }

    QTemporaryDir home;
    // Receives the bundles, both those saved under a chosen name and the one written for opening
    // directly.
    QTemporaryDir temp;
    QByteArray savedHome;
    QByteArray savedProfile;
    QString bridge;
    UiWorld world;
    QList<QUrl> opened;
    // The answer given to each request to open a link or file; false plays a desktop that has no
    // program for it.
    bool opens = true;
    QStringList folderTitles;
    QString folder;
    QString bundlePath;
};

} // namespace

TEST_F(McpClientsTest, CardsAndTheHttpConfig) {
    open(bridge);
    const QStringList titles{QStringLiteral("Claude Desktop"), QStringLiteral("Claude Code"),
                             QStringLiteral("Cursor"),         QStringLiteral("VS Code (Copilot agent mode)"),
                             QStringLiteral("Windsurf"),       QStringLiteral("Other apps (HTTP)")};
    QStringList shown;
    for (McpClientCard* c : section()->findChildren<McpClientCard*>())
        shown.append(c->accessibleName());
    // The lists are compared in order, so this fixes the sequence of the cards as well as their
    // names.
    EXPECT_EQ(shown, titles);
    EXPECT_EQ(section()->findChild<QLabel*>(QStringLiteral("BridgeMissing")), nullptr);

    // The HTTP card: its note while the server is stopped, the URL and token while it runs.
    McpClientCard* http = section()->card(QStringLiteral("Other apps (HTTP)"));
    auto* note = http->findChild<QLabel*>(QStringLiteral("CardEmptyNote"));
    auto* toggle = http->findChild<QPushButton*>(QStringLiteral("ConfigToggle"));
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), QStringLiteral("Start the MCP server to see the URL and token."));
    EXPECT_FALSE(toggle->isVisible());
    // A free port is chosen before the start, so that a server already running on the machine
    // cannot make start() fail.
    world.store.settings.mcpPort = freePort();
    await(world.mcp.start());
    ASSERT_TRUE(world.mcp.isRunning());
    // `note` and `toggle` were looked up while the server was stopped and are used again here. The
    // card therefore has to update its widgets in place; if it rebuilt them, these pointers would
    // dangle.
    EXPECT_FALSE(note->isVisible());
    ASSERT_TRUE(toggle->isVisible());
    EXPECT_EQ(toggle->text(), QStringLiteral("Show config"));
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(toggle->text(), QStringLiteral("Hide config"));
    auto* text = http->findChild<QLabel*>(QStringLiteral("ConfigText"));
    ASSERT_TRUE(text->isVisible());
    EXPECT_TRUE(text->text().contains(world.mcp.url()));
    EXPECT_TRUE(text->text().contains(QStringLiteral("Bearer ") + world.mcp.token()));
    const QString before = world.mcp.token();
    await(world.mcp.rotateToken());
    ASSERT_NE(world.mcp.token(), before);
    // The config stays open during the rotation, and the same label must pick up the new token by
    // itself. The check for the old token then makes sure that it was replaced and not merely
    // added to.
    EXPECT_TRUE(text->text().contains(QStringLiteral("Bearer ") + world.mcp.token()))
        << "the new token is shown";
    EXPECT_FALSE(text->text().contains(before));

    // The copy button copies the shown text.
    QTest::mouseClick(http->findChild<QPushButton*>(QStringLiteral("CopyConfig")), Qt::LeftButton);
    EXPECT_TRUE(noticeIs(QStringLiteral("Config copied")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text->text());
}

TEST_F(McpClientsTest, MissingBridgeLeavesOnlyTheCommandAndTheConfig) {
    // The "gone" folder is never created, so the path is well formed but nothing is there.
    open(home.filePath(QStringLiteral("gone/brisklane-mcp")));
    auto* missing = section()->findChild<QLabel*>(QStringLiteral("BridgeMissing"));
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(missing->text(),
              QStringLiteral("The MCP bridge (brisklane-mcp) is missing next to Brisklane. "
                             "Reinstall Brisklane to use these, or connect over HTTP below."));
    for (McpClientCard* c : section()->findChildren<McpClientCard*>()) {
        // Comparing the two booleans tests both directions at once: the copy button must stay
        // enabled, and every other card action must be disabled. Copying needs just the path as
        // text, while the others lead to a setup that would start or pack the bridge.
        for (QPushButton* b : c->findChildren<QPushButton*>(QStringLiteral("CardAction")))
            EXPECT_EQ(b->isEnabled(), b->text() == QLatin1String("Copy command")) << b->text().toStdString();
    }
    McpClientCard* cursor = section()->card(QStringLiteral("Cursor"));
    QTest::mouseClick(cursor->findChild<QPushButton*>(QStringLiteral("ConfigToggle")), Qt::LeftButton);
    EXPECT_TRUE(cursor->findChild<QLabel*>(QStringLiteral("ConfigText"))->isVisible());
    EXPECT_EQ(cursor->findChild<QLabel*>(QStringLiteral("ConfigLabel"))->text(),
              QStringLiteral(".cursor/mcp.json"));
    press(QStringLiteral("Claude Code"), QStringLiteral("Copy command"));
    EXPECT_TRUE(noticeIs(QStringLiteral("Command copied")));
    // The expected command is built from the same missing path, which shows that the command is
    // formed without looking at the file.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              McpClients(home.filePath(QStringLiteral("gone/brisklane-mcp"))).claudeCodeCommand());
}

TEST_F(McpClientsTest, InstallLinks) {
    open(bridge);
    // The expected links come from McpClients itself, so this test covers which link each button
    // hands over, and not how the links are composed.
    const McpClients clients(bridge);
    struct Case {
        const char* card;
        const char* label;
        QString link;
        const char* app;
    };
    const Case cases[] = {
        {"Cursor", "Open in Cursor", clients.cursorInstallUri(), "Cursor"},
        {"VS Code (Copilot agent mode)", "Open in VS Code", clients.vscodeInstallUri(), "VS Code"},
        {"VS Code (Copilot agent mode)", "Insiders", clients.vscodeInstallUri(true), "VS Code Insiders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        opens = true;
        opened.clear();
        press(QString::fromUtf8(c.card), QString::fromUtf8(c.label));
        ASSERT_EQ(opened.size(), 1);
        // The fully encoded form keeps the percent escapes. The default form of toString() decodes
        // some of them and could differ from the link even when the right one was opened.
        EXPECT_EQ(opened[0].toString(QUrl::FullyEncoded), c.link);
        // The second press gets a refusal from the desktop, which must produce a notice naming the
        // right app. VS Code and its Insiders build share a card, so the name has to follow the
        // button and not the card.
        opens = false;
        press(QString::fromUtf8(c.card), QString::fromUtf8(c.label));
        EXPECT_TRUE(
            noticeIs(QString::fromUtf8(c.app) +
                     QStringLiteral(" did not open. Is it installed? You can copy the config instead.")));
    }
}

TEST_F(McpClientsTest, MergesIntoConfigFiles) {
    open(bridge);
    // Cursor's file keeps its other servers and keys; the notice offers to open the file.
    const QString cursorPath = McpClients::cursorConfigPath();
    // The file is prepared before the press, so its folder has to be made here. Windsurf further
    // down gets no such help and shows that the section creates missing folders itself.
    QDir().mkpath(QFileInfo(cursorPath).absolutePath());
    writeFile(cursorPath, R"({"mcpServers":{"other":{"command":"x"}},"theme":"dark"})");
    press(QStringLiteral("Cursor"), QStringLiteral("Add to ~/.cursor/mcp.json"));
    const QString full = QFileInfo(cursorPath).absoluteFilePath();
    ASSERT_TRUE(noticeIs(QStringLiteral("Brisklane added to ") + QDir::toNativeSeparators(full)));
    // The merge has to add one server entry and keep the rest: the "other" server beside it and
    // the unrelated "theme" key at the top level.
    Json cursor = readJson(cursorPath);
    EXPECT_EQ(cursor["mcpServers"]["other"]["command"], "x");
    EXPECT_EQ(cursor["mcpServers"]["brisklane"]["command"], bridge.toStdString());
    EXPECT_EQ(cursor["theme"], "dark");
    auto* action = world.frame.findChild<QPushButton*>(QStringLiteral("NoticeAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->text(), QStringLiteral("Open file"));
    // Nothing signals that a notice is going to stay, so some time is allowed to pass before
    // looking again. The click on its button afterwards both opens the file and dismisses it.
    QTest::qWait(50);
    EXPECT_TRUE(host().noticeVisible()) << "the notice with its action stays";
    opened.clear();
    QTest::mouseClick(action, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(full));
    EXPECT_FALSE(host().noticeVisible());

    // A file that is not JSON is named and left untouched.
    const QByteArray broken = "{\"mcpServers\": {oops";
    writeFile(cursorPath, broken);
    press(QStringLiteral("Cursor"), QStringLiteral("Add to ~/.cursor/mcp.json"));
    EXPECT_TRUE(
        noticeIs(cursorPath + QStringLiteral(" is not valid JSON. Fix it or copy the config instead.")));
    // Compared byte for byte, so even a rewrite with the same meaning would fail. The user's
    // half-edited file has to survive as it was.
    EXPECT_EQ(readFile(cursorPath), broken);

    // Windsurf's file is created with its folders; one that cannot be written says why.
    press(QStringLiteral("Windsurf"), QStringLiteral("Add to Windsurf"));
    ASSERT_TRUE(
        noticeIs(QStringLiteral("Brisklane added to ") +
                 QDir::toNativeSeparators(QFileInfo(McpClients::windsurfConfigPath()).absoluteFilePath())));
    EXPECT_EQ(readJson(McpClients::windsurfConfigPath())["mcpServers"]["brisklane"]["args"], Json::array());
    // The file written a moment ago has to go first, because a folder cannot be created under a
    // name that a file holds. With the folder in place, writing to that path must fail.
    QFile::remove(McpClients::windsurfConfigPath());
    QDir().mkpath(McpClients::windsurfConfigPath()); // a folder where the file should be
    press(QStringLiteral("Windsurf"), QStringLiteral("Add to Windsurf"));
    // Only the beginning is compared, since the text after the colon is the reason for the failure
    // and can differ between systems.
    EXPECT_TRUE(waitUntil([&] {
        return host().noticeText().startsWith(QStringLiteral("Could not write ") +
                                              McpClients::windsurfConfigPath() + QStringLiteral(": "));
    })) << host().noticeText().toStdString();
}

TEST_F(McpClientsTest, SavesProjectFiles) {
    open(bridge);
    QTemporaryDir project;
    folder = project.path();
    press(QStringLiteral("VS Code (Copilot agent mode)"),
          QStringLiteral("Save .vscode/mcp.json to a project"));
    const QString vscodePath = project.filePath(QStringLiteral(".vscode/mcp.json"));
    ASSERT_TRUE(noticeIs(QStringLiteral("Brisklane added to ") + QDir::toNativeSeparators(vscodePath)));
    // The list holds every title the picker was shown with, so equality with a single entry also
    // proves that one press asked once.
    EXPECT_EQ(folderTitles, QStringList{QStringLiteral("Choose the project folder")});
    const Json vscode = readJson(vscodePath);
    // The two project files differ in shape. VS Code's has its entries under "servers" with a
    // "type", while Claude Code's uses "mcpServers" without one. Both are checked for the absence
    // of the other's key, so a mix-up of the formats is caught.
    EXPECT_EQ(vscode["servers"]["brisklane"]["type"], "stdio");
    EXPECT_EQ(vscode["servers"]["brisklane"]["command"], bridge.toStdString());
    EXPECT_FALSE(vscode.contains("mcpServers"));

    press(QStringLiteral("Claude Code"), QStringLiteral("Save .mcp.json to a project"));
    ASSERT_TRUE(noticeIs(QStringLiteral("Brisklane added to ") +
                         QDir::toNativeSeparators(project.filePath(QStringLiteral(".mcp.json")))));
    const Json claude = readJson(project.filePath(QStringLiteral(".mcp.json")));
    EXPECT_EQ(claude["mcpServers"]["brisklane"]["command"], bridge.toStdString());
    EXPECT_FALSE(claude["mcpServers"]["brisklane"].contains("type"));

    // Cancelling the folder picker does nothing.
    folder.clear();
    // The file from the step before is removed, so that finding one after the cancelled picker
    // could only mean that it was written again. The short wait leaves time for a late write to
    // show up.
    QFile::remove(project.filePath(QStringLiteral(".mcp.json")));
    press(QStringLiteral("Claude Code"), QStringLiteral("Save .mcp.json to a project"));
    QTest::qWait(50);
    EXPECT_FALSE(QFile::exists(project.filePath(QStringLiteral(".mcp.json"))));
}

TEST_F(McpClientsTest, InstallBundle) {
    open(bridge);
    struct Case {
        const char* chosen;
        const char* written;
    };
    // The extension is added when it is missing and recognised in either case: "plain" becomes
    // "plain.mcpb", while "upper.MCPB" keeps its name and does not become "upper.MCPB.mcpb".
    const Case cases[] = {
        {"plain", "plain.mcpb"}, {"upper.MCPB", "upper.MCPB"}, {"already.mcpb", "already.mcpb"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        bundlePath = temp.filePath(QString::fromUtf8(c.chosen));
        const QString written = temp.filePath(QString::fromUtf8(c.written));
        press(QStringLiteral("Claude Desktop"), QStringLiteral("Save .mcpb file"));
        ASSERT_TRUE(noticeIs(QStringLiteral("Saved ") + QDir::toNativeSeparators(written) +
                             QStringLiteral(". Double-click it to install in Claude Desktop.")));
        QProcess unzip;
        // Needs the unzip command on the machine. With -t it checks each packed file without
        // extracting it and prints the names, which serve as the listing below.
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), written});
        ASSERT_TRUE(unzip.waitForFinished(20000));
        EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAllStandardOutput().toStdString();
        // Reading the output empties it. The message on the exit code check above is evaluated
        // only when that check fails, so on success the whole text is still available here.
        const QString listing = QString::fromUtf8(unzip.readAllStandardOutput());
        EXPECT_TRUE(listing.contains(QStringLiteral("manifest.json")));
        EXPECT_TRUE(listing.contains(QStringLiteral("server/brisklane-mcp")));
    }

    // "Open in Claude" writes the bundle to the temporary folder and hands it to the desktop.
    opened.clear();
    press(QStringLiteral("Claude Desktop"), QStringLiteral("Open in Claude"));
    const QString temporary = temp.filePath(QStringLiteral("Brisklane.mcpb"));
    // The bundle must be written before it can be opened, so the recorded URL is polled. The file
    // check after it then shows that the desktop was given something that exists.
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(temporary));
    EXPECT_TRUE(QFile::exists(temporary));
    opens = false;
    press(QStringLiteral("Claude Desktop"), QStringLiteral("Open in Claude"));
    EXPECT_TRUE(noticeIs(QStringLiteral(
        "Claude Desktop did not open the file. Install Claude Desktop, or use Save .mcpb file.")));

    // A bridge that cannot be read: nothing is saved.
    QFile::remove(bridge);
    // The name already ends in .mcpb, so it is the exact path that would be written, and the check
    // at the end looks in the right place.
    bundlePath = temp.filePath(QStringLiteral("nobridge.mcpb"));
    press(QStringLiteral("Claude Desktop"), QStringLiteral("Save .mcpb file"));
    EXPECT_TRUE(
        waitUntil([&] { return host().noticeText().startsWith(QStringLiteral("Could not save: ")); }));
    EXPECT_FALSE(QFile::exists(bundlePath));
}

// The sidebar's "MCP Server" and the status bar's MCP item open the settings page on its MCP tab, which
// carries the section.
TEST_F(McpClientsTest, OpensFromTheSidebarAndTheStatusBar) {
    // A second store over the same keychain and data folder, which the app uses from its start on.
    // It is declared before the app and therefore outlives it.
    AppStore fresh(world.keychain, world.data.path());
    BrisklaneApp app(world.frame, AppServices{fresh, world.pin, world.workspace, world.forwards, world.mcp,
                                              world.controller});
    await(app.start());
    ASSERT_NE(app.shell(), nullptr);
    for (const char* place : {"Sidebar", "StatusBar"}) {
        SCOPED_TRACE(place);
        QWidget* bar = app.shell()->findChild<QWidget*>(QString::fromLatin1(place));
        ASSERT_NE(bar, nullptr);
        // Both bars name their item "McpItem", so the search starts from the bar and not from the
        // shell, where one of the two would be found both times.
        auto* item = bar->findChild<QAbstractButton*>(QStringLiteral("McpItem"));
        ASSERT_NE(item, nullptr);
        ASSERT_TRUE(item->isEnabled());
        QTest::mouseClick(item, Qt::LeftButton);
        // The cast gives null for any other kind of dialog, so this also checks that the settings
        // were opened and not just something on the overlay.
        auto* dialog = qobject_cast<SettingsDialog*>(host().top());
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->currentTab(), SettingsTab::mcp);
        ASSERT_NE(section(), nullptr);
        EXPECT_TRUE(section()->isVisible());
        QTest::mouseClick(host().top()->findChild<QPushButton*>(QStringLiteral("DoneButton")),
                          Qt::LeftButton);
        // The overlay must be empty before the next round. Otherwise host().top() could still
        // return the dialog opened from the sidebar, and the status bar item would seem to work
        // without having done anything.
        EXPECT_TRUE(waitUntil([&] { return host().openCount() == 0; }));
    }
}
