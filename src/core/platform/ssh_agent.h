#pragma once

#include <QString>

namespace brisklane::platform {

// Where the user's SSH agent listens.
//
// Linux and other Unix systems: the socket named by SSH_AUTH_SOCK. Windows (the OpenSSH agent's named pipe,
// Pageant) is not supported yet: the location is then empty and `missing` says so.
struct SshAgentLocation {
    QString address; // socket path; empty when no agent is known
    QString missing; // why there is none, for the user; empty when `address` is set
};

// Whether this build can reach an agent at all. Not on Windows: libssh talks to an agent only over a Unix
// socket, and the OpenSSH agent there listens on a named pipe.
#ifdef _WIN32
inline constexpr bool sshAgentSupported = false;
#else
inline constexpr bool sshAgentSupported = true;
#endif

// Looks the agent up in this process's environment (read on the calling thread).
SshAgentLocation sshAgentLocation();

// Asks the agent at `address` how many keys it holds (the agent protocol's identities request). Blocks for
// at most `timeoutMs` milliseconds. Throws Error with a text for the user when the agent cannot be reached or
// answers something else.
int sshAgentKeyCount(const QString& address, int timeoutMs = 5000);

} // namespace brisklane::platform
