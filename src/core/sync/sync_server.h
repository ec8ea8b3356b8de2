#pragma once

#include "models/json.h"
#include "net/http_server.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace brisklane {

class AppStore;

// A value that is set once: the first `complete` or `fail` wins and later ones do nothing. Shared between a
// session and the coroutines that wait on it, so a waiter never outlives what it waits for.
class SyncCompletion : public QObject {
    Q_OBJECT

public:
    bool isCompleted() const { return _completed; }
    void complete(std::optional<QString> value);
    void fail(QString message);

    // Waits until completed or `timeout` passed (negative: no limit); true when completed.
    QCoro::Task<bool> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));
    // Set once completed: the value (nothing for a refusal), or the failure's message.
    const std::optional<QString>& value() const { return _value; }
    const std::optional<QString>& failure() const { return _failure; }

Q_SIGNALS:
    void completed();

private:
    bool _completed = false;
    std::optional<QString> _value;
    std::optional<QString> _failure;
};

// One network interface as the address filter sees it.
struct NetInterface {
    QString name;
    QList<QHostAddress> addresses;
};

// One phone pairing: a plain HTTP endpoint on every IPv4 interface that takes exactly one sealed envelope
// from the phone at "/s/<id>", holds that request while the user decides, and answers it with this
// computer's sealed envelope (200), a refusal (403) or, when nobody decides in time, 408.
//
// The dialog drives it: `start`, show `uri` as a QR code, await `incoming`, open it (`openIncoming`), ask the
// user, then `allow` (merge, answer) or `reply(std::nullopt)`. A code that nobody uses expires after `ttl`:
// `incoming` fails with "Sync code expired" and the port closes. Requests other than the one POST get 404
// (wrong path or method), 204 (a GET probe before the POST) or 410 (anything once the code is used up or
// expired). The body is bounded in bytes (413 beyond, the code stays usable), and a slow body never holds
// up other requests.
//
// Lives on the UI thread. A session is never reused: a new code is a new session.
class SyncSession : public QObject {
    Q_OBJECT

public:
    using InterfaceSource = std::function<QList<NetInterface>()>;

    struct Options {
        std::chrono::milliseconds ttl = std::chrono::seconds(300);
        std::chrono::milliseconds answerWait = std::chrono::seconds(180);
        QHostAddress bindAddress = QHostAddress::AnyIPv4;
        InterfaceSource interfaces = systemInterfaces;
        qsizetype maxBodyBytes = 8 * 1024 * 1024;
    };

    // What an allowed sync did: hosts taken over from the phone, and hosts sent back. `delivered` is true
    // once the phone has taken the whole answer; otherwise `undelivered` says what happened to it.
    struct Outcome {
        int received = 0;
        int sent = 0;
        bool delivered = false;
        QString undelivered;
    };

    explicit SyncSession(Options options, QObject* parent = nullptr);
    explicit SyncSession(QObject* parent = nullptr)
        : SyncSession(Options(), parent) {}
    ~SyncSession() override;

    const QString id;
    const QByteArray key;
    QString uri() const { return _uri; }
    quint16 port() const;
    bool isListening() const;
    // Connections still open, e.g. a refused phone whose answer is being written after `close`.
    int openConnections() const;

    // Opens the endpoint on an ephemeral port, sets `uri` and starts the expiry timer. Throws Error when the
    // port cannot be bound.
    QCoro::Task<void> start();

    // The body of the phone's POST. Throws Error("Sync code expired") when the code expired first, and
    // Error("Sync closed") when the session was closed first.
    QCoro::Task<QString> incoming();

    // The payload of the phone's envelope. On any failure the phone is refused (403) and the error thrown.
    Json openIncoming(const QString& body);

    // Merges the phone's hosts and snippets into `store`, answers with every stored host and snippet, waits
    // until the phone has taken the answer (or it failed), and gives the counts. `from` is this computer's
    // name in the answer. On any failure the phone is refused (403) and the error thrown; when the phone's
    // request is already answered (408), the data is still stored and the answer dropped (not delivered).
    QCoro::Task<Outcome> allow(Json payload, AppStore& store, QString from = localName());

    // Completes the answer: a sealed envelope to send, or nothing to refuse. Only the first call counts.
    void reply(std::optional<QString> envelope);

    // Stops the expiry, refuses a pending answer, stops listening (open connections finish). Idempotent.
    void close();

    // Up to three addresses of this computer for the pairing URI: interfaces of virtual switches, containers
    // and virtual machines skipped, loopback and link-local addresses left out, in the system's order. IPv4
    // only, as the server listens on IPv4.
    static QStringList lanAddresses(const QList<NetInterface>& interfaces);
    static QList<NetInterface> systemInterfaces();
    static QString localName();

private:
    std::optional<HttpResponse> _route(const HttpRequest& head) const;
    QCoro::Task<HttpResponse> _handle(HttpRequest request);
    void _expire();

    Options _options;
    QString _uri;
    std::shared_ptr<SyncCompletion> _incoming;
    std::shared_ptr<SyncCompletion> _answer;
    std::shared_ptr<SyncCompletion> _delivery; // completed once the phone took the answer, failed otherwise
    std::unique_ptr<HttpServer> _server;
    QTimer _expiry;
    bool _closed = false;
};

} // namespace brisklane
