// The process entry of Brisklane: hands a second launch on the same data over to the running window, gives
// diagnostics a console on Windows, shows the window, and runs the start-up sequence (BrisklaneApp).

#include "app/brisklane_app.h"
#include "auth/auth_service.h"
#include "diagnostics/crash_log.h"
#include "forwarding/forward_service.h"
#include "mcp/mcp_server.h"
#include "platform/console.h"
#include "platform/keychain_choice.h"
#include "platform/single_instance.h"
#include "security/app_pin.h"
#include "shell/app_frame.h"
#include "shell/home_shell.h"
#include "shell/shell_controller.h"
#include "ssh/ssh_pool.h"
#include "storage/app_store.h"
#include "storage/data_dir.h"
#include "theme/theme.h"
#include "update/update_service.h"
#include "workspace/workspace.h"

#include <QApplication>
#include <QDateTime>
#include <QPointer>

#include <cstdio>

using namespace brisklane;

namespace {

// An exception thrown from an event handler or a slot is recorded in the crash log and the program goes on.
class GuardedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        return CrashLog::deliverGuarded([&] { return QApplication::notify(receiver, event); });
    }
};

// With BRISKLANE_FIRST_FRAME_EXIT set, prints the wall-clock time of the home shell's first painted frame
// ("first-frame <ms since the epoch>") and quits: the start-up benchmark reads it.
class FirstFrameProbe : public QObject {
public:
    explicit FirstFrameProbe(QWidget* shell)
        : QObject(shell) {
        shell->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !_done) {
            _done = true;
            QMetaObject::invokeMethod(
                this,
                [] {
                    std::printf("first-frame %lld\n",
                                static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
                    std::fflush(stdout);
                    QCoreApplication::quit();
                },
                Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool _done = false;
};

QCoro::Task<void> run(AppFrame& frame, QString dataDir) {
    if (!co_await ensureKeychain(frame, dataDir, &platform::osKeychainAvailable)) {
        QCoreApplication::quit();
        co_return;
    }
    // The services exist from here on: the keychain back end is chosen when the store is first used.
    AppServices services{AppStore::instance(),       AppPin::instance(),         Workspace::instance(),
                         ForwardService::instance(), McpServer::instance(),      ShellController::instance(),
                         &CrashLog::instance(),      &UpdateService::instance(), &AuthService::instance(),
                         &SshPool::instance()};
    auto* root = new BrisklaneApp(frame, services, &frame);
    if (qEnvironmentVariableIsSet("BRISKLANE_FIRST_FRAME_EXIT")) {
        QObject::connect(root, &BrisklaneApp::stateChanged, root, [root](BrisklaneApp::State state) {
            if (state == BrisklaneApp::State::running)
                new FirstFrameProbe(root->shell());
            else if (state != BrisklaneApp::State::starting)
                QCoreApplication::exit(1);
        });
    }
    co_await root->start();
}

} // namespace

int main(int argc, char** argv) {
    GuardedApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brisklane"));
    QApplication::setOrganizationName(QStringLiteral("Brisklane"));
    QApplication::setApplicationVersion(QStringLiteral("1.1.0"));
    QApplication::setDesktopFileName(QStringLiteral("brisklane"));
    QApplication::setEffectEnabled(Qt::UI_AnimateMenu, false);
    QApplication::setEffectEnabled(Qt::UI_FadeMenu, false);

    const QString dataDir = appDataDir();
    platform::SingleInstance instance(platform::SingleInstance::keyFor(dataDir));
    // One window per data directory: two would each keep their own copy of the vault and save over each
    // other's changes. Every later launch, with a link or without, brings the running window forward.
    if (instance.activateRunning())
        return 0;
    // A launch from a terminal writes its diagnostics there (a Windows GUI program has no console of its
    // own); a launch that only asked the running window forward has nothing to say.
    platform::attachConsoleForDiagnostics();

    Theme::instance().apply(BrisklaneApp::themeFor(BrisklaneApp::readSettingsFile(dataDir)));
    AppFrame frame;
    frame.setGeometry(10, 10, 1280, 720);
    frame.show();
    frame.raise();
    frame.activateWindow();

    instance.listen();
    QObject::connect(&instance, &platform::SingleInstance::activationRequested, &frame, [&frame] {
        if (frame.isMinimized())
            frame.setWindowState(frame.windowState() & ~Qt::WindowMinimized);
        frame.show();
        frame.raise();
        frame.activateWindow();
    });

    CrashLog::instance().watch(run(frame, dataDir), QStringLiteral("start-up"));
    return QApplication::exec();
}
