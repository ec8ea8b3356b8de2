/*
 * Starts the whole application over files that an earlier run left behind, and checks what is
 * shown and which services run when it ends up running, locked or failed. SetUp saves that earlier
 * state through world.store; boot() then opens a second store, fresh, over the same keychain and
 * directory and builds the app on it, and start() awaits its start-up. Settings changed after that
 * go through fresh, the store the app uses. Tests that need a crash log, update or account service
 * build the app themselves. Two further tests check plain functions without starting the app.
 */
#include "app/brisklane_app.h"
#include "auth/auth_service.h"
#include "diagnostics/crash_log.h"
#include "error.h"
#include "lock/keychain_question.h"
#include "lock/lock_screen.h"
#include "lock/vault_error_screen.h"
#include "net/http_server.h"
#include "platform/keychain_choice.h"
#include "shell/home_shell.h"
#include "shell/status_bar.h"
#include "shell/status_item.h"
#include "shell/title_bar.h"
#include "shell/update_item.h"
#include "support/account_server.h"
#include "support/failing_keychain.h"
#include "support/test_support.h"
#include "theme/theme.h"
#include "ui_world.h"
#include "update/update_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace brisklane;
using namespace brisklane::test;

namespace {

class StartupTest : public ::testing::Test {
protected:
    // The window's panels read the fresh store; the MCP server tells them when it stops, so it stops while
    // that store still exists.
    ~StartupTest() override {
        // A destructor body runs before the members are destroyed, so fresh and app are still
        // alive while the server stops. Tests that end locked or failed have no running server to
        // stop.
        if (world.mcp.isRunning())
            await(world.mcp.stop());
    }

    void SetUp() override {
        // What the previous run left on disk: a tunnel that starts by itself, and the MCP server switched on.
        world.addHost(QStringLiteral("alpha"));
        // The tunnel refers to its host by id, so the host is added first. Nothing has to answer
        // at its target: the tests only ask whether starting it was tried.
        PortForward tunnel;
        tunnel.hostId = world.store.hosts[0].id;
        tunnel.bindPort = int(freePort());
        tunnel.targetPort = 80;
        tunnel.autoStart = true;
        world.store.forwards.push_back(tunnel);
        world.store.settings.mcpEnabled = true;
        world.store.settings.mcpPort = freePort();
        // fresh reads the files, not world.store, so whatever a test changes in world.store must
        // be saved before boot().
        world.saveStore();
        world.showFrame();
    }

    // A fresh store over the same files, as a new process would have.
    void boot() {
        // The app keeps working on *fresh, so the store is made first. On a second boot() this
        // assignment destroys the previous store, which is why the old app and its window must be
        // gone by then.
        fresh = std::make_unique<AppStore>(world.keychain, world.data.path());
        app = std::make_unique<BrisklaneApp>(
            world.frame,
            AppServices{*fresh, world.pin, world.workspace, world.forwards, world.mcp, world.controller});
    }
    void start() {
        // Connected before the app starts, so that an early change is not missed. A second start()
        // in one test connects again and counts each change twice, which does no harm because only
        // a count above zero matters.
        QObject::connect(&world.forwards, &ForwardService::changed, &world.frame,
                         [this] { ++tunnelActivity; });
        await(app->start());
    }
    // Looks for any trace of a start: a change signal, an error or a running tunnel. A failed
    // attempt counts too, since the tests ask whether the tunnel was started and not whether it
    // connected. The id from world.store fits because the tunnel was saved with it.
    bool tunnelTouched() const {
        return tunnelActivity > 0 || world.forwards.errorOf(world.store.forwards[0].id).has_value() ||
               world.forwards.isRunning(world.store.forwards[0].id);
    }

    // Members are destroyed in reverse order: app first, then the store it uses, then the world
    // with the window and services that both rely on. Keep this order when adding members.
    UiWorld world;
    std::unique_ptr<AppStore> fresh;
    std::unique_ptr<BrisklaneApp> app;
    int tunnelActivity = 0;
};

} // namespace

TEST_F(StartupTest, WithoutPinTheShellComesFirstAndServicesStart) {
    boot();
    start();
    EXPECT_EQ(app->state(), BrisklaneApp::State::running);
    ASSERT_NE(app->shell(), nullptr);
    EXPECT_EQ(world.frame.screen(), app->shell());
    EXPECT_TRUE(world.frame.titleBar().fullMode());
    EXPECT_EQ(world.controller.dialogContext(), &world.frame.overlay());
    // The services may come up after start() has returned, so both are waited for instead of being
    // checked at once.
    EXPECT_TRUE(waitUntil([&] { return world.mcp.isRunning(); })) << "the MCP server starts when enabled";
    EXPECT_TRUE(waitUntil([&] { return tunnelTouched(); })) << "the auto-start tunnel is started";
}

