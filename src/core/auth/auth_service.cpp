/*
 * Keeps the user signed in to the account server. The state is a token and a user record, held in
 * memory and mirrored as one entry among the store's secrets. Operations send through `_send`,
 * which adds the token, limits the answer and throws on failure; `_storeAuth` then checks a
 * sign-in answer, and `_setState` saves it and emits `changed`. Operations returning a `Result`
 * turn exceptions into text with `_message`; no value means success. `init` has to run before a
 * saved sign-in is visible, and the browser sign-in also keeps an event stream open beside its
 * requests.
 */
#include "auth/auth_service.h"

#include "app_info.h"
#include "auth/event_stream.h"
#include "diagnostics/crash_log.h"
#include "error.h"
#include "models/json.h"
#include "storage/app_store.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace brisklane {

namespace {

const QString secretKey = QStringLiteral("pbAuth");
constexpr int maxAnswerDepth = 32;
// Qt applies this to a transfer that makes no progress, so it is no limit on the total time of a
// slow but moving answer.
constexpr int requestTimeoutMs = 30 * 1000;
// Bound given to the event stream parser; when `feed` returns false the browser sign-in is given
// up.
constexpr qsizetype maxEventBuffer = 1024 * 1024;
constexpr qint64 maxAnswerBytes = 2 * 1024 * 1024; // far above any answer of the account server

// Requests go to the configured server only: a redirect elsewhere would carry the user's password or token
// to another origin, so only redirects to the same scheme, host and port are followed.
void stayOnOrigin(QNetworkRequest& request) {
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
}

// A request the account server answered with a failure, or could not be made (status 0).
class AccountError : public Error {
public:
    // `underlying` is the text for failures without a usable HTTP answer. When it is empty the
    // message is made from the status, e.g. "Request failed (404)", and `_message` prefers the
    // server's own words from `answer`.
    AccountError(int httpStatus, Json body, QString underlying)
        : Error(underlying.isEmpty()
                    ? QStringLiteral("Request failed (") + QString::number(httpStatus) + QLatin1Char(')')
                    : underlying)
        , status(httpStatus)
        , answer(std::move(body)) {}
    BRISKLANE_ERROR_CLONE(AccountError)

    int status;
    // Null when the body was not readable JSON, hence the type check in `serverMessage`.
    Json answer;
    QString serverMessage() const {
        const auto it = answer.is_object() ? answer.find("message") : answer.end();
        return it != answer.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                     : QString();
    }
};

// A type of its own, not an `AccountError`, so `signInWith` does not retry after a timeout and
// `_message` can word it separately.
class SignInTimeout : public Error {
public:
    SignInTimeout()
        : Error(QStringLiteral("Sign-in timed out")) {}
    BRISKLANE_ERROR_CLONE(SignInTimeout)
};

// Unreadable input becomes a null value instead of an exception, so callers have to test
// `is_object()` before they look anything up.
Json parseAnswer(const QByteArray& body) {
    Json value = parseJsonOrDiscarded(body, maxAnswerDepth);
    return value.is_discarded() ? Json() : value;
}

// A missing key, a value that is no string and an `object` that is no object all give an empty
// string; callers therefore treat empty as absent.
QString textOf(const Json& object, const char* key) {
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

} // namespace

// Wakes the browser sign-in when its event stream has news: data, its end, or the time limit.
class StreamWaiter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // Carries no reason on purpose: the receiver checks the time limit, the data and the end of
    // the stream itself after each wake-up.
    void poke();
};

// Content of a form upload: `fields` become plain text parts, and the file at `filePath` becomes
// the part named "avatar".
struct AuthService::Multipart {
    QList<QPair<QString, QString>> fields;
    QString filePath;
};

// These words are compared with the names in the server's provider list and sent back as
// "provider", so they have to match the server's spelling.
QString providerName(AuthProvider provider) {
    switch (provider) {
    case AuthProvider::google:
        return QStringLiteral("google");
    case AuthProvider::apple:
        return QStringLiteral("apple");
    case AuthProvider::github:
        return QStringLiteral("github");
    }
    return {};
}

