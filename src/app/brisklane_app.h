#pragma once

#include "models/app_settings.h"
#include "sync/sync_server.h"
#include "theme/app_theme.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

namespace brisklane {

class AppFrame;
class AppPin;
class AppStore;
class AuthService;
class CrashLog;
class ForwardService;
class HomeShell;
class LockScreen;
class McpServer;
class OverlayHost;
class ShellController;
class SshPool;
class UpdateService;
class Workspace;

// The services the start-up sequence brings up and hands to the screens.
struct AppServices {
    AppStore& store;
    AppPin& pin;
    Workspace& workspace;
    ForwardService& forwards;
    McpServer& mcp;
    ShellController& controller;
    // Started during start-up and running while locked too; tests that do not need them leave them out.
    CrashLog* crashLog = nullptr;
    UpdateService* updates = nullptr;
    AuthService* auth = nullptr;
    // The shared SSH connections the file browser works through; without it the shell has no panels.
    SshPool* pool = nullptr;
    // The folder of mcp.json and audit.jsonl that the settings page names; empty: configDir().
    std::function<QString()> configDir;
};

// The root of the running application, from the store's start-up load on: opens the store, decides between
// the lock screen and the home shell, starts the services that must not run while locked once the user is let
// in (`_afterUnlock`: the auto-start tunnels, and the MCP server when enabled), and keeps the theme in step
// with the settings. The window itself is shown before, by `main`.
//
// A vault that cannot be opened stops start-up at the store: the window shows the reason and "Quit", and
// nothing that could save is started.
class BrisklaneApp : public QObject {
    Q_OBJECT

public:
    enum class State { starting, locked, running, failed };

    BrisklaneApp(AppFrame& frame, AppServices services, QObject* parent = nullptr);
    ~BrisklaneApp() override;

    // AppStore.init, then (after the crash log, update and account services, which take their places here
    // once they exist) AppPin.isSet, then the root screen.
    QCoro::Task<void> start();

    State state() const { return _state; }
    bool locked() const { return _state == State::locked; }
    HomeShell* shell() const;
    LockScreen* lockScreen() const;

    // How the lock screen waits between attempts (tests pass a fake clock).
    void setLockWait(std::function<QCoro::Task<void>(std::chrono::seconds)> wait) {
        _lockWait = std::move(wait);
    }

    // What the sync dialog's sessions are made with (tests keep them on loopback).
    void setSyncOptions(SyncSession::Options options) { _syncOptions = std::move(options); }

    // Every secret value the store holds (host passwords, private keys and passphrases, the vault's named
    // secrets), for the crash log to keep out of its records.
    static QStringList storeSecrets(const AppStore& store);

    // The theme the settings ask for, with the desktop's brightness for `system`.
    static AppTheme themeFor(const AppSettings& settings);
    // settings.json of `dataDir` as the store will read it (defaults when missing or damaged), for the theme
    // of the first frame before the store is open.
    static AppSettings readSettingsFile(const QString& dataDir);

Q_SIGNALS:
    void stateChanged(brisklane::BrisklaneApp::State state);

private:
    void _setState(State state);
    void _showLockScreen();
    void _showShell();
    // The entry points of the screens built here that the shell's menus and buttons open.
    void _setScreens();
    void _afterUnlock();
    void _applyTheme();

    AppFrame& _frame;
    // The frame's overlay, taken when the frame was whole: this object is the frame's child, so its
    // destructor runs while the frame is already being destroyed and may not call into it.
    OverlayHost* const _overlay;
    AppServices _services;
    State _state = State::starting;
    bool _servicesStarted = false;
    QPointer<HomeShell> _shell;
    QPointer<LockScreen> _lockScreen;
    std::function<QCoro::Task<void>(std::chrono::seconds)> _lockWait;
    SyncSession::Options _syncOptions;
};

// On a desktop without an OS keychain, asks once in `frame` whether the vault key may live in an owner-only
// file in `dataDir`, and remembers a yes. True when the store can go on (a keychain exists, the file was
// chosen now or before, or the environment asks for the file); false when the user chose to quit.
QCoro::Task<bool> ensureKeychain(AppFrame& frame, QString dataDir, std::function<bool()> osKeychainAvailable);

} // namespace brisklane
