/*
 * A small HTTP/1.1 server for tests that runs on Qt socket signals, so requests are answered only
 * while an event loop runs. Bytes arriving on a socket gather in a buffer of its own; _read cuts
 * complete requests out of it, logs them in requests and hands each one to _answer, which picks
 * the reply by method and path. The public fields are the state behind the answers: a test fills
 * them beforehand, and requests such as registration or profile changes alter them. Event streams
 * stay open after their first reply, and pushOAuth writes to them later.
 */
#include "support/account_server.h"

#include <QDateTime>
#include <QUrl>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace brisklane::test {

namespace {

// The reason phrase is a fixed filler; only the number carries meaning.
QByteArray statusLine(int status) {
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\n";
}

// A null body gives an empty text and Content-Length: 0, which is how the 204 answers are sent.
void send(QTcpSocket* socket, int status, const Json& body) {
    const QByteArray text = body.is_null() ? QByteArray() : toCompactJson(body);
    socket->write(statusLine(status) + "Content-Type: application/json\r\nContent-Length: " +
                  QByteArray::number(text.size()) + "\r\n\r\n" + text);
}

// With exceptions switched off, malformed or empty input yields a discarded value. That value is
// not an object, so text() and the is_object() checks treat it as having no fields.
Json parse(const QByteArray& body) {
    return Json::parse(body.begin(), body.end(), nullptr, false);
}

// A missing key, a value of another type and a non-object all give an empty string, so callers
// need no checks of their own.
std::string text(const Json& object, const char* key) {
    return object.is_object() && object.contains(key) && object[key].is_string()
               ? object[key].get<std::string>()
               : std::string();
}

QList<AccountServer::Part> parseMultipart(const QByteArray& contentType, const QByteArray& body) {
    QList<AccountServer::Part> parts;
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0)
        return parts;
    QByteArray boundary = contentType.mid(at + 9);
    // The header may quote the boundary, but the delimiters in the body never carry the quotes.
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        // Two dashes after the delimiter mark the end of the multipart body.
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF
        const qsizetype headEnd = body.indexOf("\r\n\r\n", pos);
        // The line break before the next delimiter belongs to the delimiter, not to the content,
        // so the search includes it. If headEnd is -1 the result is meaningless, but the check
        // below then ends the loop.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd);
        if (headEnd < 0 || next < 0)
            break;
        AccountServer::Part part;
        for (const QByteArray& line : body.mid(pos, headEnd - pos).split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-type:"))
                part.contentType = l.mid(13).trimmed();
            if (l.toLower().startsWith("content-disposition:")) {
                // Items are compared from their start, so "filename=" is not mistaken for "name=".
                for (const QByteArray& item : l.split(';')) {
                    const QByteArray t = item.trimmed();
                    if (t.startsWith("name="))
                        part.name = t.mid(5).replace('"', "");
                    if (t.startsWith("filename="))
                        part.fileName = t.mid(9).replace('"', "");
                }
            }
        }
        // With headEnd at 100 and next at 150, the content is the 46 bytes starting at 104.
        part.body = body.mid(headEnd + 4, next - headEnd - 4);
        parts.append(part);
        // Skips only the line break, so pos stands on the delimiter as the top of the loop
        // expects.
        pos = next + 2;
    }
    return parts;
}

} // namespace

AccountServer::AccountServer() {
    // Port 0 lets the system pick a free port, which base() then reports.
    EXPECT_TRUE(listen(QHostAddress::LocalHost, 0));
    connect(this, &QTcpServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket* socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { _read(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // Buffers are keyed by address; dropping the entry keeps a later socket at the same
            // address from inheriting old bytes.
            connect(socket, &QObject::destroyed, this, [this, socket] { _buffers.remove(socket); });
        }
    });
}