AuthService::AuthService(AppStore& store, Options options, QObject* parent)
    : QObject(parent)
    , _store(store)
    , _options(std::move(options)) {
    // Request paths begin with a slash and are appended to the base as it is, so a base passed in
    // `options` should not end with one; the default has its slashes removed already.
    if (_options.base.isEmpty())
        _options.base = appinfo::accountBase();
    if (!_options.now)
        _options.now = [] { return QDateTime::currentSecsSinceEpoch(); };
}

AuthService::~AuthService() = default;

AuthService& AuthService::instance() {
    static AuthService service(AppStore::instance(), Options());
    return service;
}

// Reads the `exp` claim, in seconds since 1970, from the middle of the three dot-separated parts
// of a JWT. The signature is not checked; the server does the judging. Anything unreadable gives
// 0, which `signedIn` treats as long expired.
qint64 AuthService::tokenExpiry(const QString& token) {
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return 0;
    QByteArray middle = parts[1].toLatin1();
    // Restores the padding that JWTs leave out: 6 characters get two "=", 7 get one, and 8 get
    // none because of the outer `% 4`.
    middle.append(QByteArray((4 - middle.size() % 4) % 4, '='));
    const auto decoded = QByteArray::fromBase64Encoding(middle, QByteArray::Base64UrlEncoding);
    const auto plain = decoded ? decoded : QByteArray::fromBase64Encoding(middle);
    if (!plain)
        return 0;
    const Json claims = parseAnswer(*plain);
    const auto exp = claims.is_object() ? claims.find("exp") : claims.end();
    if (exp == claims.end())
        return 0;
    if (exp->is_number())
        return exp->get<qint64>();
    // An expiry written as text, such as "1700000000", is accepted too; text that is no number
    // gives 0.
    if (exp->is_string())
        return QString::fromStdString(exp->get<std::string>()).toLongLong();
    return 0;
}

// Worked out at each call, so a sign-in lapses by itself, without a `changed` signal, in the
// second the token expires: with an expiry of 1000 it holds at 999 and no longer at 1000.
bool AuthService::signedIn() const {
    return !_token.isEmpty() && tokenExpiry(_token) > _options.now();
}

std::optional<QString> AuthService::token() const {
    return signedIn() ? std::optional(_token) : std::nullopt;
}

QMap<QString, QString> AuthService::authHeader() const {
    QMap<QString, QString> header;
    if (signedIn())
        header.insert(QStringLiteral("authorization"), _token);
    return header;
}

QString AuthService::_text(const char* key) const {
    return textOf(_model, key);
}

std::optional<QString> AuthService::userId() const {
    return signedIn() ? std::optional(_text("id")) : std::nullopt;
}

// Unlike `userId`, this and `email` depend only on the record, so they keep their value after the
// token expires until the state is cleared.
std::optional<QString> AuthService::name() const {
    return _model.is_object() ? std::optional(_text("name")) : std::nullopt;
}

std::optional<QString> AuthService::email() const {
    return _model.is_object() ? std::optional(_text("email")) : std::nullopt;
}

// Builds base/api/files/collection/record id/file name, with the collection's name standing in
// when its id is missing. Each part is percent-encoded on its own, so a slash inside a part cannot
// add a path segment.
std::optional<QString> AuthService::avatarUrl() const {
    const QString avatar = _text("avatar");
    if (!signedIn() || avatar.isEmpty())
        return std::nullopt;
    const QString collection =
        _text("collectionId").isEmpty() ? _text("collectionName") : _text("collectionId");
    const auto encode = [](const QString& part) {
        return QString::fromLatin1(QUrl::toPercentEncoding(part));
    };
    return _options.base + QStringLiteral("/api/files/") + encode(collection) + QLatin1Char('/') +
           encode(_text("id")) + QLatin1Char('/') + encode(avatar);
}

