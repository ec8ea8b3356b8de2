#pragma once

#include "error.h"

namespace brisklane {

// A failure of a socket on this PC, with the operating system's error number where there is one (for example
// EADDRINUSE when a listening port is taken), so that callers can recognise the cause without reading text.
class SocketError : public Error {
public:
    SocketError(const QString& message, int code)
        : Error(message)
        , osCode(code) {}

    BRISKLANE_ERROR_CLONE(SocketError)

    int osCode; // errno value, or 0 when the failure has none
};

} // namespace brisklane
