/*
 * Carries a launch from opening the store to a usable window and undoes its shared wiring at the
 * end. start() loads the store, themes the window, starts the services that may run while locked,
 * and then picks the lock screen or the shell. Both routes meet in _showShell(), which fills the
 * controller's screen entries, builds the shell and lets _afterUnlock() start the rest once. The
 * controller outlives none of this by design of the destructor, which takes back the entries that
 * point here. ensureKeychain() is separate and settles where the vault key may live before the
 * store is first used.
 */
#include "app/brisklane_app.h"

#include "account/account_screens.h"
#include "auth/auth_service.h"
#include "diagnostics/crash_log.h"
#include "error.h"
#include "forwarding/forward_service.h"
#include "lock/keychain_question.h"
#include "lock/lock_screen.h"
#include "lock/vault_error_screen.h"
#include "mcp/approval_listener.h"
#include "mcp/config_dir.h"
#include "mcp/mcp_server.h"
#include "palette/command_palette.h"
#include "platform/keychain_choice.h"
#include "security/app_pin.h"
#include "settings/settings_dialog.h"
#include "shell/app_frame.h"
#include "shell/home_shell.h"
#include "shell/overlay_host.h"
#include "shell/panel_screens.h"
#include "shell/shell_controller.h"
#include "shell/status_bar.h"
#include "shell/title_bar.h"
#include "shell/update_item.h"
#include "shell/user_task.h"
#include "shell/workspace_commands.h"
#include "storage/app_store.h"
#include "sync/sync_dialog.h"
#include "theme/theme.h"
#include "update/update_service.h"
#include "workspace/layout_keeper.h"
#include "workspace/workspace.h"

#include <QCoroSignal>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLayout>

