#pragma once

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace brisklane::platform {

// Ends the sending half of a connected socket: the peer reads the end of the stream after the bytes already
// sent, and this side can still read. Gives false when the operating system refuses.
bool shutdownSending(qintptr descriptor);
// Bytes written to a connected TCP socket that the peer has not acknowledged yet, or -1 where the system
// does not say (Linux says; elsewhere -1).
qint64 unacknowledgedBytes(qintptr descriptor);
// A second descriptor of the same socket (close-on-exec), which keeps it queryable after the first is
// closed; -1 where that is not done (Windows) or on failure. Close it with `closeSocket`.
qintptr duplicateSocket(qintptr descriptor);

// Two connected stream sockets of this process (close-on-exec), or none with the reason in `error`.
std::optional<std::array<qintptr, 2>> connectedSocketPair(QString* error);
// Closes a socket descriptor.
void closeSocket(qintptr descriptor);

} // namespace brisklane::platform
