#pragma once

#include <QHostAddress>
#include <QTcpServer>

namespace brisklane {

// A listening TCP socket on this PC that hands each accepted connection over as a bare descriptor, for a
// TcpStream to own (QTcpServer would wrap it in a QTcpSocket first).
class TcpListener : public QTcpServer {
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

    // Listens on address:port with the platform's default options (no sharing of a port another listener
    // holds). Throws SocketError; a taken port carries EADDRINUSE.
    void listenOn(const QHostAddress& address, int port);

Q_SIGNALS:
    void accepted(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override;
};

} // namespace brisklane
