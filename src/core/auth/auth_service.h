#pragma once

#include "models/json.h"

#include <QCoroTask>
#include <QMap>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace brisklane {

class AppStore;

enum class AuthProvider { google, apple, github };
QString providerName(AuthProvider provider);

// The user's optional account with the vendor's account server: sign-up, password and e-mail-code sign-in,
// browser sign-in through GitHub, Google or Apple, password reset, profile name and photo, sign-out.
//
// The signed-in state (token and user record) is kept in the vault's secrets under "pbAuth", rewritten on
// every change and removed on sign-out. The token is valid while the `exp` of its middle part lies in the
// future; a 401 answer, or a request made with a stored token that expired, signs the user out. Every
// operation gives either nothing (success) or one sentence for the user; none throws. Browser sign-in opens
// the provider's page outside the app and learns the result from the server's event stream (/api/realtime).
//
// Lives on the UI thread. Emits `changed` whenever the signed-in state or the user record changes.
class AuthService : public QObject {
    Q_OBJECT

public:
    using UrlOpener = std::function<void(const QUrl&)>;
    using Clock = std::function<qint64()>; // seconds since 1970

    struct Options {
        QString base;      // empty: the build's account server
        UrlOpener openUrl; // the system's browser; set by the UI
        std::chrono::milliseconds browserLimit = std::chrono::seconds(300);
        int browserAttempts = 3;
        Clock now; // empty: the system clock
    };
    using Result = std::optional<QString>; // nothing, or the failure's message

    AuthService(AppStore& store, Options options, QObject* parent = nullptr);
    ~AuthService() override;

    static AuthService& instance();

    // Reads the saved state and, when signed in, refreshes it in the background.
    QCoro::Task<void> init();

    // The sign-in providers the server offers, in enum order; all three when the server cannot be asked.
    QCoro::Task<std::vector<AuthProvider>> enabledProviders();
    QCoro::Task<Result> signUp(QString email, QString password);
    QCoro::Task<Result> signInWithPassword(QString email, QString password);
    // The code request's id, or the failure's message: exactly one is set.
    QCoro::Task<std::pair<std::optional<QString>, std::optional<QString>>> requestEmailCode(QString email);
    QCoro::Task<Result> verifyEmailCode(QString codeRequestId, QString code);
    QCoro::Task<Result> signInWith(AuthProvider provider);
    QCoro::Task<Result> resetPassword(QString email);
    // `avatarPath` is an image file on this computer.
    QCoro::Task<Result> updateProfile(std::optional<QString> name = std::nullopt,
                                      std::optional<QString> avatarPath = std::nullopt,
                                      bool removeAvatar = false);
    void signOut();

    void setUrlOpener(UrlOpener opener) { _options.openUrl = std::move(opener); }

    bool signedIn() const;
    std::optional<QString> token() const;
    QMap<QString, QString> authHeader() const;
    std::optional<QString> userId() const;
    std::optional<QString> name() const;
    std::optional<QString> email() const;
    std::optional<QString> avatarUrl() const;
    QString displayName() const;
    QString initials() const;

    // Seconds since 1970 at which `token` expires (0 when unreadable).
    static qint64 tokenExpiry(const QString& token);

Q_SIGNALS:
    void changed();

private:
    struct Multipart;
    QCoro::Task<Json> _send(QByteArray method, QString path, std::optional<Json> body,
                            std::shared_ptr<Multipart> multipart = {});
    QCoro::Task<void> _storeAuth(const Json& answer);
    QCoro::Task<void> _browserAttempt(AuthProvider provider);
    void _setState(QString token, Json model);
    void _persist();
    QString _text(const char* key) const;
    Result _message(std::exception_ptr error) const;

    AppStore& _store;
    Options _options;
    QNetworkAccessManager _network;
    QString _token;
    Json _model; // null when there is no record
};

} // namespace brisklane
