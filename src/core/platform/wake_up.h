#pragma once

#include <cstdint>

namespace brisklane::platform {

// A descriptor that other threads make readable to wake a thread sleeping in poll() (or in libssh's event
// loop, which polls it beside the session's socket). Several signals before the sleeper looks count as one.
//
// POSIX: an eventfd (Linux) or a pipe. Windows: a connected pair of loopback TCP sockets, because the polls
// that must watch it (WSAPoll, libssh's) take sockets only.
class WakeUp {
public:
    // The type libssh calls socket_t: int on POSIX, SOCKET on Windows.
#ifdef _WIN32
    using Descriptor = std::uintptr_t;
#else
    using Descriptor = int;
#endif

    // Throws std::system_error when the operating system gives no descriptor.
    WakeUp();
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;

    // The end to poll for reading.
    Descriptor descriptor() const {
        return _read;
    }

    // Makes the descriptor readable. Any thread; never blocks; safe to call while another thread waits.
    void signal();
    // Consumes every signal given so far (the descriptor is not readable afterwards until the next one).
    void drain();
    // Sleeps until a signal arrives or `timeoutMs` passes (negative: no limit). True when signalled. Does
    // not consume the signal.
    bool wait(int timeoutMs);

private:
    Descriptor _read;
    Descriptor _write; // the same as _read for an eventfd
};

} // namespace brisklane::platform
