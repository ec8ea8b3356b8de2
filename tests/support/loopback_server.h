#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brisklane::test {

// A TCP server on the loopback interface (127.0.0.1 or ::1) at a free port; each connection is served by
// `handler` on a thread of its own, which closes the socket when the handler returns. Blocking sockets, so
// that targets and sources of tests and benchmarks stay plain code. Destroying it ends every connection.
class LoopbackServer {
public:
    using Handler = std::function<void(int fd)>;

    explicit LoopbackServer(Handler handler, bool ipv6 = false);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return _port; }
    int accepted() const { return _accepted; }

private:
    void _run();

    Handler _handler;
    int _fd = -1;
    int _port = 0;
    std::atomic<bool> _stopping{false};
    std::atomic<int> _accepted{0};
    std::mutex _mutex;
    std::vector<int> _open;
    std::vector<std::thread> _threads;
    std::thread _acceptor;
};

} // namespace brisklane::test