// Builds three dot-separated base64url segments. The last one is a constant, as _userByToken reads
// only the claims in the middle.
QString AccountServer::makeToken(const QString& userId, qint64 validFor) {
    Json claims = Json::object();
    claims["id"] = userId.toStdString();
    claims["exp"] = QDateTime::currentSecsSinceEpoch() + validFor;
    const auto part = [](const QByteArray& bytes) {
        return QString::fromLatin1(
            bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return part(R"({"alg":"HS256","typ":"JWT"})") + QLatin1Char('.') + part(toCompactJson(claims)) +
           QStringLiteral(".c2lnbmF0dXJl");
}

QStringList AccountServer::paths() const {
    QStringList out;
    for (const Request& r : requests)
        out.append(QString::fromUtf8(r.target.split('?').value(0)));
    return out;
}

void AccountServer::pushOAuth(const QString& clientId, const Json& message) {
    // An unknown client gives a null pointer, and QPointer turns null once the socket is deleted;
    // in both cases the message is dropped.
    const QPointer<QTcpSocket> socket = _streams.value(clientId);
    if (socket)
        socket->write("event: @oauth2\ndata: " + toCompactJson(message) + "\n\n");
}

// Runs whenever data arrives. A request may come in pieces, so an incomplete one stays in the
// buffer and is parsed again from its start next time; the loop handles several requests that
// arrived together.
void AccountServer::_read(QTcpSocket* socket) {
    QByteArray& buffer = _buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.target = first.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // Lines without a colon, or with nothing before it, are skipped. Trimming also removes
            // the carriage return left by splitting at the line feed.
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // With headEnd at 80 and a length of 20, the request is complete at 104 bytes. A missing
        // content-length counts as 0.
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        // Logged before it is answered, so refused and unknown requests show up in paths() too.
        requests.append(request);
        _answer(socket, request);
    }
}

// Returns a copy of the user, or null if the token is malformed, expired or names no known id. A
// prefix before the token does no harm, since it stays in the first segment, which is not read.
Json AccountServer::_userByToken(const Request& request) {
    const QString token = QString::fromUtf8(request.headers.value("authorization"));
    const QStringList parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return {};
    const Json claims = parse(QByteArray::fromBase64(parts[1].toLatin1(), QByteArray::Base64UrlEncoding));
    // A missing exp counts as 0 and so as expired; a token made with validFor 0 is expired at
    // once.
    if (!claims.is_object() || claims.value("exp", qint64(0)) <= QDateTime::currentSecsSinceEpoch())
        return {};
    for (const Json& user : users) {
        if (user["id"] == claims["id"])
            return user;
    }
    return {};
}

void AccountServer::_answer(QTcpSocket* socket, const Request& request) {
    const QByteArray path = request.target.split('?').value(0);
    const Json body = parse(request.body);
    // Takes the user by value, so removing the password does not touch the entry in users.
    const auto record = [](Json user) {
        user.erase("password");
        user["collectionName"] = "users";
        return user;
    };
    const auto authAnswer = [&](const Json& user) {
        Json answer{
            {"token", makeToken(QString::fromStdString(user["id"].get<std::string>()), 3600).toStdString()},
            {"record", record(user)}};
        if (answerPadding > 0)
            answer["record"]["padding"] = std::string(std::size_t(answerPadding), 'p');
        return answer;
    };
    // The pointer leads into users, so writes through it persist, but adding a user may invalidate
    // it.
    const auto findUser = [&](const std::string& email) -> Json* {
        for (Json& user : users) {
            if (user["email"] == email)
                return &user;
        }
        return nullptr;
    };
    const QByteArray users_ = "/api/collections/users/";
    // Checked before the routes and for every method, so a redirect overrides the normal answer of
    // its path.
    if (const auto redirect = redirects.constFind(path); redirect != redirects.cend()) {
        socket->write(statusLine(redirect->first) + "Location: " + redirect->second +
                      "\r\nContent-Length: 0\r\n\r\n");
        return;
    }

    if (request.method == "GET" && path == users_ + "auth-methods") {
        send(socket, 200, Json{{"oauth2", Json{{"enabled", oauthEnabled}, {"providers", providers}}}});
    } else if (request.method == "POST" && path == users_ + "records") {
        if (findUser(text(body, "email"))) {
            send(socket, 400, Json{{"message", "Failed to create record."}, {"data", Json::object()}});
        } else {
            // The id follows the array size: with two users present, the next one is "u3".
            Json user = {{"id", "u" + std::to_string(users.size() + 1)},
                         {"email", text(body, "email")},
                         {"password", text(body, "password")},
                         {"name", ""},
                         {"avatar", ""},
                         {"collectionId", "_pb_users_auth_"}};
            users.push_back(user);
            send(socket, 200, record(user));
        }
    } else if (request.method == "POST" &&
               (path == users_ + "request-verification" || path == users_ + "request-password-reset")) {
        // The address is not looked up, so known and unknown ones get the same answer.
        send(socket, 204, nullptr);
    } else if (request.method == "POST" && path == users_ + "auth-with-password") {
        Json* user = findUser(text(body, "identity"));
        if (user && (*user)["password"] == text(body, "password"))
            send(socket, 200, authAnswer(*user));
        else
            send(socket, 400, Json{{"message", "Failed to authenticate."}});
    } else if (request.method == "POST" && path == users_ + "request-otp") {
        // The id carries the address itself, so no codes need storing; an unknown address fails
        // only at auth-with-otp.
        send(socket, 200, Json{{"otpId", "otp-" + text(body, "email")}});
    } else if (request.method == "POST" && path == users_ + "auth-with-otp") {
        const std::string otp = text(body, "otpId");
        // "otp-a@b" gives "a@b" after the four-character prefix; an id without the prefix matches
        // nobody.
        Json* user = otp.rfind("otp-", 0) == 0 ? findUser(otp.substr(4)) : nullptr;
        if (user && text(body, "password") == "123456")
            send(socket, 200, authAnswer(*user));
        else
            send(socket, 400, Json{{"message", "Invalid or expired code."}});
    } else if (request.method == "POST" && path == users_ + "auth-with-oauth2") {
        bool known = false;
        // Name and code verifier must match within the same provider entry.
        for (const Json& p : providers)
            known = known || (p["name"] == body.value("provider", "") &&
                              p["codeVerifier"] == body.value("codeVerifier", ""));
        if (known && text(body, "code") == "good-code" && !users.empty())
            send(socket, 200, authAnswer(users[0]));
        else
            send(socket, 400, Json{{"message", "Failed to authenticate."}});
    } else if (request.method == "POST" && path == users_ + "auth-refresh") {
        const Json user = _userByToken(request);
        // A set refreshStatus wins even over a valid token.
        if (refreshStatus)
            send(socket, refreshStatus, Json{{"message", "refresh refused"}});
        else if (user.is_object())
            send(socket, 200, authAnswer(user));
        else
            send(socket, 401, Json{{"message", "The request requires valid record authorization token."}});
    } else if (request.method == "PATCH" && path.startsWith(users_ + "records/")) {
        const Json owner = _userByToken(request);
        // The 8 is the length of "records/"; what follows is the id, percent-decoded.
        const std::string id = QUrl::fromPercentEncoding(path.mid(users_.size() + 8)).toStdString();
        if (!owner.is_object() || owner["id"] != id) {
            send(socket, 403, Json{{"message", "Only the owner can change this record."}});
            return;
        }
        // owner is a copy, so the stored entry is looked up again to be changed.
        Json* user = findUser(owner["email"].get<std::string>());
        const QByteArray contentType = request.headers.value("content-type");
        if (contentType.startsWith("multipart/form-data")) {
            lastParts = parseMultipart(contentType, request.body);
            for (const Part& part : std::as_const(lastParts)) {
                if (part.name == "name")
                    (*user)["name"] = part.body.toStdString();
                if (part.name == "avatar") {
                    (*user)["avatar"] = "photo_" + part.fileName.toStdString();
                    // The record keeps only the file name, while the key is the full path: user
                    // "u1" uploading "me.png" gets avatar "photo_me.png", served at /api/files/,
                    // the collection id, then /u1/photo_me.png.
                    files.insert("/api/files/" + QByteArray::fromStdString(text(*user, "collectionId")) +
                                     "/" + QByteArray::fromStdString(id) + "/photo_" + part.fileName,
                                 part.body);
                }
            }
        } else {
            // Fields that are absent keep their value; a body that is not a JSON object changes
            // nothing and still gets 200.
            if (body.contains("name"))
                (*user)["name"] = body["name"];
            if (body.contains("avatar"))
                (*user)["avatar"] = body["avatar"];
        }
        send(socket, 200, record(*user));
    } else if (request.method == "GET" && files.contains(path)) {
        const QByteArray& bytes = files[path];
        socket->write(statusLine(200) + "Content-Type: application/octet-stream\r\nContent-Length: " +
                      QByteArray::number(bytes.size()) + "\r\n\r\n" + bytes);
    } else if (request.method == "GET" && path == "/api/realtime") {
        const QString id = QStringLiteral("client") + QString::number(clients.size() + 1);
        clients.append(id);
        _streams.insert(id, socket);
        // No Content-Length is sent because the response stays open for later events. The first
        // event tells the client its id, the one pushOAuth expects.
        socket->write(statusLine(200) + "Content-Type: text/event-stream\r\nCache-Control: no-store\r\n\r\n" +
                      "id:" + id.toUtf8() + "\nevent:PB_CONNECT\ndata:{\"clientId\":\"" + id.toUtf8() +
                      "\"}\n\n");
    } else if (request.method == "POST" && path == "/api/realtime") {
        // With refuseRealtime at 2, the next two subscriptions get 404 and the third gets 204.
        if (refuseRealtime > 0) {
            --refuseRealtime;
            send(socket, 404, Json{{"message", "Missing or invalid realtime client connection."}});
        } else {
            send(socket, 204, nullptr);
        }
    } else {
        send(socket, 404, Json{{"message", "The requested resource wasn't found."}});
    }
}

} // namespace brisklane::test
