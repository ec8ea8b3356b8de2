#include "net/http_server.h"

#include "net/http_connection.h"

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
        if (openConnections() >= _limits.maxConnections)
            _refuse(socket);
        else
            new HttpConnection(socket,
                               *this); // a child of this server; deletes itself when the socket closes
    }
}

void HttpServer::_refuse(QTcpSocket* socket) {
    // The socket stays a child of the listener until it has closed; it is not counted as a connection.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 20\r\nConnection: close\r\n\r\n"
                  "too many connections");
    closeAfterAnswer(socket, _limits.lingerMs, _limits.minSendBytesPerSecond);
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
    return int(findChildren<HttpConnection*>(Qt::FindDirectChildrenOnly).size());
}

} // namespace brisklane