TEST_F(StartupTest, TabsAndSplitsOfTheLastSessionOpenAgain) {
    world.addHost(QStringLiteral("beta"));
    world.store.settings.restoreTabs = true;
    world.saveStore();
    boot();
    start();
    const QString alpha = fresh->hosts[0].id;
    const QString beta = fresh->hosts[1].id;
    // Builds two tabs, the first one split into a terminal and an SFTP pane. Selecting tab 0 at
    // the end makes the active tab differ from the one opened last, so restoring the index is
    // really tested.
    world.workspace.openTerminal(alpha);
    world.workspace.split(true, PaneKind::sftp);
    world.workspace.openTerminal(beta);
    world.workspace.select(0);
    const Json before = world.workspace.layout();
    // The program ends: the layout is written out. (Its window goes too, so that no screen of it reads the
    // store that the next start replaces.)
    const auto end = [&] {
        app.reset();
        delete world.frame.screen();
    };
    // Must come before the tabs are closed. The workspace belongs to the fixture and outlives the
    // app, so closing them first would have the app write out an empty layout.
    end();

    // The next start, on an empty workspace.
    while (!world.workspace.tabs().empty())
        world.workspace.closeTab(0);
    boot();
    start();
    ASSERT_EQ(world.workspace.tabs().size(), 2u);
    // Compares the whole layout, and with it the split, to the one taken before the end. The
    // session check below adds what a layout cannot tell: that the pane has a session again.
    EXPECT_EQ(world.workspace.layout(), before);
    EXPECT_EQ(world.workspace.activeIndex(), 0);
    EXPECT_NE(world.workspace.tabs()[0]->root->panes()[0]->session, nullptr) << "a new terminal, connecting";

    // With the setting off nothing is kept and nothing reopens.
    await(fresh->updateSettings([](AppSettings& s) { s.restoreTabs = false; }));
    end();
    // The first end() wrote this file, so with the setting off it has to be removed and not just
    // left unwritten; a leftover would bring back old tabs.
    EXPECT_FALSE(QFile::exists(QDir(world.data.path()).filePath(QStringLiteral("workspace.json"))));
    while (!world.workspace.tabs().empty())
        world.workspace.closeTab(0);
    boot();
    start();
    EXPECT_TRUE(world.workspace.tabs().empty());
}

TEST_F(StartupTest, WithPinNothingRunsBeforeTheCorrectPin) {
    // Set through the same AppPin object that boot() hands to the app, and before start(), which
    // decides between the lock screen and the shell.
    await(world.pin.set(QStringLiteral("1357")));
    boot();
    start();
    EXPECT_EQ(app->state(), BrisklaneApp::State::locked);
    ASSERT_NE(app->lockScreen(), nullptr);
    EXPECT_EQ(world.frame.screen(), app->lockScreen());
    EXPECT_EQ(app->shell(), nullptr) << "the home shell is not built before the PIN";
    EXPECT_FALSE(world.frame.titleBar().fullMode())
        << "nothing behind the lock is reachable from the title bar";

    LockScreen* lock = app->lockScreen();
    QTest::keyClicks(lock->field(), QStringLiteral("9999"));
    QTest::keyClick(lock->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return lock->error().has_value(); }));
    EXPECT_EQ(*lock->error(), QStringLiteral("Wrong PIN"));
    // Something that must not happen cannot be waited for, so this gives a service started by
    // mistake a little time to show itself.
    QTest::qWait(50);
    EXPECT_FALSE(world.mcp.isRunning());
    EXPECT_FALSE(tunnelTouched());

    // The field is not cleared by the test. If the wrong entry were still in it, the text would
    // now be 99991357 and the unlock would fail.
    QTest::keyClicks(lock->field(), QStringLiteral("1357"));
    QTest::keyClick(lock->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return app->state() == BrisklaneApp::State::running; }));
    EXPECT_NE(app->shell(), nullptr);
    EXPECT_TRUE(world.frame.titleBar().fullMode());
    EXPECT_TRUE(waitUntil([&] { return world.mcp.isRunning(); }));
    EXPECT_TRUE(waitUntil([&] { return tunnelTouched(); }));
}

