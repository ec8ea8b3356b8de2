#include "platform/wake_up.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

#ifdef __linux__
#include <sys/eventfd.h>
#endif

namespace brisklane::platform {

WakeUp::WakeUp() {
#ifdef __linux__
    _read = _write = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (_read < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
#else
    int ends[2];
    if (::pipe(ends) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe");
    for (const int end : ends) {
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
    }
    _read = ends[0];
    _write = ends[1];
#endif
}

WakeUp::~WakeUp() {
    ::close(_read);
    if (_write != _read)
        ::close(_write);
}

void WakeUp::signal() {
    // An eventfd adds the value to its counter; a full pipe is readable already. Either way a failure to
    // write leaves the descriptor readable, which is all a signal has to achieve.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written =
        ::write(_write, &one, _write == _read ? sizeof one : std::size_t(1));
}

void WakeUp::drain() {
    // An eventfd hands its whole counter to one read of 8 bytes; a pipe is read until it is empty.
    char buffer[4096];
    while (::read(_read, buffer, sizeof buffer) > 0 && _write != _read) {
    }
}

bool WakeUp::wait(int timeoutMs) {
    pollfd wanted{_read, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&wanted, 1, timeoutMs);
        if (ready >= 0)
            return ready > 0;
        if (errno != EINTR)
            return false;
    }
}

} // namespace brisklane::platform
