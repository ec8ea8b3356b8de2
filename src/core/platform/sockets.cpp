/*
 * Wraps the raw socket calls that differ between Windows and POSIX behind plain descriptor
 * numbers. A negative number stands for no socket and is turned away before the system is asked.
 * Ownership stays with the caller: what duplicateSocket and connectedSocketPair give has to go to
 * closeSocket once each.
 */
#include "platform/sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/sockios.h>
#endif

namespace brisklane::platform {

bool shutdownSending(qintptr descriptor) {
    if (descriptor < 0)
        return false;
#ifdef _WIN32
    return ::shutdown(SOCKET(descriptor), SD_SEND) == 0;
#else
    return ::shutdown(int(descriptor), SHUT_WR) == 0;
#endif
}

qint64 unacknowledgedBytes(qintptr descriptor) {
#ifdef __linux__
    int queued = 0;
    // The count includes bytes not sent yet, so 0 means the peer has acknowledged everything. A
    // failed call falls through to -1, which keeps it apart from 0.
    if (descriptor >= 0 && ::ioctl(int(descriptor), SIOCOUTQ, &queued) == 0)
        return queued;
#else
    Q_UNUSED(descriptor);
#endif
    return -1;
}

qintptr duplicateSocket(qintptr descriptor) {
#ifdef _WIN32
    Q_UNUSED(descriptor);
    return -1;
#else
    // Close-on-exec is set in the same call, so a child started by another thread meanwhile cannot
    // inherit the copy.
    return descriptor < 0 ? -1 : ::fcntl(int(descriptor), F_DUPFD_CLOEXEC, 0);
#endif
}

std::optional<std::array<qintptr, 2>> connectedSocketPair(QString* error) {
#ifdef _WIN32
    // Windows has no socketpair(); a loopback TCP pair would do, once connections behind a jump host are
    // built for Windows.
    if (error)
        *error = QStringLiteral("connections through a jump host are not available on Windows yet");
    return std::nullopt;
#else
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    return std::array<qintptr, 2>{pair[0], pair[1]};
#endif
}

void closeSocket(qintptr descriptor) {
    if (descriptor < 0)
        return;
#ifdef _WIN32
    ::closesocket(SOCKET(descriptor));
#else
    ::close(int(descriptor));
#endif
}

} // namespace brisklane::platform
