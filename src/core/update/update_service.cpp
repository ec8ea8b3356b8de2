/*
 * Looks for a newer version of the application, downloads its installer where that is possible and
 * starts it on request. A check reads a JSON manifest; an acceptable offer moves the state from
 * none to available, and an installed build goes on through downloading to ready. A failed
 * download falls back to available, so a later check tries again. The coroutines can outlive the
 * service, so they hold a QPointer to it and test it after waiting, before touching members. An
 * installer gets its final name only once its SHA-256 matches the manifest's.
 */
#include "update/update_service.h"

#include "app_info.h"
#include "diagnostics/crash_log.h"
#include "models/json.h"
#include "platform/installer.h"
#include "platform/paths.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrlQuery>
#include <QtConcurrent>

#include <memory>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace brisklane {

namespace {

constexpr int maxManifestDepth = 16;
constexpr qint64 maxManifestBytes = 1024 * 1024;
// The most taken from a reply in one read. The reply's own buffer holds four such pieces, 4 * 256
// KiB = 1 MiB.
constexpr qint64 readPiece = 256 * 1024;

// Group 1 is the version and group 2 is ".part" for an unfinished download, empty for a finished
// installer. _download builds its file names to this pattern; if the two drift apart, the clean-up
// no longer finds the files.
const QRegularExpression& installerName() {
    static const QRegularExpression pattern(QStringLiteral(R"(^Brisklane-Setup-(.+)\.exe(\.part)?$)"));
    return pattern;
}

// A version from the manifest becomes part of a file name: only characters that version texts use.
bool safeVersionText(const QString& version) {
    // At most 64 characters, the first a letter or digit. Path separators are not in the set, and
    // ".." needs its own test because single dots are allowed.
    static const QRegularExpression pattern(QStringLiteral(R"(^[0-9A-Za-z][0-9A-Za-z.+_-]{0,63}$)"));
    return pattern.match(version).hasMatch() && !version.contains(QStringLiteral(".."));
}

// Reads the file through the hash piece by piece, not into memory as a whole. An empty result
// means the file could not be opened or read.
QString sha256OfFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return QString::fromLatin1(hash.result().toHex());
}

// The manifest object, or nothing for text that is not a JSON object of modest size and depth.
std::optional<Json> parseManifest(const QByteArray& body) {
    if (body.size() > maxManifestBytes)
        return std::nullopt;
    Json value = parseJsonOrDiscarded(body, maxManifestDepth);
    if (!value.is_object())
        return std::nullopt;
    return value;
}

// A field of another JSON type counts as missing, so a malformed manifest yields no offer instead
// of an exception from get.
std::optional<QString> textField(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

// Drops everything from the first dash, turns pieces that are not plain numbers into 0 and pads to
// three: "1.10" gives 1, 10, 0 and "2.0.1-beta" gives 2, 0, 1. Callers may therefore index 0 to 2
// without a size check.
QList<int> versionNumbers(const QString& text) {
    const QString release = text.section(QLatin1Char('-'), 0, 0);
    QList<int> numbers;
    for (const QString& piece : release.split(QLatin1Char('.'))) {
        bool ok = false;
        const int n = piece.toInt(&ok);
        numbers.append(ok ? n : 0);
    }
    while (numbers.size() < 3)
        numbers.append(0);
    return numbers;
}

} // namespace

UpdateService::UpdateService(Options options, QObject* parent)
    : QObject(parent)
    , _options(std::move(options)) {
    // Empty options fall back to the application's own values, resolved once here; later code
    // reads the members and does not repeat the choice.
    _appVersion = _options.appVersion.isEmpty() ? appinfo::version() : _options.appVersion;
    _trustedDomain = _options.trustedDomain.isEmpty() ? appinfo::trustedDomain() : _options.trustedDomain;
    _updatesDir = _options.updatesDir.isEmpty() ? defaultUpdatesDir() : _options.updatesDir;
    if (_options.apiBase.isEmpty())
        _options.apiBase = appinfo::vendorApiBase();
    if (!_options.startInstaller)
        _options.startInstaller = &platform::startInstaller;
    connect(&_timer, &QTimer::timeout, this,
            [this] { CrashLog::detach(check(), QStringLiteral("Checking for updates")); });
}

UpdateService::~UpdateService() = default;

UpdateService& UpdateService::instance() {
    static UpdateService service;
    return service;
}

