#include "net/http_server.h"

#include "net/http_connection.h"

#include <algorithm>

namespace brisklane {

HttpServer::HttpServer(Router route, Handler handle, Limits limits, QObject* parent)
    : QObject(parent)
    , _route(std::move(route))
    , _handle(std::move(handle))
    , _limits(limits) {
    connect(&_server, &QTcpServer::newConnection, this, &HttpServer::_accept);
}

HttpServer::~HttpServer() {
    stop();
}

std::optional<QString> HttpServer::listen(const QHostAddress& address, quint16 port) {
    if (_server.listen(address, port))
        return std::nullopt;
    return _server.errorString();
}

void HttpServer::_accept() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        // A child of this server; deletes itself when the socket closes. It reads what the client has sent
        // already, so a client that sent its request with its connection is let in at once.
        new HttpConnection(socket, *this, ++_accepted);
        _makeRoom();
    }
}

void HttpServer::_makeRoom() {
    QList<HttpConnection*> untrusted;
    for (HttpConnection* connection : _connections()) {
        if (!connection->_trusted)
            untrusted.append(connection);
    }
    std::sort(untrusted.begin(), untrusted.end(),
              [](const HttpConnection* a, const HttpConnection* b) { return a->_number < b->_number; });
    // Over the share, connections that had time to send a request and did not go first. Young ones stay (a
    // burst of clients may be accepted before their requests are read), up to the hard limit.
    const qsizetype share = std::max(1, _limits.maxUntrustedConnections);
    const bool full = openConnections() >= _limits.maxConnections + share;
    qsizetype over = untrusted.size() - share;
    for (qsizetype i = 0; over > 0 && i + 1 < untrusted.size(); ++i) {
        QPointer<HttpConnection> oldest = untrusted[i];
        if (!full && oldest->_age.elapsed() < _limits.untrustedGraceMs)
            break;
        // A last look at what it has sent meanwhile: a request that gets through makes it trusted.
        oldest->_poll();
        if (oldest && !oldest->_trusted)
            delete oldest.data();
        --over;
    }
}

QList<HttpConnection*> HttpServer::_connections() const {
    return findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly);
}

int HttpServer::untrustedConnections() const {
    int count = 0;
    for (HttpConnection* connection : _connections())
        count += connection->_trusted ? 0 : 1;
    return count;
}

void HttpServer::stop() {
    _server.close();
    // Connections are deleted, not only closed, so that no answer still being prepared can reach a socket;
    // their handlers notice through a guarded pointer.
    const QList<HttpConnection*> connections = findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly);
    for (HttpConnection* connection : connections)
        delete connection;
}

int HttpServer::openConnections() const {
    return int(_connections().size());
}

} // namespace brisklane