QString AuthService::displayName() const {
    const QString trimmed = _text("name").trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    const QString mail = _text("email");
    if (mail.contains(QLatin1Char('@')))
        return mail.section(QLatin1Char('@'), 0, 0);
    if (!mail.isEmpty())
        return mail;
    return QStringLiteral("Account");
}

// Takes the first letter of the first two pieces and ignores the rest: "ada.b.lovelace" gives
// "AB", "Account" gives "A". A name made only of separators, such as "--", leaves no piece and
// gives "?".
QString AuthService::initials() const {
    static const QRegularExpression separators(QStringLiteral(R"([\s._-]+)"));
    const QStringList pieces = displayName().split(separators, Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return QStringLiteral("?");
    if (pieces.size() == 1)
        return pieces[0].left(1).toUpper();
    return (pieces[0].left(1) + pieces[1].left(1)).toUpper();
}

// Changes after start-up go through here, so memory, store and listeners stay in step. An
// unchanged state returns early and causes neither a save nor a signal, which makes repeated
// clearing harmless.
void AuthService::_setState(QString newToken, Json model) {
    if (newToken == _token && model == _model)
        return;
    _token = std::move(newToken);
    _model = std::move(model);
    // Has to follow both assignments because it writes out the members. The save is only started
    // here, so listeners of `changed` may run before it has finished.
    _persist();
    Q_EMIT changed();
}

void AuthService::_persist() {
    // Signed out means no entry at all, so the next `init` finds nothing to restore.
    if (_token.isEmpty()) {
        _store.secrets.remove(secretKey);
    } else {
        Json saved = Json::object();
        saved["token"] = utf8(_token);
        saved["model"] = _model.is_object() ? _model : Json::object();
        _store.secrets.insert(secretKey, QString::fromUtf8(toCompactJson(saved)));
    }
    // Saves run in the order they were started; a failed one leaves the previous vault.
    CrashLog::detach(_store.save(), QStringLiteral("Saving the sign-in"));
}

// Restores the saved state and announces it before any request, so the user appears signed in
// without waiting for the network. A token that is still valid is then exchanged for a fresh one.
QCoro::Task<void> AuthService::init() {
    const auto saved = _store.secrets.constFind(secretKey);
    if (saved != _store.secrets.constEnd()) {
        const Json state = parseAnswer(saved->toUtf8());
        if (state.is_object()) {
            _token = textOf(state, "token");
            const auto model = state.find("model");
            // A missing record becomes an empty object, so `name` and `email` return an empty
            // string instead of no value.
            _model = model != state.end() && model->is_object() ? *model : Json::object();
            Q_EMIT changed();
        }
    }
    // An expired token stays in memory and in the store at this point; the next `_send` drops it.
    if (!signedIn())
        co_return;
    // The service may be destroyed while the request runs, so members are touched again only after
    // `self` has been tested.
    const QPointer<AuthService> self(this);
    try {
        const Json answer = co_await _send(
            QByteArray("POST"), QStringLiteral("/api/collections/users/auth-refresh"), Json::object());
        if (self)
            co_await _storeAuth(answer);
    } catch (const AccountError& e) {
        // `_send` has already cleared the state on a 401, and repeating that changes nothing. A
        // 403 ends the sign-in only here, where it answers the refresh; other failures, such as a
        // 500, keep the saved token for later.
        if (self && (e.status == 401 || e.status == 403))
            _setState({}, Json());
    } catch (...) {
        // No network: the saved state stays.
    }
}

// Sends one request and returns the parsed answer of a 2xx status; everything else is thrown. A
// successful body that is not JSON comes back as null, so callers check the shape. `multipart`
// takes precedence over `body`, and with neither the request goes out without content.
QCoro::Task<Json> AuthService::_send(QByteArray method, QString path, std::optional<Json> body,
                                     std::shared_ptr<Multipart> multipart) {
    // Clearing first also tells listeners that the sign-in is over; the request itself continues
    // without a token.
    if (!_token.isEmpty() && !signedIn())
        _setState({}, Json()); // an expired token is dropped at the first request

    QNetworkRequest request(QUrl(_options.base + path));
    request.setRawHeader("Accept-Language", "en-US");
    if (signedIn())
        request.setRawHeader("Authorization", _token.toUtf8());
    request.setTransferTimeout(requestTimeoutMs);
    stayOnOrigin(request);

    QNetworkReply* sent = nullptr;
    if (multipart) {
        auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto& [key, value] : std::as_const(multipart->fields)) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"") + key + QLatin1Char('"'));
            part.setBody(value.toUtf8());
            form->append(part);
        }
        auto* file = new QFile(multipart->filePath, form);
        if (!file->open(QIODevice::ReadOnly)) {
            delete form;
            throw Error(QStringLiteral("Could not read the photo: ") + file->errorString());
        }
        QString fileName = QFileInfo(multipart->filePath).fileName();
        // A quote inside the name would end the quoted `filename` value early; `my "cat".png` is
        // sent as `my cat.png`.
        fileName.remove(QLatin1Char('"'));
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"avatar\"; filename=\"") + fileName +
                           QLatin1Char('"'));
        part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        // The part reads from the open file while the upload runs instead of holding a copy, so
        // the file has to outlive this block; being a child of `form` it does.
        part.setBodyDevice(file);
        form->append(part);
        sent = _network.sendCustomRequest(request, method, form);
        // Qt does not take ownership of the form. As a child of the reply it lives exactly as long
        // as the transfer needs it, and the file goes with it.
        form->setParent(sent);
    } else if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        sent = _network.sendCustomRequest(request, method, toCompactJson(*body));
    } else {
        sent = _network.sendCustomRequest(request, method);
    }
    // The reply belongs to the network manager and may be deleted during the wait below; the
    // pointers turn null then, where `sent` would dangle.
    const QPointer<QNetworkReply> reply = sent;
    const QPointer<AuthService> self(this);
    // An answer larger than any the server gives is cut off as it arrives, never held whole.
    bool tooLarge = false;
    // Checks the announced length once the headers are in, and the bytes received as data arrives,
    // since a length may be missing (read as 0) or wrong. Nothing is read before the end, so
    // `bytesAvailable` is the total so far. The abort finishes the reply and ends the wait, and
    // `tooLarge` tells this case from a network error.
    const auto measure = [sent, &tooLarge] {
        const qint64 announced = sent->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (announced > maxAnswerBytes || sent->bytesAvailable() > maxAnswerBytes) {
            tooLarge = true;
            sent->abort();
        }
    };
    connect(sent, &QNetworkReply::metaDataChanged, sent, measure);
    connect(sent, &QNetworkReply::readyRead, sent, measure);
    co_await qCoro(sent).waitForFinished();
    if (!reply)
        throw AccountError(0, {}, QStringLiteral("The request was aborted"));
    reply->deleteLater();
    if (tooLarge)
        throw AccountError(0, {}, QStringLiteral("The account server sent an answer that is too large"));
    // Without any HTTP answer the attribute is missing and reads as 0.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A network error (a redirect loop, a redirect to another origin, a cut-off body) is an error even when a
    // status came back with it; so is a status that is no success and no failure (a redirect not followed).
    if (status == 0 ||
        (status < 400 && (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300)))
        throw AccountError(0, {}, reply->errorString());
    // Statuses from 400 up get this far although Qt reports them as errors too, because their body
    // holds the message meant for the user.
    Json answer = parseAnswer(reply->readAll());
    if (status >= 400) {
        // A 401 to any request ends the sign-in, not just one to the refresh.
        if (status == 401 && self)
            _setState({}, Json());
        throw AccountError(status, std::move(answer), {});
    }
    co_return answer;
}