TEST_F(StartupTest, DamagedVaultShowsTheReasonAndNeverSaves) {
    const QString vaultPath = world.data.filePath(QStringLiteral("vault.bin"));
    const QString settingsPath = world.data.filePath(QStringLiteral("settings.json"));
    QByteArray damaged = readFile(vaultPath);
    // XOR with a value other than zero changes the byte whatever it was, and the file keeps its
    // size. The damage is thus in the content and not a truncated file.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x5A);
    writeFile(vaultPath, damaged);
    const QByteArray settingsBefore = readFile(settingsPath);
    // The snapshots are taken after the damage and before the start. The list of names also
    // catches a new file, such as a backup or a temporary one, that comparing the two files would
    // not reveal.
    const QStringList filesBefore = QDir(world.data.path()).entryList(QDir::Files, QDir::Name);

    boot();
    start();
    EXPECT_EQ(app->state(), BrisklaneApp::State::failed);
    auto* screen = qobject_cast<VaultErrorScreen*>(world.frame.screen());
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->message().isEmpty());
    EXPECT_FALSE(world.frame.titleBar().fullMode());
    const QList<QPushButton*> buttons = screen->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1) << "the only way out is Quit";
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("Quit"));
    QTest::qWait(50);
    EXPECT_FALSE(world.mcp.isRunning());
    EXPECT_FALSE(tunnelTouched());

    // Even a change that reaches the store is refused.
    EXPECT_THROW(await(fresh->updateSettings([](AppSettings& s) { s.themeMode = ThemeMode::light; })), Error);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return !world.frame.isVisible(); })) << "Quit closes the window";
    // Compared only after the refused change and after Quit, so a write at shutdown would show as
    // well. The vault must still hold the damaged bytes: it is neither repaired nor replaced by an
    // empty one.
    EXPECT_EQ(readFile(vaultPath), damaged);
    EXPECT_EQ(readFile(settingsPath), settingsBefore);
    EXPECT_EQ(QDir(world.data.path()).entryList(QDir::Files, QDir::Name), filesBefore);
}

TEST_F(StartupTest, StoreChangesReThemeTheWholeWindowIncludingTheLockScreen) {
    await(world.pin.set(QStringLiteral("1357")));
    boot();
    start();
    ASSERT_EQ(app->state(), BrisklaneApp::State::locked);
    // The test relies on a dark start; from a light one the switch below would prove nothing.
    ASSERT_TRUE(Theme::instance().current().isDark());
    QWidget* lock = app->lockScreen();
    const QPoint inLock(5, 5);
    const QPoint inTitle(600, 10);
    // pixelOf reads from the frame, so the point in the lock screen is mapped to frame
    // coordinates. One point lies in the screen and one in the title bar, because they use
    // different palette colours, base and chrome.
    EXPECT_EQ(pixelOf(&world.frame, lock->mapTo(&world.frame, inLock)),
              Theme::color(Palette::of(Brightness::dark).base));
    EXPECT_EQ(pixelOf(&world.frame, inTitle), Theme::color(Palette::of(Brightness::dark).chrome));

    await(fresh->updateSettings([](AppSettings& s) { s.themeMode = ThemeMode::light; }));
    // There is no waiting here: the theme must have switched by the time updateSettings completes.
    EXPECT_FALSE(Theme::instance().current().isDark());
    EXPECT_EQ(pixelOf(&world.frame, lock->mapTo(&world.frame, inLock)),
              Theme::color(Palette::of(Brightness::light).base));
    EXPECT_EQ(pixelOf(&world.frame, inTitle), Theme::color(Palette::of(Brightness::light).chrome));

    await(fresh->updateSettings([](AppSettings& s) { s.uiFont = QStringLiteral("DejaVu Serif"); }));
    EXPECT_EQ(Theme::instance().current().fontFamily, QStringLiteral("DejaVu Serif"));
    auto* field = lock->findChild<QLineEdit*>(QStringLiteral("PinField"));
    // QFont::family() gives the family that was asked for, so this holds on machines without that
    // font too.
    EXPECT_EQ(field->font().family(), QStringLiteral("DejaVu Serif"))
        << "the font reaches every widget at once";
}

