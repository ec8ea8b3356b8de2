#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace brisklane {

// What the SOCKS5 server side should do after the bytes fed so far.
struct Socks5Step {
    enum class Kind {
        needMore, // write `reply` (may be empty) and wait for more bytes
        abort,    // write `reply` (may be empty) and drop the client
        connect,  // open a channel to host:port; `leftover` is what the client sent after its request
    };
    Kind kind = Kind::needMore;
    QByteArray reply;
    QString host;
    int port = 0;
    QByteArray leftover;
    const char* reason = ""; // why an abort happened; for tests and debugging, never shown to the user
};

// The server side of a SOCKS version 5 handshake (RFC 1928) without sockets: no authentication, CONNECT only.
//
// Data flow: `feed` appends the client's bytes to the buffer and walks the conversation as far as they reach:
// greeting (version, methods), then the request (command, address type, destination, port). It answers with
// the bytes to write and a decision. After `connect` the parser has handed over every byte it holds and takes
// no more; the caller sends `reply(0)` once the destination is reached, or `reply(4)` when not.
//
// Limits: a handshake is at most `maxHandshakeBytes` long by its format (255 methods, a 255-byte name); the
// parser never buffers more than that plus one chunk the caller read.
class Socks5Parser {
public:
    static constexpr std::uint8_t version = 5;
    static constexpr std::uint8_t methodNoAuth = 0;
    static constexpr std::uint8_t commandConnect = 1;
    static constexpr std::uint8_t addressIpv4 = 1;
    static constexpr std::uint8_t addressDomain = 3;
    static constexpr std::uint8_t addressIpv6 = 4;
    static constexpr std::uint8_t replySucceeded = 0;
    static constexpr std::uint8_t replyHostUnreachable = 4;
    static constexpr std::uint8_t replyCommandNotSupported = 7;
    static constexpr std::uint8_t replyAddressNotSupported = 8;
    static constexpr qsizetype maxHandshakeBytes = (2 + 255) + (4 + 1 + 255 + 2);

    Socks5Step feed(const QByteArray& bytes);

    // The 10-byte reply `05 code 00 01 00 00 00 00 00 00` (bound address 0.0.0.0:0).
    static QByteArray reply(std::uint8_t code);

private:
    enum class Stage { greeting, methods, request, address, port, done };

    // The next `n` bytes if the buffer holds them; the cursor moves past them.
    bool _take(qsizetype n, QByteArray& out);

    Stage _stage = Stage::greeting;
    QByteArray _buffer;
    qsizetype _cursor = 0;
    int _methodCount = 0;
    std::uint8_t _addressType = 0;
    int _domainLength = -1;
    QString _host;
};

} // namespace brisklane