QString UpdateService::defaultUpdatesDir() {
    QString root = qEnvironmentVariable("LOCALAPPDATA");
    if (root.isEmpty()) // the user's own cache directory, never a directory that other users share
        root = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (root.isEmpty())
        root = QDir::home().filePath(QStringLiteral(".cache"));
    return QDir(root).filePath(QStringLiteral("Brisklane/updates"));
}

// With `create` the directory is made first, as the download needs; the clean-up passes false and
// so leaves nothing behind where no download ever ran. An existing link is not handed to
// makeOwnerOnlyPath and is refused by the test below.
bool UpdateService::_usableDir(bool create) const {
    if (create && !QFileInfo(_updatesDir).isSymLink() && !platform::makeOwnerOnlyPath(_updatesDir))
        return false;
    const QFileInfo info(_updatesDir);
    // A link could send the clean-up or the download into a directory somebody else chose.
    if (info.isSymLink() || !info.isDir())
        return false;
#ifndef Q_OS_WIN
    // A directory owned by another user is refused, even if this process can write to it.
    if (info.ownerId() != uint(::getuid()))
        return false;
#endif
    return true;
}

bool UpdateService::isInstalledBuild() const {
    const QString dir =
        _options.executableDir.isEmpty() ? QCoreApplication::applicationDirPath() : _options.executableDir;
    // The file unins000.exe beside the executable marks an installed copy. Without it a check
    // stops at available and the user is left with the download page.
    return QFile::exists(QDir(dir).filePath(QStringLiteral("unins000.exe")));
}

bool UpdateService::isNewerVersion(const QString& candidate, const QString& appVersion) {
    // Compares number by number, so 1.10.0 is newer than 1.9.3, which a comparison of texts would
    // get wrong. Pieces after the third are ignored.
    const QList<int> a = versionNumbers(candidate);
    const QList<int> b = versionNumbers(appVersion);
    for (int i = 0; i < 3; ++i) {
        if (a[i] != b[i])
            return a[i] > b[i];
    }
    // The numbers are equal from here on. A candidate with a dash is never newer, so 1.3.0-rc2
    // does not replace 1.3.0-rc1; without one it is newer only than a dashed version, so 1.3.0
    // replaces 1.3.0-rc2.
    if (candidate.contains(QLatin1Char('-')))
        return false;
    return appVersion.contains(QLatin1Char('-'));
}

bool UpdateService::trustedUrl(const QString& text, const QString& domain) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || domain.isEmpty())
        return false;
    const QString host = url.host();
    // The dot before the domain matters: it admits subdomains but not a foreign host whose name
    // merely ends in the same letters.
    return host == domain || host.endsWith(QLatin1Char('.') + domain);
}

void UpdateService::start() {
    // Runs before the check, because a download started by the check writes a .part file that the
    // clean-up would remove.
    _cleanUp();
    CrashLog::detach(check(), QStringLiteral("Checking for updates"));
    // The timer covers the later checks only; a second call to start leaves a running interval as
    // it is.
    if (!_timer.isActive())
        _timer.start(_options.recheckInterval);
}

void UpdateService::_cleanUp() {
    if (!_usableDir(false))
        return;
    QDir dir(_updatesDir);
    // Only installers and their parts, the files this service writes; anything else stays.
    const QStringList files = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : files) {
        const QRegularExpressionMatch match = installerName().match(name);
        if (!match.hasMatch())
            continue;
        // Keeps finished installers newer than the running version, so that _download can reuse
        // them after a hash check. Running 1.2.0, the 1.3.0 installer stays, while the 1.2.0 one
        // and any .part file go.
        const bool keep = match.captured(2).isEmpty() && isNewerVersion(match.captured(1));
        if (!keep && !dir.remove(name))
            return; // any failure ends the clean-up
    }
}

QNetworkRequest UpdateService::_request(const QUrl& url) const {
    QUrl target = url;
    QNetworkRequest request;
    if (_options.resolve) {
        // Connects to the resolved address while the certificate is still checked against the host
        // name, and the Host header still names the host. A port goes into that header only when
        // the URL gives one. Without a resolved address the name is left to the ordinary lookup.
        if (const auto address = _options.resolve(url.host())) {
            target.setHost(address->toString());
            request.setPeerVerifyName(url.host());
            request.setRawHeader("Host",
                                 url.port() > 0
                                     ? (url.host() + QLatin1Char(':') + QString::number(url.port())).toUtf8()
                                     : url.host().toUtf8());
        }
    }
    request.setUrl(target);
    if (_options.tls)
        request.setSslConfiguration(*_options.tls);
    // Every redirect is put to `trustedUrl` first.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    return request;
}

