#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace brisklane {

enum class UpdateState { none, available, downloading, ready };

// Finds newer versions of the app and, in an installed build, fetches and verifies the new installer in the
// background and runs it silently at exit or on "Restart to update".
//
// Data flow: `check` asks the vendor's API for the manifest; a newer version makes the state `available`. In
// an installed build (an uninstaller beside the executable) the installer named by the manifest streams into
// "<name>.part" in the updates directory while its SHA-256 is computed on the way; a matching digest renames
// it to the installer and makes the state `ready`, anything else deletes the part and goes back to
// `available`. Only https addresses on the vendor's domain are used, redirects included. Every failure is
// silent: the state says everything the user sees. Emits `changed` on every change of state or progress.
//
// Lives on the UI thread; the download never blocks it (network and disk work in pieces, the digest of a file
// already on disk is computed on a worker).
class UpdateService : public QObject {
    Q_OBJECT

public:
    // Starts the installer without waiting for it, with the switches of a silent update (and of a relaunch
    // of the app when `relaunch` is set); false when it could not be started.
    using InstallerStarter = std::function<bool(const QString& installer, bool relaunch)>;
    using UrlOpener = std::function<void(const QUrl&)>;
    // For tests: the address to connect to for a host name, or nothing for the system's resolver.
    using Resolver = std::function<std::optional<QHostAddress>(const QString& host)>;

    struct Options {
        QString apiBase;       // empty: the build's vendor API base
        QString trustedDomain; // empty: the build's trusted domain
        QString updatesDir;    // empty: LOCALAPPDATA (or the user's cache directory) / Brisklane / updates
        QString executableDir; // empty: the running executable's directory
        QString appVersion;    // empty: the app's version
        InstallerStarter startInstaller; // empty: the platform's installer start
        UrlOpener openUrl;               // the UI sets the system's browser
        std::function<void()> closeApp;  // destroys the window after "Restart to update"
        Resolver resolve;
        std::optional<QSslConfiguration> tls;
        std::chrono::milliseconds checkTimeout = std::chrono::seconds(15);
        std::chrono::milliseconds responseTimeout = std::chrono::seconds(30);
        std::chrono::milliseconds stallTimeout = std::chrono::seconds(60);
        std::chrono::milliseconds recheckInterval = std::chrono::hours(6);
    };

    explicit UpdateService(Options options, QObject* parent = nullptr);
    explicit UpdateService(QObject* parent = nullptr)
        : UpdateService(Options(), parent) {}
    ~UpdateService() override;

    static UpdateService& instance();

    // Cleans up the updates directory, checks, and re-checks every six hours. Returns at once.
    void start();
    // One check, and the download when it finds an installer for an installed build. Does nothing while a
    // check runs or once an installer is ready.
    QCoro::Task<void> check();
    // Runs the ready installer (relaunching the app afterwards) and closes the app.
    QCoro::Task<void> restartNow();
    // Runs the ready installer silently, without relaunch; the app closes in any case.
    QCoro::Task<void> installOnExit();
    // Opens the download page of the newest version in the browser.
    void openDownload();

    // Whether `candidate` is newer than `appVersion`: three dotted numbers compared in order (a piece that is
    // not a number counts as 0, a fourth is ignored), and a final release is newer than its pre-releases.
    static bool isNewerVersion(const QString& candidate, const QString& appVersion);
    bool isNewerVersion(const QString& candidate) const { return isNewerVersion(candidate, _appVersion); }
    // Whether `text` is an https address on `domain` or one of its subdomains.
    static bool trustedUrl(const QString& text, const QString& domain);
    bool trustedUrl(const QString& text) const { return trustedUrl(text, _trustedDomain); }

    UpdateState state() const { return _state; }
    std::optional<QString> version() const { return _version; }
    std::optional<QString> url() const { return _url; }
    double progress() const { return _progress; }
    std::optional<QString> installerFile() const { return _installerFile; }
    bool checking() const { return _checking; }
    bool available() const { return _version && isNewerVersion(*_version); }
    bool isInstalledBuild() const;
    QString updatesDir() const { return _updatesDir; }

    // The application sets these once its window exists.
    void setUrlOpener(UrlOpener opener) { _options.openUrl = std::move(opener); }
    void setCloseApp(std::function<void()> closeApp) { _options.closeApp = std::move(closeApp); }

    static QString defaultUpdatesDir();

Q_SIGNALS:
    void changed();

private:
    void _cleanUp();
    // Whether the updates directory is a real directory of this user (created owner-only when `create`).
    bool _usableDir(bool create) const;
    QCoro::Task<void> _download(QString installer, QString digest, QString version);
    void _markReady(const QString& file);
    QNetworkRequest _request(const QUrl& url) const;

    Options _options;
    QString _appVersion;
    QString _trustedDomain;
    QString _updatesDir;
    QNetworkAccessManager _network;
    QTimer _timer;

    std::optional<QString> _version;
    std::optional<QString> _url;
    UpdateState _state = UpdateState::none;
    double _progress = 0;
    std::optional<QString> _installerFile;
    bool _checking = false;
};

} // namespace brisklane