namespace brisklane {

BrisklaneApp::BrisklaneApp(AppFrame& frame, AppServices services, QObject* parent)
    : QObject(parent)
    , _frame(frame)
    , _overlay(&frame.overlay())
    , _services(services) {}

// Runs while the frame is being torn down, so the overlay is compared through the pointer saved at
// construction instead of asking the frame. A dialog context that someone else has set since then
// is left alone.
BrisklaneApp::~BrisklaneApp() {
    if (_services.controller.dialogContext() == _overlay)
        _services.controller.setDialogContext(nullptr);
    // When the user quits at the lock screen no shell was built and _setScreens() never ran, so
    // there is nothing to take back. Otherwise the sync entry holds `this` and would dangle if it
    // stayed in the controller.
    if (_shell) {
        _services.controller.screens.sync = nullptr;
        _services.controller.screens.settings = nullptr;
        _services.controller.screens.palette = nullptr;
        _services.controller.screens.signIn = nullptr;
        _services.controller.screens.accountCard = nullptr;
    }
}

void BrisklaneApp::_setScreens() {
    ShellController& controller = _services.controller;
    AppStore& store = _services.store;
    controller.screens.sync = [this, &controller, &store] {
        // The context is looked up at each call, not captured, so a request made while no overlay
        // is set does nothing. _syncOptions is likewise read through `this` when the dialog opens,
        // so options set after this point still apply.
        if (OverlayHost* host = controller.dialogContext())
            // Runs until the dialog closes.
            startUserTask(openSync(*host, store, _syncOptions), QStringLiteral("Syncing with the phone"),
                          host);
    };
    SettingsServices settings{store, _services.pin, _services.mcp, controller, _services.configDir};
    // An empty std::function would throw when called, so the default folder function takes its
    // place before the bundle is copied into the lambda below.
    if (!settings.configDir)
        settings.configDir = &brisklane::configDir;
    settings.crashLog = _services.crashLog;
    settings.auth = _services.auth;
    controller.screens.settings = [&controller, settings](SettingsTab tab) {
        if (OverlayHost* host = controller.dialogContext())
            openSettings(*host, settings, tab);
    };
}

HomeShell* BrisklaneApp::shell() const {
    return _shell;
}

LockScreen* BrisklaneApp::lockScreen() const {
    return _lockScreen;
}

QStringList BrisklaneApp::storeSecrets(const AppStore& store) {
    QStringList secrets;
    for (const Host& host : store.hosts) {
        for (const std::optional<QString>* value :
             {&host.password, &host.privateKey, &host.privateKeyPassphrase}) {
            // Unset and empty values are both skipped: a host with an empty password and a private
            // key adds one entry, not two. Repeats are kept, so a password shared by two hosts
            // appears twice.
            if (*value && !(*value)->isEmpty())
                secrets.append(**value);
        }
    }
    for (const QString& value : store.secrets) {
        if (!value.isEmpty())
            secrets.append(value);
    }
    return secrets;
}

AppTheme BrisklaneApp::themeFor(const AppSettings& settings) {
    return AppTheme::build(AppTheme::resolve(settings.themeMode, Theme::systemBrightness()), settings.uiFont);
}

// Never throws for a missing, unreadable or malformed file, because it runs before any window
// exists to show an error in. Each of those cases yields default settings, and the file is only
// read.
AppSettings BrisklaneApp::readSettingsFile(const QString& dataDir) {
    QFile file(QDir(dataDir).filePath(QStringLiteral("settings.json")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = file.readAll();
    try {
        return AppSettings::fromJson(parseJson(text));
    } catch (const std::exception&) {
        return {};
    }
}

void BrisklaneApp::_setState(State state) {
    // Stored before the signal goes out, so a slot that calls state() or locked() sees the new
    // value.
    _state = state;
    Q_EMIT stateChanged(state);
}

void BrisklaneApp::_applyTheme() {
    Theme::instance().apply(themeFor(_services.store.settings));
}

// The object may be destroyed while a co_await is suspended. `self` lives in the coroutine frame
// and turns null then, so it is checked after each wait before any member is touched.
QCoro::Task<void> BrisklaneApp::start() {
    QPointer<BrisklaneApp> self(this);
    try {
        co_await _services.store.init();
    } catch (const Error& e) {
        if (!self)
            co_return;
        // Start-up stops here: nothing that could save runs, and the files stay as they are.
        auto* screen = new VaultErrorScreen(e.message(), _services.store.dir);
        connect(screen, &VaultErrorScreen::quitRequested, &_frame, &QWidget::close);
        _frame.setScreen(screen);
        _setState(State::failed);
        co_return;
    }
    if (!self)
        co_return;
    // Applied once by hand because the connection below is made after init() and so misses
    // anything emitted during the load. From then on each change of the store rebuilds the theme
    // from the current settings.
    _applyTheme();
    connect(&_services.store, &AppStore::changed, this, &BrisklaneApp::_applyTheme);

    // These run while locked as well.
    AppStore& store = _services.store;
    if (_services.crashLog) {
        // Both callbacks read the store when they are called, so a changed consent setting or a
        // newly added password counts without another init().
        _services.crashLog->init(
            store.dir, [&store] { return store.settings.sendCrashReports; },
            [&store] { return storeSecrets(store); });
    }
    if (UpdateService* updates = _services.updates) {
        updates->setUrlOpener([](const QUrl& url) { QDesktopServices::openUrl(url); });
        // "Restart to update" has started the installer already: the window goes without the close handler.
        updates->setCloseApp([] { QCoreApplication::quit(); });
        _frame.setCloseHandler([updates]() -> QCoro::Task<void> { co_await updates->installOnExit(); });
        updates->start();
    }
    // The account start-up is not awaited, so the PIN question below does not wait for it to
    // finish.
    if (_services.auth) {
        _services.auth->setUrlOpener([](const QUrl& url) { QDesktopServices::openUrl(url); });
        // Reports its own failures; anything else goes to the crash log.
        if (_services.crashLog)
            _services.crashLog->watch(_services.auth->init(), QStringLiteral("account"));
        else
            CrashLog::detach(_services.auth->init(), QStringLiteral("account"));
    }

    bool pinSet = false;
    try {
        pinSet = co_await _services.pin.isSet();
    } catch (const Error&) {
        // A keychain that cannot say whether a PIN exists must not let anybody in.
        pinSet = true;
    }
    if (!self)
        co_return;
    if (pinSet)
        _showLockScreen();
    else
        _showShell();
}

// The screen gets only two callbacks and no access to the store. Its unlocked signal is the single
// way from here to _showShell().
void BrisklaneApp::_showLockScreen() {
    LockScreen::Checks checks;
    AppPin& pin = _services.pin;
    checks.verify = [&pin](QString text) { return pin.verify(std::move(text)); };
    checks.wait = _lockWait;
    auto* screen = new LockScreen(std::move(checks));
    _lockScreen = screen;
    connect(screen, &LockScreen::unlocked, this, &BrisklaneApp::_showShell);
    _frame.setScreen(screen);
    _setState(State::locked);
}

void BrisklaneApp::_showShell() {
    // A repeated unlocked signal must not build a second shell or install the screens and listener
    // twice.
    if (_shell)
        return;
    const ShellServices shellServices{_services.store, _services.workspace, _services.forwards, _services.mcp,
                                      _services.controller};
    // The overlay becomes the dialog context before the shell appears, since the screen entries
    // silently do nothing without one.
    _services.controller.setDialogContext(&_frame.overlay());
    _setScreens();
    if (_services.pool)
        installPanelScreens(shellServices, *_services.pool);
    installCommandPalette(shellServices);
    _frame.titleBar().enterFullMode(shellServices);
    if (_services.auth)
        installAccountScreens(_services.controller, *_services.auth, _frame.titleBar());
    _shell = new HomeShell(shellServices);
    // AI tool calls are put to the user only while the shell is shown; it owns the listener.
    ShellController& controller = _services.controller;
    new ApprovalListener(
        _services.mcp.broker(), [&controller] { return controller.dialogContext(); }, _shell);
    if (_services.updates)
        _shell->statusBar()->updateSlot()->layout()->addWidget(new UpdateItem(*_services.updates));
    _frame.setScreen(_shell);
    Workspace& workspace = _services.workspace;
    // Set only now, so closing the window from the lock screen or the vault error screen is not
    // put to this guard. It asks each time, with the controller and workspace as they are then.
    _frame.setCloseGuard([&controller, &workspace] { return mayCloseWindow(controller, workspace); });
    // Listeners hear of the running state before the saved tabs, tunnels and MCP server are
    // started.
    _setState(State::running);
    _afterUnlock();
}

void BrisklaneApp::_afterUnlock() {
    // A flag of its own, apart from _shell, keeps the tunnels and the MCP server from being
    // started twice in this object's life.
    if (_servicesStarted)
        return;
    _servicesStarted = true;
    // The tabs of the last session first, so that their terminals connect alongside the tunnels.
    (new LayoutKeeper(_services.workspace, _services.store, this))->restore();
    _services.forwards.startAuto();
    if (_services.store.settings.mcpEnabled)
        // Runs on by itself and reports its own failure.
        CrashLog::detach(_services.mcp.start(), QStringLiteral("Starting the MCP server"));
}

QCoro::Task<bool> ensureKeychain(AppFrame& frame, QString dataDir,
                                 std::function<bool()> osKeychainAvailable) {
    // The cheapest answers come first: the environment variable, then a choice saved earlier. The
    // keychain probe runs only when both say no, and the question appears only when the probe
    // fails too.
    if (qEnvironmentVariable("BRISKLANE_KEYCHAIN") == QLatin1String("file") ||
        platform::fileKeychainChosen(dataDir) || osKeychainAvailable())
        co_return true;
    auto* question = new KeychainQuestion(dataDir);
    frame.setScreen(question);
    // Suspends without blocking the event loop until the user answers. A no returns false and
    // records nothing, so the next launch asks again.
    const bool useFile = co_await qCoro(question, &KeychainQuestion::answered);
    if (!useFile)
        co_return false;
    try {
        platform::chooseFileKeychain(dataDir);
    } catch (const Error& e) {
        frame.overlay().showNotice(e.message(), true);
        co_return false;
    }
    co_return true;
}

} // namespace brisklane
