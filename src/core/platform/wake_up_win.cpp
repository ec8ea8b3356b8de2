#include "platform/wake_up.h"

#include <system_error>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace brisklane::platform {

namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(WSAGetLastError(), std::system_category(), what);
}

// Closes a socket when leaving the scope, unless released.
struct SocketGuard {
    SOCKET s = INVALID_SOCKET;
    ~SocketGuard() {
        if (s != INVALID_SOCKET)
            ::closesocket(s);
    }
    SOCKET release() {
        const SOCKET out = s;
        s = INVALID_SOCKET;
        return out;
    }
};

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

} // namespace

WakeUp::WakeUp() {
    // Winsock counts its users: every WakeUp holds one start-up and gives it back when destroyed.
    WSADATA data;
    if (const int rc = ::WSAStartup(MAKEWORD(2, 2), &data); rc != 0)
        throw std::system_error(rc, std::system_category(), "WSAStartup");
    try {
        SocketGuard listener{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
        if (listener.s == INVALID_SOCKET)
            fail("socket");
        // Exclusive, so that no other program can bind the same port and take the connection.
        BOOL on = TRUE;
        ::setsockopt(listener.s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                     sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        int length = sizeof address;
        if (::bind(listener.s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(listener.s, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::listen(listener.s, 1) != 0)
            fail("listen");

        SocketGuard writer{::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
        if (writer.s == INVALID_SOCKET)
            fail("socket");
        if (::connect(writer.s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            fail("connect");
        sockaddr_in writerAddress{};
        length = sizeof writerAddress;
        if (::getsockname(writer.s, reinterpret_cast<sockaddr*>(&writerAddress), &length) != 0)
            fail("getsockname");

        // Another local program may connect to the port in the short time it listens: only the peer whose
        // address is our own writer's is taken.
        SocketGuard reader;
        for (int tries = 0; tries < 8 && reader.s == INVALID_SOCKET; ++tries) {
            sockaddr_in peer{};
            length = sizeof peer;
            SocketGuard accepted{::accept(listener.s, reinterpret_cast<sockaddr*>(&peer), &length)};
            if (accepted.s == INVALID_SOCKET)
                fail("accept");
            if (sameAddress(peer, writerAddress))
                reader.s = accepted.release();
        }
        if (reader.s == INVALID_SOCKET)
            throw std::system_error(WSAECONNREFUSED, std::system_category(), "accept");

        u_long nonBlocking = 1;
        if (::ioctlsocket(reader.s, FIONBIO, &nonBlocking) != 0 ||
            ::ioctlsocket(writer.s, FIONBIO, &nonBlocking) != 0)
            fail("ioctlsocket");
        // A signal is one byte that should leave at once; small buffers bound what undrained signals hold.
        ::setsockopt(writer.s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        const int bufferBytes = 4096;
        ::setsockopt(writer.s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bufferBytes),
                     sizeof bufferBytes);
        ::setsockopt(reader.s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bufferBytes),
                     sizeof bufferBytes);
        _read = reader.release();
        _write = writer.release();
    } catch (...) {
        ::WSACleanup();
        throw;
    }
}

WakeUp::~WakeUp() {
    ::closesocket(SOCKET(_read));
    ::closesocket(SOCKET(_write));
    ::WSACleanup();
}

void WakeUp::signal() {
    // When the socket's buffers are full (many signals nobody drained yet) the send fails with
    // WSAEWOULDBLOCK; the reader is readable then anyway.
    const char one = 1;
    ::send(SOCKET(_write), &one, 1, 0);
}

void WakeUp::drain() {
    char buffer[4096];
    while (::recv(SOCKET(_read), buffer, sizeof buffer, 0) > 0) {
    }
}

bool WakeUp::wait(int timeoutMs) {
    WSAPOLLFD wanted{};
    wanted.fd = SOCKET(_read);
    wanted.events = POLLRDNORM;
    return ::WSAPoll(&wanted, 1, timeoutMs < 0 ? -1 : timeoutMs) > 0;
}

} // namespace brisklane::platform
