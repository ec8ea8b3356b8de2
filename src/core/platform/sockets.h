#pragma once

#include <QtGlobal>

namespace brisklane::platform {

// Ends the sending half of a connected socket: the peer reads the end of the stream after the bytes already
// sent, and this side can still read. Gives false when the operating system refuses.
bool shutdownSending(qintptr descriptor);

} // namespace brisklane::platform