TEST_F(StartupTest, NoKeychainAsksOnceAndRemembersTheFile) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        const char* button;
        bool expected;
    } cases[] = {{"quit stores nothing", "QuitButton", false}, {"file is remembered", "UseFileButton", true}};
    // Both rounds use the same directory, so their order matters. Quitting must store nothing, or
    // the second round would find a remembered choice and show no question.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last argument answers whether a keychain is available. The call is not awaited yet,
        // because the question has to be on screen for the click that completes it.
        auto pending = ensureKeychain(world.frame, dir.path(), [] { return false; });
        auto* question = qobject_cast<KeychainQuestion*>(world.frame.screen());
        ASSERT_NE(question, nullptr);
        QTest::mouseClick(question->findChild<QPushButton*>(QString::fromLatin1(c.button)), Qt::LeftButton);
        EXPECT_EQ(await(std::move(pending)), c.expected);
        EXPECT_EQ(platform::fileKeychainChosen(dir.path()), c.expected);
    }
    // Asked once: the next start goes straight on without showing anything.
    QWidget* before = world.frame.screen();
    // The keychain is still reported as unavailable, so true can come only from the choice stored
    // in the second round.
    EXPECT_TRUE(await(ensureKeychain(world.frame, dir.path(), [] { return false; })));
    EXPECT_EQ(world.frame.screen(), before);
    // With a keychain there is no question at all.
    QTemporaryDir other;
    // A new directory holds no earlier choice, so true comes from the available keychain alone,
    // and the check below confirms that no file choice was stored on the way.
    EXPECT_TRUE(await(ensureKeychain(world.frame, other.path(), [] { return true; })));
    EXPECT_FALSE(platform::fileKeychainChosen(other.path()));
}

TEST_F(StartupTest, CrashLogUpdatesAndAccountStartWhileLockedAndCloseAwaitsTheUpdate) {
    await(world.pin.set(QStringLiteral("1357")));
    // Local stand-ins only: a closed loopback port as the vendor's API and the account server.
    const QString nowhere = QStringLiteral("http://127.0.0.1:") + QString::number(freePort());
    QTemporaryDir updatesDir;
    CrashLog crashLog(CrashLog::Options{.apiBase = nowhere, .installHooks = false});
    UpdateService updates(
        UpdateService::Options{.apiBase = nowhere,
                               .updatesDir = updatesDir.path(),
                               .executableDir = updatesDir.path(),
                               .startInstaller = [](const QString&, bool) { return false; }});
    // Built by hand instead of with boot(), which passes none of the three optional services.
    fresh = std::make_unique<AppStore>(world.keychain, world.data.path());
    AuthService auth(*fresh, AuthService::Options{.base = nowhere});
    app = std::make_unique<BrisklaneApp>(world.frame, AppServices{*fresh, world.pin, world.workspace,
                                                                  world.forwards, world.mcp, world.controller,
                                                                  &crashLog, &updates, &auth});
    start();
    ASSERT_EQ(app->state(), BrisklaneApp::State::locked);
    EXPECT_EQ(crashLog.file(), QDir(world.data.path()).filePath(QStringLiteral("logs/crash.log")))
        << "the crash log runs before the PIN is asked";
    EXPECT_FALSE(world.mcp.isRunning());

    // No update is waiting: the close button closes the window once the update service has answered.
    world.frame.close();
    // The window may close later than the call to close(), because the app first waits for the
    // update service. With a closed port as its server, that service has to give up on its own.
    EXPECT_TRUE(waitUntil([&] { return !world.frame.isVisible(); }));
}

// A server that takes connections and never answers: what a vendor server behind a dead link looks like.
class SilentServer : public QTcpServer {
public:
    // Port 0 lets the system pick a free port, which base() then reads back.
    SilentServer() { EXPECT_TRUE(listen(QHostAddress::LocalHost, 0)); }
    QString base() const { return QStringLiteral("http://127.0.0.1:") + QString::number(serverPort()); }
    int taken = 0;

    // Ends every connection taken, so that the requests waiting on them fail and finish.
    void hangUp() {
        // Listening stops first, so that a retry is refused instead of being taken and left
        // waiting again. The sockets are found as children of the server, which is why
        // incomingConnection gives them this parent.
        close();
        for (QTcpSocket* socket : findChildren<QTcpSocket*>())
            socket->abort();
    }

protected:
    // Replaces the default handling, so the connection is not queued as pending. The socket stays
    // open under the server without being read or answered, and is deleted with it.
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        ++taken;
    }
};

