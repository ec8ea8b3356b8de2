/*
 * Finds the user's SSH agent through the environment and counts its keys with one request over a
 * Unix socket. sshAgentLocation gives the path or the reason there is none. sshAgentKeyCount
 * connects to a path, sends the request and reads the answer in two steps, header then count,
 * which share one deadline. On Windows both functions only report that agents are unavailable.
 */
#include "platform/ssh_agent.h"

#include "error.h"

#include <QByteArray>

#ifndef _WIN32
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace brisklane::platform {

namespace {

// Agent protocol message numbers (draft-miller-ssh-agent).
constexpr unsigned char agentRequestIdentities = 11;
constexpr unsigned char agentIdentitiesAnswer = 12;
constexpr unsigned char agentFailure = 5;

// An identities answer lists public keys; no agent holds more than this many, and a larger count is garbage.
constexpr quint32 maxAgentKeys = 4096;

} // namespace

#ifdef _WIN32

SshAgentLocation sshAgentLocation() {
    return {{},
            QStringLiteral("Authentication with an SSH agent (OpenSSH agent or Pageant) is not available on "
                           "Windows yet")};
}

int sshAgentKeyCount(const QString&, int) {
    throw Error(sshAgentLocation().missing);
}

#else

SshAgentLocation sshAgentLocation() {
    // An unset variable and an empty one both arrive as an empty array, so both count as no agent.
    const QByteArray socket = qgetenv("SSH_AUTH_SOCK");
    if (socket.isEmpty())
        return {{}, QStringLiteral("No SSH agent is running: SSH_AUTH_SOCK is not set")};
    return {QString::fromLocal8Bit(socket), {}};
}

namespace {

// Reads exactly `length` bytes before the deadline; false on end of stream, error or time-out.
bool readFully(int fd, char* into, qsizetype length, std::chrono::steady_clock::time_point deadline) {
    qsizetype done = 0;
    while (done < length) {
        // Worked out anew on each pass, so an agent that trickles single bytes cannot stretch the
        // wait. The cast drops fractions: 0.6 ms left becomes 0 and counts as timed out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                .count();
        if (left <= 0)
            return false;
        pollfd wait{fd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        // Zero is poll's time-out, a negative value an error other than an interrupting signal.
        if (ready <= 0)
            return false;
        const ssize_t got = ::recv(fd, into + done, size_t(length - done), 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the agent closed the connection before all bytes came.
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

quint32 bigEndian32(const char* bytes) {
    // Plain char may be signed: without this view a byte of 0x80 would widen to 0xFFFFFF80 and
    // spoil the bytes above it. The bytes 0, 0, 1, 2 give 258.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
}

} // namespace

int sshAgentKeyCount(const QString& address, int timeoutMs) {
    const QByteArray path = address.toLocal8Bit();
    const QString where =
        QStringLiteral("Could not reach the SSH agent at ") + address + QStringLiteral(": ");
    sockaddr_un name{};
    // A path that fills the whole array is refused too, because one byte must stay for the
    // terminating NUL, which the zeroed structure supplies.
    if (path.size() >= qsizetype(sizeof name.sun_path))
        throw Error(where + QStringLiteral("the socket path is too long"));
    name.sun_family = AF_UNIX;
    std::memcpy(name.sun_path, path.constData(), size_t(path.size()));

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw Error(where + QString::fromLocal8Bit(std::strerror(errno)));
    // Declared once the descriptor is known to be valid, so each throw below and the normal return
    // close it exactly once.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&name), sizeof name) != 0)
        throw Error(where + QString::fromLocal8Bit(std::strerror(errno)));

    // A big-endian length of 4 bytes, then the body it counts: here 1 byte, the message number.
    const char request[] = {0, 0, 0, 1, char(agentRequestIdentities)};
    // MSG_NOSIGNAL turns a vanished agent into an error return; otherwise SIGPIPE could end the
    // process.
    if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request))
        throw Error(where + QString::fromLocal8Bit(std::strerror(errno)));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char header[5];
    if (!readFully(fd, header, sizeof header, deadline))
        throw Error(where + QStringLiteral("the agent did not answer"));
    const quint32 length = bigEndian32(header);
    const auto type = static_cast<unsigned char>(header[4]);
    if (type == agentFailure)
        throw Error(where + QStringLiteral("the agent refused to list its keys"));
    char count[4];
    // The length counts the type byte already read, so 5 is the least that leaves room for a
    // 4-byte count. The count is read only after type and length fit. The key entries behind it
    // stay unread and go when the socket closes.
    if (type != agentIdentitiesAnswer || length < 5 || !readFully(fd, count, sizeof count, deadline))
        throw Error(where + QStringLiteral("the agent's answer is not an SSH agent answer"));
    const quint32 keys = bigEndian32(count);
    // The limit also keeps the cast to int below within range.
    if (keys > maxAgentKeys)
        throw Error(where + QStringLiteral("the agent's answer is not an SSH agent answer"));
    return int(keys);
}

#endif

} // namespace brisklane::platform
