/*
 * Accepts TCP connections on one thread and runs the handler for each on a thread of its own.
 * These threads share the list of open descriptors under one mutex. The destructor goes through
 * that list to wake handlers blocked on a socket, then joins them.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brisklane::test {

LoopbackServer::LoopbackServer(Handler handler, bool ipv6)
    : _handler(std::move(handler)) {
    _fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_addr = in6addr_loopback;
        length = sizeof *v6;
    } else {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *v4;
    }
    ::bind(_fd, reinterpret_cast<sockaddr*>(&address), length);
    ::listen(_fd, 512);
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
    // The bind asked for port 0, so the number the kernel picked is known only from getsockname.
    _port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    _acceptor = std::thread([this] { _run(); });
}

LoopbackServer::~LoopbackServer() {
    // Set before the shutdown, so that the loop returns when accept fails instead of trying again.
    _stopping = true;
    ::shutdown(_fd, SHUT_RDWR);
    _acceptor.join();
    {
        std::lock_guard lock(_mutex);
        for (int fd : _open)
            ::shutdown(fd, SHUT_RDWR);
    }
    // Joined without the lock, because a finishing thread needs it to leave the list.
    for (auto& thread : _threads)
        thread.join();
    ::close(_fd);
}

void LoopbackServer::_run() {
    for (;;) {
        const int fd = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (_stopping)
                return;
            continue;
        }
        ++_accepted;
        std::lock_guard lock(_mutex);
        _open.push_back(fd);
        _threads.emplace_back([this, fd] {
            _handler(fd);
            // Erased and closed under one lock, so the destructor never shuts down a number
            // already reused.
            std::lock_guard inner(_mutex);
            std::erase(_open, fd);
            ::close(fd);
        });
    }
}

} // namespace brisklane::test
