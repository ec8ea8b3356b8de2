#include "forwarding/tcp_listener.h"

#include "forwarding/socket_error.h"

#include <QMetaMethod>

#include <cerrno>
#include <unistd.h>

namespace brisklane {

namespace {
constexpr int listenBacklog = 1024;
}

void TcpListener::listenOn(const QHostAddress& address, int port) {
    if (port < 0 || port > 65535)
        throw SocketError(QStringLiteral("Port %1 is not a valid port").arg(port), EINVAL);
    // A browser behind the SOCKS proxy opens dozens of connections at once; Qt's default backlog of 50 makes
    // the kernel drop the rest of such a burst.
    setListenBacklogSize(listenBacklog);
    if (listen(address, quint16(port)))
        return;
    const int code = serverError() == QAbstractSocket::AddressInUseError ? EADDRINUSE : 0;
    throw SocketError(QStringLiteral("Could not listen on %1:%2: %3")
                          .arg(address.toString(), QString::number(port), errorString()),
                      code);
}

void TcpListener::incomingConnection(qintptr descriptor) {
    if (!isSignalConnected(QMetaMethod::fromSignal(&TcpListener::accepted))) {
        ::close(int(descriptor));
        return;
    }
    Q_EMIT accepted(descriptor);
}

} // namespace brisklane