TEST_F(StartupTest, ServicesWaitingOnASilentServerNeverHoldTheWindow) {
    await(world.pin.set(QStringLiteral("1357")));
    SilentServer silent;
    QTemporaryDir updatesDir;
    UpdateService updates(UpdateService::Options{
        .apiBase = silent.base(), .updatesDir = updatesDir.path(), .executableDir = updatesDir.path()});
    // Signed in during an earlier run, so the account service refreshes its session at start.
    {
        // This store lives in its own block and is gone before fresh opens the same files. It is
        // initialised before the secret is added, so that it starts from what SetUp saved.
        AppStore earlier(world.keychain, world.data.path());
        await(earlier.init());
        const std::string token = AccountServer::makeToken(QStringLiteral("u1"), 3600).toStdString();
        const Json saved = {{"token", token}, {"model", Json::object()}};
        earlier.secrets.insert(QStringLiteral("pbAuth"), QString::fromStdString(saved.dump()));
        await(earlier.save());
    }
    fresh = std::make_unique<AppStore>(world.keychain, world.data.path());
    AuthService auth(*fresh, AuthService::Options{.base = silent.base()});
    app = std::make_unique<BrisklaneApp>(world.frame,
                                         AppServices{*fresh, world.pin, world.workspace, world.forwards,
                                                     world.mcp, world.controller, nullptr, &updates, &auth});

    // The event loop's longest pause while both services wait for their answers.
    QElapsedTimer sinceTick;
    qint64 longestPause = 0;
    QTimer ticker;
    // restart() returns the milliseconds since the previous tick and starts anew, so longestPause
    // keeps the largest gap between ticks. With a tick every 5 ms, a call that blocks the loop for
    // 1200 ms leaves a gap of about that size and fails the limit of 1000 below.
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestPause = std::max(longestPause, sinceTick.restart()); });
    sinceTick.start();
    ticker.start(5);

    // The ticker is already running here, so the measurement covers start-up and the PIN check as
    // well as the waiting.
    start();
    ASSERT_EQ(app->state(), BrisklaneApp::State::locked) << "start-up does not wait for either server";
    ASSERT_TRUE(waitUntil([&] { return silent.taken >= 2; })) << "both services are waiting on the server";
    LockScreen* lock = app->lockScreen();
    QTest::keyClicks(lock->field(), QStringLiteral("1357"));
    QTest::keyClick(lock->field(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return app->state() == BrisklaneApp::State::running; }, 20000))
        << "the PIN check (a deliberately slow key derivation) may take long on a loaded machine";
    QTest::qWait(1000);

    // Proves that the quiet second above was spent with the request still open. Without this, a
    // check that had already failed would make the pause measurement meaningless.
    EXPECT_TRUE(updates.checking()) << "the check is still waiting";
    EXPECT_TRUE(auth.signedIn()) << "the saved session stays while the refresh waits";
    EXPECT_LT(longestPause, 1000) << "the window kept handling events";
    auto* item = app->shell()->statusBar()->findChild<UpdateItem*>();
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isVisible()) << "nothing to show while no update is known";

    silent.hangUp();
    EXPECT_TRUE(waitUntil([&] { return !updates.checking(); }));
    QTest::qWait(1000); // the account refresh fails the same way (it has nothing to wait on)
    EXPECT_TRUE(auth.signedIn()) << "a failed refresh keeps the saved session";
}

TEST_F(StartupTest, UpdateItemFollowsTheServiceAndOpensTheDownloadPage) {
    HttpServer api([](const HttpRequest&) { return std::nullopt; },
                   [](HttpRequest request) -> QCoro::Task<HttpResponse> {
                       if (request.path != "/v1/app/latest")
                           co_return HttpResponse::text(404, {});
                       co_return HttpResponse{200,
                                              "application/json",
                                              R"({"url":"https://brisklane.test/get","version":"99.0.0"})",
                                              {}};
                   });
    // listen() returns an error if there is one, so an empty result means success. The port is
    // known only from then on, which is why the update service is created afterwards.
    ASSERT_FALSE(api.listen(QHostAddress::LocalHost, 0).has_value());
    QTemporaryDir updatesDir;
    // The url in the answer lies on the domain given as trusted here, and 99.0.0 is meant to be
    // newer than the running build, so that the item appears.
    UpdateService updates(UpdateService::Options{
        .apiBase = QStringLiteral("http://127.0.0.1:") + QString::number(api.port()),
        .trustedDomain = QStringLiteral("brisklane.test"),
        .updatesDir = updatesDir.path(),
        .executableDir = updatesDir.path()}); // no uninstaller beside it: a portable build
    boot();
    // boot() is used for its store. The app it made is replaced before start(), so only the one
    // with the update service is ever started.
    app = std::make_unique<BrisklaneApp>(world.frame, AppServices{*fresh, world.pin, world.workspace,
                                                                  world.forwards, world.mcp, world.controller,
                                                                  nullptr, &updates, nullptr});
    start();
    QList<QUrl> opened;
    // Records the address instead of opening a browser. It has to be in place before the click on
    // the item.
    updates.setUrlOpener([&](const QUrl& url) { opened.append(url); });

    auto* item = app->shell()->statusBar()->findChild<UpdateItem*>();
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(waitUntil([&] { return item->isVisible(); }));
    EXPECT_EQ(item->item()->text(), QStringLiteral("Update to 99.0.0"));
    EXPECT_EQ(item->item()->color(), Theme::primary());
    QTest::mouseClick(item->item(), Qt::LeftButton);
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://brisklane.test/get"))});
}