QCoro::Task<void> UpdateService::check() {
    // _checking stays set while _download is awaited below, so a timer tick during a long download
    // does not start a second one. Once an installer is ready, no further check is made.
    if (_checking || (_state == UpdateState::ready && _installerFile))
        co_return;
    _checking = true;
    const QPointer<UpdateService> self(this);
    try {
        QUrl address(_options.apiBase + QStringLiteral("/v1/app/latest"));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("platform"), appinfo::platformWord());
        query.addQueryItem(QStringLiteral("version"), _appVersion);
        address.setQuery(query);
        QNetworkRequest request(address);
        request.setTransferTimeout(int(_options.checkTimeout.count()));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        const QPointer<QNetworkReply> reply = _network.get(request);
        co_await qCoro(reply.data()).waitForFinished();
        // Either object may have been destroyed during the wait. Members are out of reach when
        // `self` is null.
        if (!self || !reply) {
            co_return;
        }
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A failed request, a status other than 200 or an unusable body all end as an empty
        // manifest, which leaves the fields below empty and the offer refused.
        const std::optional<Json> manifest = reply->error() == QNetworkReply::NoError && status == 200
                                                 ? parseManifest(reply->readAll())
                                                 : std::nullopt;
        const std::optional<QString> page = manifest ? textField(*manifest, "url") : std::nullopt;
        const std::optional<QString> newest = manifest ? textField(*manifest, "version") : std::nullopt;
        // Only a version newer than the running one, and never an older one over one found before.
        const bool offered = page && trustedUrl(*page) && newest && isNewerVersion(*newest) &&
                             (!_version || !isNewerVersion(*_version, *newest)) &&
                             _state != UpdateState::downloading;
        // The version already found passes again, since it is not older than itself. That is how
        // an offer whose download failed gets another try.
        if (offered) {
            _version = newest;
            _url = page;
            {
                _state = _state == UpdateState::none ? UpdateState::available : _state;
                Q_EMIT changed();
                const std::optional<QString> installer = textField(*manifest, "installer");
                const std::optional<QString> digest = textField(*manifest, "sha256");
                // The digest is lowered before it is passed on because toHex gives lowercase
                // digits and the comparison is by exact text.
                if (isInstalledBuild() && installer && digest && trustedUrl(*installer) &&
                    safeVersionText(*newest) && _state == UpdateState::available)
                    co_await _download(*installer, digest->toLower(), *newest);
            }
        }
    } catch (...) {
        // A check fails silently; the state says what the user sees.
    }
    if (self)
        _checking = false;
}

