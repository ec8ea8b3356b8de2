#include "app/brisklane_app.h"
#include "auth/auth_service.h"
#include "diagnostics/crash_log.h"
#include "error.h"
#include "lock/keychain_question.h"
#include "lock/lock_screen.h"
#include "lock/vault_error_screen.h"
#include "platform/keychain_choice.h"
#include "shell/home_shell.h"
#include "shell/title_bar.h"
#include "support/test_support.h"
#include "theme/theme.h"
#include "ui_world.h"
#include "update/update_service.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

using namespace brisklane;
using namespace brisklane::test;

namespace {

class StartupTest : public ::testing::Test {
protected:
    // The window's panels read the fresh store; the MCP server tells them when it stops, so it stops while
    // that store still exists.
    ~StartupTest() override {
        if (world.mcp.isRunning())
            await(world.mcp.stop());
    }

    void SetUp() override {
        // What the previous run left on disk: a tunnel that starts by itself, and the MCP server switched on.
        world.addHost(QStringLiteral("alpha"));
        PortForward tunnel;
        tunnel.hostId = world.store.hosts[0].id;
        tunnel.bindPort = int(freePort());
        tunnel.targetPort = 80;
        tunnel.autoStart = true;
        world.store.forwards.push_back(tunnel);
        world.store.settings.mcpEnabled = true;
        world.store.settings.mcpPort = freePort();
        world.saveStore();
        world.showFrame();
    }

    // A fresh store over the same files, as a new process would have.
    void boot() {
        fresh = std::make_unique<AppStore>(world.keychain, world.data.path());
        app = std::make_unique<BrisklaneApp>(
            world.frame,
            AppServices{*fresh, world.pin, world.workspace, world.forwards, world.mcp, world.controller});
    }
    void start() {
        QObject::connect(&world.forwards, &ForwardService::changed, &world.frame,
                         [this] { ++tunnelActivity; });
        await(app->start());
    }
    bool tunnelTouched() const {
        return tunnelActivity > 0 || world.forwards.errorOf(world.store.forwards[0].id).has_value() ||
               world.forwards.isRunning(world.store.forwards[0].id);
    }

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
    EXPECT_TRUE(waitUntil([&] { return world.mcp.isRunning(); })) << "the MCP server starts when enabled";
    EXPECT_TRUE(waitUntil([&] { return tunnelTouched(); })) << "the auto-start tunnel is started";
}

TEST_F(StartupTest, WithPinNothingRunsBeforeTheCorrectPin) {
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
    QTest::qWait(50);
    EXPECT_FALSE(world.mcp.isRunning());
    EXPECT_FALSE(tunnelTouched());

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
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x5A);
    writeFile(vaultPath, damaged);
    const QByteArray settingsBefore = readFile(settingsPath);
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
    EXPECT_EQ(readFile(vaultPath), damaged);
    EXPECT_EQ(readFile(settingsPath), settingsBefore);
    EXPECT_EQ(QDir(world.data.path()).entryList(QDir::Files, QDir::Name), filesBefore);
}

TEST_F(StartupTest, StoreChangesReThemeTheWholeWindowIncludingTheLockScreen) {
    await(world.pin.set(QStringLiteral("1357")));
    boot();
    start();
    ASSERT_EQ(app->state(), BrisklaneApp::State::locked);
    ASSERT_TRUE(Theme::instance().current().isDark());
    QWidget* lock = app->lockScreen();
    const QPoint inLock(5, 5);
    const QPoint inTitle(600, 10);
    EXPECT_EQ(pixelOf(&world.frame, lock->mapTo(&world.frame, inLock)),
              Theme::color(Palette::of(Brightness::dark).base));
    EXPECT_EQ(pixelOf(&world.frame, inTitle), Theme::color(Palette::of(Brightness::dark).chrome));

    await(fresh->updateSettings([](AppSettings& s) { s.themeMode = ThemeMode::light; }));
    EXPECT_FALSE(Theme::instance().current().isDark());
    EXPECT_EQ(pixelOf(&world.frame, lock->mapTo(&world.frame, inLock)),
              Theme::color(Palette::of(Brightness::light).base));
    EXPECT_EQ(pixelOf(&world.frame, inTitle), Theme::color(Palette::of(Brightness::light).chrome));

    await(fresh->updateSettings([](AppSettings& s) { s.uiFont = QStringLiteral("DejaVu Serif"); }));
    EXPECT_EQ(Theme::instance().current().fontFamily, QStringLiteral("DejaVu Serif"));
    auto* field = lock->findChild<QLineEdit*>(QStringLiteral("PinField"));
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pending = ensureKeychain(world.frame, dir.path(), [] { return false; });
        auto* question = qobject_cast<KeychainQuestion*>(world.frame.screen());
        ASSERT_NE(question, nullptr);
        QTest::mouseClick(question->findChild<QPushButton*>(QString::fromLatin1(c.button)), Qt::LeftButton);
        EXPECT_EQ(await(std::move(pending)), c.expected);
        EXPECT_EQ(platform::fileKeychainChosen(dir.path()), c.expected);
    }
    // Asked once: the next start goes straight on without showing anything.
    QWidget* before = world.frame.screen();
    EXPECT_TRUE(await(ensureKeychain(world.frame, dir.path(), [] { return false; })));
    EXPECT_EQ(world.frame.screen(), before);
    // With a keychain there is no question at all.
    QTemporaryDir other;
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
                               .launcher = [](const QString&, const QStringList&) { return false; }});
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
    EXPECT_TRUE(waitUntil([&] { return !world.frame.isVisible(); }));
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
    EXPECT_EQ(BrisklaneApp::storeSecrets(store),
              (QStringList{QStringLiteral("pw-a"), QStringLiteral("-----BEGIN KEY-----"),
                           QStringLiteral("phrase-b"), QStringLiteral("tok")}));
}