TEST(UpdateItemLook, TextsForEachState) {
    // The same version is passed for each state, so the first row also shows that none gives an
    // empty look even when a version is known.
    const std::optional<QString> v = QStringLiteral("2.4.0");
    const struct {
        UpdateState state;
        double progress;
        bool installed;
        const char* text;
        bool primary;
        const char* tooltip;
        bool clickable;
    } cases[] = {
        {UpdateState::none, 0, true, "", false, "", false},
        {UpdateState::available, 0, true, "Update 2.4.0 available", true, "", true},
        {UpdateState::available, 0, false, "Update to 2.4.0", true, "", true},
        {UpdateState::downloading, 0.425, true, "Downloading 2.4.0  43%", false, "", false},
        {UpdateState::downloading, 0.995, true, "Downloading 2.4.0  100%", false, "", false},
        {UpdateState::ready, 1, true, "Restart to update", true,
         "Brisklane 2.4.0 is ready. It installs when you close the app,\nor click to restart now.", true},
    };
    // The percentage is rounded, not cut off: 0.425 gives 43, and 0.995 already shows 100 while
    // the state is still downloading. The installed flag changes the wording of an available
    // update, because a portable build is sent to the download page.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const UpdateItem::Look look = UpdateItem::lookFor(c.state, v, c.progress, c.installed);
        EXPECT_EQ(look.text, QString::fromUtf8(c.text));
        EXPECT_EQ(look.primary, c.primary);
        EXPECT_EQ(look.tooltip, QString::fromUtf8(c.tooltip));
        EXPECT_EQ(look.clickable, c.clickable);
    }
}

TEST(StoreSecrets, EverySecretValueOfTheStore) {
    QTemporaryDir dir;
    FileKeychain keychain(dir.path());
    AppStore store(keychain, dir.path());
    Host a;
    a.password = QStringLiteral("pw-a");
    a.privateKey = QStringLiteral("-----BEGIN KEY-----");
    a.privateKeyPassphrase = QString();
    Host b;
    b.privateKeyPassphrase = QStringLiteral("phrase-b");
    store.hosts = {a, b};
    store.secrets.insert(QStringLiteral("mcpToken"), QStringLiteral("tok"));
    // The order counts: host by host the password, key and passphrase, then the values of the
    // secrets map. Values that are not set are left out, so a gives two entries, b gives one and
    // the map one, four in all.
    EXPECT_EQ(BrisklaneApp::storeSecrets(store),
              (QStringList{QStringLiteral("pw-a"), QStringLiteral("-----BEGIN KEY-----"),
                           QStringLiteral("phrase-b"), QStringLiteral("tok")}));
}

// A keychain that cannot say whether a PIN is set at start shows the lock screen, never the shell.
TEST_F(StartupTest, AKeychainThatCannotSayWhetherAPinIsSetLocks) {
    FailingKeychain broken;
    // Only the PIN sits on the failing keychain. The store keeps the working one, so the locked
    // state comes from the unanswered PIN question and not from an unreadable vault.
    AppPin brokenPin(broken);
    fresh = std::make_unique<AppStore>(world.keychain, world.data.path());
    app =
        std::make_unique<BrisklaneApp>(world.frame, AppServices{*fresh, brokenPin, world.workspace,
                                                                world.forwards, world.mcp, world.controller});
    start();
    EXPECT_EQ(app->state(), BrisklaneApp::State::locked);
    EXPECT_NE(qobject_cast<LockScreen*>(world.frame.screen()), nullptr);
    EXPECT_EQ(app->shell(), nullptr);
    // brokenPin is local to this test while app is a member that would outlive it, so the app is
    // destroyed before the PIN object it refers to.
    app.reset();
}