QCoro::Task<void> UpdateService::_download(QString installer, QString digest, QString version) {
    const QPointer<UpdateService> self(this);
    if (!_usableDir(true))
        co_return; // stays `available`: the download page still works
    const QString target =
        QDir(_updatesDir).filePath(QStringLiteral("Brisklane-Setup-") + version + QStringLiteral(".exe"));
    const QString part = target + QStringLiteral(".part");

    // An installer kept from an earlier run is reused if its hash matches, without a new download.
    // Hashing runs on a pool thread, so the service's thread is not held up by a large file.
    if (QFile::exists(target)) {
        QFuture<QString> hashing = QtConcurrent::run(sha256OfFile, target);
        const QString existing = co_await hashing;
        if (!self)
            co_return;
        if (existing == digest) {
            _markReady(target);
            co_return;
        }
    }

    _state = UpdateState::downloading;
    _progress = 0;
    Q_EMIT changed();

    QString failure;
    {
        // The bytes go to the .part name, so an interrupted download cannot be taken for a
        // finished installer. The block closes the file before it is renamed or removed below.
        QFile out(part);
        // Unbuffered, so that a full disk fails the write that hit it.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            failure = QStringLiteral("Could not write the installer: ") + out.errorString();
        } else {
            QCryptographicHash hash(QCryptographicHash::Sha256);
            qint64 received = 0;
            double notified = 0;
            const QPointer<QNetworkReply> reply = _network.get(_request(QUrl(installer)));
            // The network thread waits while this much is unread, so a body (with a length or without) goes
            // to the file as fast as it is written and is never gathered in memory.
            reply->setReadBufferSize(4 * readPiece);
            QTimer silence; // the response's deadline, then the longest pause between pieces
            silence.setSingleShot(true);
            // Keeps the first reason: abort makes the reply finish with an error of its own, which
            // would otherwise hide why it was stopped. The finish also wakes the wait below.
            const auto fail = [&](const QString& why) {
                if (failure.isEmpty())
                    failure = why;
                if (reply)
                    reply->abort();
            };
            connect(&silence, &QTimer::timeout, reply, [&] { fail(QStringLiteral("The download stalled")); });
            connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl& to) {
                if (trustedUrl(to.toString()))
                    Q_EMIT reply->redirectAllowed();
                else
                    fail(QStringLiteral("Redirected to an untrusted address"));
            });
            connect(reply, &QNetworkReply::readyRead, reply, [&] {
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                // Tested before anything is read, so the body of an error page never reaches the
                // file or the hash.
                if (status != 200) {
                    fail(QStringLiteral("HTTP ") + QString::number(status));
                    return;
                }
                // Each arrival of data restarts the timer, so a slow download may take any total
                // time as long as no single pause exceeds the limit.
                silence.start(_options.stallTimeout);
                while (reply->bytesAvailable() > 0) {
                    const QByteArray piece = reply->read(readPiece);
                    // The hash takes the same bytes as the file, in the same order, so the file
                    // need not be read again at the end.
                    hash.addData(piece);
                    if (out.write(piece) != piece.size()) {
                        fail(QStringLiteral("Could not write the installer: ") + out.errorString());
                        return;
                    }
                    received += piece.size();
                }
                // Without a length header this is 0 and the progress stays where it was. With one,
                // a signal goes out after each further 2 percent, so about 50 at most for a whole
                // download, however many pieces arrive.
                const qint64 total = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
                if (total >= 1) {
                    _progress = std::min(1.0, double(received) / double(total));
                    if (_progress - notified >= 0.02) {
                        notified = _progress;
                        Q_EMIT changed();
                    }
                }
            });
            silence.start(_options.responseTimeout);
            // A reply that has already finished will not emit the signal again, and waiting for it
            // would never end.
            if (!reply->isFinished())
                co_await qCoro(reply.data(), &QNetworkReply::finished);
            silence.stop();
            if (reply) {
                reply->deleteLater();
                if (failure.isEmpty()) {
                    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                    if (reply->error() != QNetworkReply::NoError)
                        failure = reply->errorString();
                    else if (status != 200)
                        failure = QStringLiteral("HTTP ") + QString::number(status);
                }
            } else if (failure.isEmpty()) {
                failure = QStringLiteral("The download was cut off");
            }
            out.close();
            // Compared only when the transfer itself succeeded, so a network or disk error keeps
            // its own message.
            if (failure.isEmpty() && QString::fromLatin1(hash.result().toHex()) != digest)
                failure = QStringLiteral("installer hash mismatch");
        }
    }
    if (!self)
        co_return;

    if (failure.isEmpty()) {
        // QFile::rename does not overwrite, so an old file whose hash did not match has to go
        // first.
        QFile::remove(target);
        if (QFile::rename(part, target)) {
            _markReady(target);
            co_return;
        }
        failure = QStringLiteral("Could not keep the installer");
    }
    // Shared end of the failure paths: the partial file is dropped and the offer stays open, so
    // the user can still use the download page and a later check can try again.
    QFile::remove(part);
    _state = UpdateState::available;
    Q_EMIT changed();
}

void UpdateService::_markReady(const QString& file) {
    // All three members are set before the signal, so a receiver that reads them sees a consistent
    // ready state.
    _installerFile = file;
    _state = UpdateState::ready;
    _progress = 1;
    Q_EMIT changed();
}

QCoro::Task<void> UpdateService::restartNow() {
    if (_state != UpdateState::ready || !_installerFile)
        co_return;
    // The application is closed only after the installer has started; if it did not, the state
    // stays ready and the user can try again.
    if (!_options.startInstaller(*_installerFile, true))
        co_return;
    if (_options.closeApp)
        _options.closeApp();
}

QCoro::Task<void> UpdateService::installOnExit() {
    if (_state != UpdateState::ready || !_installerFile)
        co_return;
    try {
        _options.startInstaller(*_installerFile, false);
    } catch (...) {
        // The app closes in any case.
    }
    co_return;
}

void UpdateService::openDownload() {
    // _url is stored only after trustedUrl accepted it in check, so no second test is made here.
    // Before the first offer this does nothing.
    if (_url && _options.openUrl)
        _options.openUrl(QUrl(*_url));
}

} // namespace brisklane