// Both the token and the record have to be present before anything is stored, so an incomplete
// answer throws and leaves the earlier state as it was. `answer` is a reference: callers keep it
// alive by awaiting at once.
QCoro::Task<void> AuthService::_storeAuth(const Json& answer) {
    const QString newToken = textOf(answer, "token");
    const auto record = answer.is_object() ? answer.find("record") : answer.end();
    if (newToken.isEmpty() || record == answer.end() || !record->is_object())
        throw Error(QStringLiteral("The account server sent an answer this version cannot read"));
    _setState(newToken, *record);
    co_return;
}

// Rethrows the exception to sort it by type. The derived types have to be caught before `Error`,
// or their special texts would never be reached.
AuthService::Result AuthService::_message(std::exception_ptr error) const {
    try {
        std::rethrow_exception(error);
    } catch (const SignInTimeout&) {
        return QStringLiteral("Sign-in timed out. Please try again.");
    } catch (const AccountError& e) {
        const QString serverMessage = e.serverMessage();
        // The same words make `signInWith` try again, so the user sees this text only after the
        // last attempt.
        if (serverMessage.contains(QStringLiteral("realtime client")))
            return QStringLiteral(
                "The account server refused the sign-in connection. Please try again in a moment.");
        // This check and the next match texts thrown by `_browserAttempt`, so the wording there
        // and here has to change together. They come before the status check because those errors
        // carry status 0 and would otherwise read as an unreachable server.
        if (e.message().contains(QStringLiteral("missing provider")))
            return QStringLiteral("This sign-in option is not available yet.");
        if (e.message().contains(QStringLiteral("don't match")) ||
            e.message().contains(QStringLiteral("redirect error")))
            return QStringLiteral("Sign-in was cancelled or failed in the browser.");
        if (e.status == 0)
            return QStringLiteral("Cannot reach the Brisklane account server.");
        if (!serverMessage.isEmpty())
            return serverMessage;
        return QStringLiteral("Request failed (") + QString::number(e.status) + QLatin1Char(')');
    } catch (const Error& e) {
        return e.message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// A failed request or an answer without an "oauth2" object offers all three providers, so a
// passing fault hides no button. Only a clear answer narrows the list: nothing when OAuth2 is not
// enabled, otherwise the providers the server names, in the order of `all`.
QCoro::Task<std::vector<AuthProvider>> AuthService::enabledProviders() {
    const std::vector<AuthProvider> all = {AuthProvider::google, AuthProvider::apple, AuthProvider::github};
    try {
        const Json methods = co_await _send(
            QByteArray("GET"),
            QStringLiteral("/api/collections/users/auth-methods?fields=mfa,otp,password,oauth2"),
            std::nullopt);
        const auto oauth = methods.is_object() ? methods.find("oauth2") : methods.end();
        if (oauth == methods.end() || !oauth->is_object())
            co_return all;
        const auto enabled = oauth->find("enabled");
        std::vector<AuthProvider> out;
        if (enabled == oauth->end() || *enabled != true)
            co_return out;
        const auto providers = oauth->find("providers");
        for (const AuthProvider provider : all) {
            // Enabled without a usable list leaves the result empty.
            if (providers == oauth->end() || !providers->is_array())
                break;
            for (const Json& entry : *providers) {
                if (textOf(entry, "name") == providerName(provider)) {
                    out.push_back(provider);
                    // Stops at the first match, so a name the server lists twice is offered once.
                    break;
                }
            }
        }
        co_return out;
    } catch (...) {
        co_return all;
    }
}

// Creates the account, asks for the verification mail and then signs in with the same credentials.
// A failure of either request returns its message and no sign-in is tried. The address is trimmed
// but the password is sent exactly as typed, since spaces may belong to it.
QCoro::Task<AuthService::Result> AuthService::signUp(QString email, QString password) {
    try {
        const QString address = email.trimmed();
        Json create = Json::object();
        create["email"] = utf8(address);
        create["password"] = utf8(password);
        create["passwordConfirm"] = utf8(password);
        co_await _send(QByteArray("POST"), QStringLiteral("/api/collections/users/records"), create);
        Json verify = Json::object();
        verify["email"] = utf8(address);
        co_await _send(QByteArray("POST"), QStringLiteral("/api/collections/users/request-verification"),
                       verify);
    } catch (...) {
        co_return _message(std::current_exception());
    }
    co_return co_await signInWithPassword(email, password);
}

QCoro::Task<AuthService::Result> AuthService::signInWithPassword(QString email, QString password) {
    try {
        Json body = Json::object();
        body["identity"] = utf8(email.trimmed());
        body["password"] = utf8(password);
        const Json answer = co_await _send(QByteArray("POST"),
                                           QStringLiteral("/api/collections/users/auth-with-password"), body);
        co_await _storeAuth(answer);
        co_return std::nullopt;
    } catch (...) {
        co_return _message(std::current_exception());
    }
}

// Exactly one half of the pair is set: the id that `verifyEmailCode` needs, or the error text.
QCoro::Task<std::pair<std::optional<QString>, std::optional<QString>>>
AuthService::requestEmailCode(QString email) {
    try {
        Json body = Json::object();
        body["email"] = utf8(email.trimmed());
        const Json answer =
            co_await _send(QByteArray("POST"), QStringLiteral("/api/collections/users/request-otp"), body);
        const QString otpId = textOf(answer, "otpId");
        if (otpId.isEmpty())
            throw Error(QStringLiteral("The account server sent an answer this version cannot read"));
        co_return std::make_pair(std::optional(otpId), std::optional<QString>());
    } catch (...) {
        co_return std::make_pair(std::optional<QString>(), _message(std::current_exception()));
    }
}

// The server takes the emailed code in the "password" field, together with the id from
// `requestEmailCode`. Spaces around a pasted code are dropped.
QCoro::Task<AuthService::Result> AuthService::verifyEmailCode(QString codeRequestId, QString code) {
    try {
        Json body = Json::object();
        body["otpId"] = utf8(codeRequestId);
        body["password"] = utf8(code.trimmed());
        const Json answer =
            co_await _send(QByteArray("POST"), QStringLiteral("/api/collections/users/auth-with-otp"), body);
        co_await _storeAuth(answer);
        co_return std::nullopt;
    } catch (...) {
        co_return _message(std::current_exception());
    }
}

QCoro::Task<AuthService::Result> AuthService::resetPassword(QString email) {
    try {
        Json body = Json::object();
        body["email"] = utf8(email.trimmed());
        co_await _send(QByteArray("POST"), QStringLiteral("/api/collections/users/request-password-reset"),
                       body);
        co_return std::nullopt;
    } catch (...) {
        co_return _message(std::current_exception());
    }
}

// A name without a value is left out of the request and stays as it is on the server. A new photo
// needs the form upload, and then `removeAvatar` is not looked at; without one a JSON body is
// enough.
QCoro::Task<AuthService::Result> AuthService::updateProfile(std::optional<QString> newName,
                                                            std::optional<QString> avatarPath,
                                                            bool removeAvatar) {
    try {
        const std::optional<QString> id = userId();
        if (!id)
            throw Error(QStringLiteral("Not signed in"));
        const QString path = QStringLiteral("/api/collections/users/records/") +
                             QString::fromLatin1(QUrl::toPercentEncoding(*id));
        Json answer;
        if (avatarPath) {
            auto form = std::make_shared<Multipart>();
            if (newName)
                form->fields.append({QStringLiteral("name"), newName->trimmed()});
            form->filePath = *avatarPath;
            answer = co_await _send(QByteArray("PATCH"), path, std::nullopt, form);
        } else {
            Json body = Json::object();
            if (newName)
                body["name"] = utf8(newName->trimmed());
            // An empty file name is what tells the server to drop the stored photo.
            if (removeAvatar)
                body["avatar"] = "";
            answer = co_await _send(QByteArray("PATCH"), path, body);
        }
        if (!answer.is_object())
            throw Error(QStringLiteral("The account server sent an answer this version cannot read"));
        // The answer here is the user record itself, not wrapped in "record" beside a token as in
        // a sign-in, so `_storeAuth` does not fit and the token is carried over.
        _setState(_token, answer);
        co_return std::nullopt;
    } catch (...) {
        co_return _message(std::current_exception());
    }
}

void AuthService::signOut() {
    _setState({}, Json());
}

// Repeats the whole attempt, with a new stream and a new time limit, only when the server no
// longer accepts the stream's client. With `browserAttempts` at 3 the third such failure is
// reported; every other error is reported at once.
QCoro::Task<AuthService::Result> AuthService::signInWith(AuthProvider provider) {
    for (int attempt = 1;; ++attempt) {
        try {
            co_await _browserAttempt(provider);
            co_return std::nullopt;
        } catch (const AccountError& e) {
            if (attempt < _options.browserAttempts &&
                e.serverMessage().contains(QStringLiteral("realtime client")))
                continue;
            co_return _message(std::current_exception());
        } catch (...) {
            co_return _message(std::current_exception());
        }
    }
}

// One run of the browser sign-in: fetch the provider's details, open the event stream, subscribe,
// send the user to the browser, wait for the code on the stream and exchange it for a token. Every
// failure leaves as an exception for `signInWith` to judge.
QCoro::Task<void> AuthService::_browserAttempt(AuthProvider provider) {
    const QString wanted = providerName(provider);
    QTimer deadline;
    deadline.setSingleShot(true);
    // Runs from before the first request, so that time counts towards the limit, but expiry is
    // only noticed in `nextEvent`.
    deadline.start(_options.browserLimit);

    const Json methods = co_await _send(
        "GET", QStringLiteral("/api/collections/users/auth-methods?fields=mfa,otp,password,oauth2"),
        std::nullopt);
    Json chosen;
    if (const auto oauth = methods.is_object() ? methods.find("oauth2") : methods.end();
        oauth != methods.end() && oauth->is_object()) {
        if (const auto providers = oauth->find("providers");
            providers != oauth->end() && providers->is_array()) {
            for (const Json& entry : *providers) {
                if (textOf(entry, "name") == wanted)
                    chosen = entry;
            }
        }
    }
    // `_message` looks for "missing provider" in this text.
    if (!chosen.is_object())
        throw AccountError(0, {}, QStringLiteral("missing provider ") + wanted);

    // The event stream: its first event carries the client id, which also serves as the OAuth2 state.
    QNetworkRequest streamRequest(QUrl(_options.base + QStringLiteral("/api/realtime")));
    streamRequest.setRawHeader("Accept", "text/event-stream");
    streamRequest.setRawHeader("Accept-Language", "en-US");
    // No transfer timeout is set on this request: the stream is silent while the user is busy in
    // the browser, and `deadline` bounds the wait instead.
    stayOnOrigin(streamRequest);
    const QPointer<QNetworkReply> stream = _network.get(streamRequest);
    // Closes the stream on return and on exceptions alike; left alone, this GET would stay open.
    // `waiter` is declared later and so destroyed first, which keeps the `finished` signal of the
    // abort from reaching it.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> streamOwner(stream.data(),
                                                                               [](QNetworkReply* r) {
                                                                                   r->abort();
                                                                                   r->deleteLater();
                                                                               });
    StreamWaiter waiter;
    // Connected before the first `co_await` after the request, so the event loop cannot deliver a
    // signal that nobody hears.
    connect(stream, &QNetworkReply::readyRead, &waiter, &StreamWaiter::poke);
    connect(stream, &QNetworkReply::finished, &waiter, &StreamWaiter::poke);
    connect(&deadline, &QTimer::timeout, &waiter, &StreamWaiter::poke);

    EventStreamParser events(maxEventBuffer);
    // The next event as (name, data), waiting as long as the limit allows.
    const auto nextEvent = [&]() -> QCoro::Task<std::pair<QByteArray, QByteArray>> {
        // Looks at the state before it waits, so news that came during another request is picked
        // up without a new signal. Several events from one read are handed out one per call, and
        // the end of the stream counts only once no complete event is left.
        for (;;) {
            if (!deadline.isActive())
                throw SignInTimeout();
            if (stream && !events.feed(stream->readAll()))
                throw AccountError(0, {}, QStringLiteral("The sign-in event stream sent too much"));
            if (std::optional<EventStreamParser::Event> event = events.next())
                co_return std::make_pair(std::move(event->name), std::move(event->data));
            if (!stream || stream->isFinished()) {
                const int status =
                    stream ? stream->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
                throw AccountError(status, stream ? parseAnswer(stream->readAll()) : Json(),
                                   QStringLiteral("The sign-in event stream ended"));
            }
            co_await qCoro(&waiter, &StreamWaiter::poke);
        }
    };

    QString clientId;
    // Events without a client id are passed over.
    while (clientId.isEmpty()) {
        const auto [name, data] = co_await nextEvent();
        clientId = textOf(parseAnswer(data), "clientId");
    }
    Json subscribe = Json::object();
    subscribe["clientId"] = utf8(clientId);
    subscribe["subscriptions"] = Json::array();
    subscribe["subscriptions"].push_back("@oauth2");
    // Has to succeed before the browser opens, or the result could be sent while nobody is
    // subscribed to it.
    co_await _send(QByteArray("POST"), QStringLiteral("/api/realtime"), subscribe);

    const QString redirect = _options.base + QStringLiteral("/api/oauth2-redirect");
    // `authURL` serves as a prefix: the redirect address is put directly at its end.
    QUrl address(textOf(chosen, "authURL") + redirect);
    QUrlQuery query(address);
    // Any state already in the address is replaced by the client id, which the check further down
    // expects to get back.
    query.removeAllQueryItems(QStringLiteral("state"));
    query.addQueryItem(QStringLiteral("state"), clientId);
    address.setQuery(query);
    if (_options.openUrl)
        _options.openUrl(address);

    Json message;
    // Skips events of other names and "@oauth2" events whose data is no JSON object.
    while (!message.is_object()) {
        const auto [name, data] = co_await nextEvent();
        if (name == "@oauth2")
            message = parseAnswer(data);
    }
    // A result that belongs to another sign-in must not be exchanged here. `_message` recognises
    // the words "don't match".
    if (textOf(message, "state") != clientId)
        throw AccountError(0, {}, QStringLiteral("State parameters don't match."));
    const auto error = message.find("error");
    // Null, an empty string and false all mean no error: `"error": ""` passes, `"error":
    // "access_denied"` fails. A missing code fails even without an error.
    const bool failed = error != message.end() && !error->is_null() && *error != "" && *error != false;
    if (failed || textOf(message, "code").isEmpty())
        throw AccountError(0, {}, QStringLiteral("OAuth2 redirect error or missing code."));

    Json complete = Json::object();
    complete["provider"] = utf8(wanted);
    complete["code"] = utf8(textOf(message, "code"));
    // The verifier has to come from the same provider entry whose `authURL` was opened, and the
    // redirect address has to equal the one sent there, because OAuth2 ties the code to both.
    complete["codeVerifier"] = utf8(textOf(chosen, "codeVerifier"));
    complete["redirectURL"] = utf8(redirect);
    complete["createData"] = Json::object();
    const Json answer = co_await _send(QByteArray("POST"),
                                       QStringLiteral("/api/collections/users/auth-with-oauth2"), complete);
    co_await _storeAuth(answer);
}

} // namespace brisklane

#include "auth_service.moc"
