#pragma once

#include "net/http_message.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <functional>
#include <optional>

namespace brisklane {

class HttpConnection;

// A small HTTP/1.1 server for the app's own endpoints (MCP on loopback, phone sync on the LAN).
//
// Data flow: each accepted socket gets an HttpConnection that feeds bytes to libhttp-parser. Once the request
// line and headers are in, `route` decides on them alone: it may answer at once (a wrong path, origin or
// token), and the body is then never read. Otherwise the body is read up to `maxBodyBytes` and `handle` runs
// as a coroutine; its answer is written when it completes, however long that takes (an approval can take
// minutes), while other connections go on being served. Requests on one keep-alive connection are answered
// in order. An answer for a client that has gone is dropped. `stop` closes the listener and drops every open
// connection at once.
//
// Limits: see `Limits`. Memory per connection is bounded by the head and body limits plus `readAheadBytes`,
// and the bodies of all connections together by `maxBodyBytesInFlight`.
//
// A connection starts out untrusted and becomes trusted once `route` lets one of its requests through (the
// request showed the token or session id). Untrusted connections have their own small share of slots and a
// short deadline, so that clients that cannot sign in never take the slots of those that can: beyond the
// share, the untrusted connections that have waited longest are dropped for newcomers. Trusted connections
// count against `maxConnections`.
//
// Lives on the UI thread.
class HttpServer : public QObject {
    Q_OBJECT

public:
    struct Limits {
        qsizetype maxHeaderBytes = 16 * 1024;     // request line and headers together
        qsizetype maxBodyBytes = 4 * 1024 * 1024; // 413 beyond this
        int idleTimeoutMs = 60 * 1000;            // a connection with no request in progress is closed
        int headTimeoutMs = 10 * 1000;            // 408 when a head is not complete this long after it began
        int maxConnections = 128;                 // trusted; further ones get 503 and are disconnected
        int maxUntrustedConnections = 16;         // beyond it the oldest untrusted connection is dropped
        int untrustedTimeoutMs = 5 * 1000;        // an untrusted connection is closed after this long
        // Beyond the share, an untrusted connection is dropped for a newcomer once it is this old, or at once
        // when the server holds `maxConnections` + `maxUntrustedConnections` connections.
        int untrustedGraceMs = 1000;
        // The bodies of all requests being received or handled, together; a request that would go beyond
        // it gets 503.
        qsizetype maxBodyBytesInFlight = 16 * 1024 * 1024;
        // While a request is handled, reading stops once this much has been received ahead of its answer,
        // so a client that keeps sending is held back by TCP instead of filling memory.
        qsizetype readAheadBytes = 64 * 1024;
        // After an answer that ends the connection before the request was read whole, what the client still
        // sends is read and dropped for up to this long, so that the answer reaches it instead of a reset.
        int lingerMs = 2000;
        // An answer that ends the connection gets `lingerMs` plus the time its bytes take at this rate to be
        // written and read, so that a large answer to a slow client is not cut off.
        qint64 minSendBytesPerSecond = 64 * 1024;
    };
    using Router = std::function<std::optional<HttpResponse>(const HttpRequest& head)>;
    using Handler = std::function<QCoro::Task<HttpResponse>(HttpRequest request)>;

    HttpServer(Router route, Handler handle, Limits limits, QObject* parent = nullptr);
    HttpServer(Router route, Handler handle, QObject* parent = nullptr)
        : HttpServer(std::move(route), std::move(handle), Limits(), parent) {}
    ~HttpServer() override;

    // Listens on address:port (port 0: any free port). Gives the operating system's message on failure.
    std::optional<QString> listen(const QHostAddress& address, quint16 port);
    bool isListening() const { return _server.isListening(); }
    quint16 port() const { return _server.serverPort(); }
    // Closes the listener and every open connection; answers still pending are dropped.
    void stop();
    // Closes the listener only: no new connections, while those already open are served to their end.
    void stopListening() { _server.close(); }

    int openConnections() const;
    int untrustedConnections() const;

private:
    void _accept();
    QList<HttpConnection*> _connections() const;
    // Drops the oldest untrusted connections while there are more than their share.
    void _makeRoom();

    Router _route;
    Handler _handle;
    Limits _limits;
    QTcpServer _server;
    qsizetype _bodyBytes = 0; // held by all connections
    quint64 _accepted = 0;    // numbers the connections in order of arrival

    friend class HttpConnection;
};

} // namespace brisklane
