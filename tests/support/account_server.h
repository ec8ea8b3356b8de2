#pragma once

#include "models/json.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace brisklane::test {

// A stand-in of the account server on 127.0.0.1: users with passwords, e-mail codes, OAuth2 providers, token
// refresh, profile updates (JSON or multipart), stored files such as the uploaded photo, and the realtime
// event stream through which a browser sign-in completes. Records every request it receives.
class AccountServer : public QTcpServer {
    Q_OBJECT

public:
    struct Request {
        QByteArray method;
        QByteArray target;
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
    };
    struct Part {
        QByteArray name;
        QByteArray fileName;
        QByteArray contentType;
        QByteArray body;
    };

    AccountServer();
    QString base() const { return QStringLiteral("http://127.0.0.1:") + QString::number(serverPort()); }

    // A token whose `exp` lies `validFor` seconds from now (negative: expired).
    static QString makeToken(const QString& userId, qint64 validFor);
    // Pushes an "@oauth2" message to the event stream of `clientId`.
    void pushOAuth(const QString& clientId, const Json& message);
    QStringList paths() const; // the paths of the requests so far, in order

    Json users = Json::array(); // {"id","email","password","name","avatar","collectionId"}
    bool oauthEnabled = true;
    Json providers = Json::array(); // {"name","authURL","codeVerifier"}
    int refuseRealtime = 0;         // this many subscriptions are refused as from an unknown realtime client
    int refreshStatus = 0;          // when set, auth-refresh answers with this status
    // Files served at their paths (GET /api/files/...); an uploaded photo lands here too.
    QHash<QByteArray, QByteArray> files;
    QList<Request> requests;
    QList<Part> lastParts; // of the last multipart request
    QStringList clients;   // realtime client ids, in order of connection
    // Paths answered with a redirect: path -> {status, Location}.
    QHash<QByteArray, QPair<int, QByteArray>> redirects;
    qsizetype answerPadding = 0; // auth answers carry a record field of this many bytes

private:
    void _read(QTcpSocket* socket);
    void _answer(QTcpSocket* socket, const Request& request);
    Json _userByToken(const Request& request);

    QHash<QTcpSocket*, QByteArray> _buffers;
    QHash<QString, QPointer<QTcpSocket>> _streams;
};

} // namespace brisklane::test
