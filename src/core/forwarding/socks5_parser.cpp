/*
 * Turns the bytes of a SOCKS5 client into decisions, independent of how they are split into
 * chunks. `feed` runs a stage machine over one growing buffer, and each stage asks `_take` for a
 * whole field or returns to wait for more. Whatever a finished field yields is kept in members, so
 * the next call resumes at the field that was cut off. Replies collect in the returned step, which
 * the caller must write out before acting on its decision.
 */
#include "forwarding/socks5_parser.h"

#include <QHostAddress>

namespace brisklane {

namespace {

Socks5Step abort(const char* reason, QByteArray reply = {}) {
    Socks5Step step;
    step.kind = Socks5Step::Kind::abort;
    step.reply = std::move(reply);
    step.reason = reason;
    return step;
}

} // namespace

// Only the non-zero bytes are set; the reserved byte, the address and the port keep the zero fill.
QByteArray Socks5Parser::reply(std::uint8_t code) {
    QByteArray bytes(10, '\0');
    bytes[0] = char(version);
    bytes[1] = char(code);
    bytes[3] = char(addressIpv4);
    return bytes;
}

// All or nothing: when fewer than `n` bytes are left, neither the cursor nor `out` changes, so the
// same stage can ask again after the next chunk. A request for 0 bytes succeeds with an empty
// `out`.
bool Socks5Parser::_take(qsizetype n, QByteArray& out) {
    if (_buffer.size() - _cursor < n)
        return false;
    out = _buffer.mid(_cursor, n);
    _cursor += n;
    return true;
}

Socks5Step Socks5Parser::feed(const QByteArray& bytes) {
    if (_stage == Stage::done)
        return abort("handshake already over");
    _buffer.append(bytes);

    Socks5Step step; // needMore, collecting replies written on the way
    QByteArray part;
    for (;;) {
        switch (_stage) {
        case Stage::greeting:
            if (!_take(2, part))
                return step;
            if (std::uint8_t(part[0]) != version)
                return abort("not SOCKS5");
            _methodCount = std::uint8_t(part[1]);
            _stage = Stage::methods;
            break;
        case Stage::methods: {
            // With a method count of 0 this succeeds at once with an empty list, which then ends
            // in the no-auth abort below.
            if (!_take(_methodCount, part))
                return step;
            if (!part.contains(char(methodNoAuth)))
                return abort("no-auth not offered", QByteArray("\x05\xff", 2));
            // Added to the step instead of returned, because a client may send its greeting and
            // request in one chunk; the loop goes on, and a later abort puts its own reply behind
            // these two bytes.
            step.reply.append(char(version)).append(char(methodNoAuth));
            _stage = Stage::request;
            break;
        }
        case Stage::request:
            if (!_take(4, part))
                return step;
            // Only the command and the address type matter; version and reserved bytes are not checked.
            if (std::uint8_t(part[1]) != commandConnect)
                return abort("only CONNECT", step.reply + reply(replyCommandNotSupported));
            _addressType = std::uint8_t(part[3]);
            if (_addressType != addressIpv4 && _addressType != addressDomain && _addressType != addressIpv6)
                return abort("bad address type", step.reply + reply(replyAddressNotSupported));
            _stage = Stage::address;
            break;
        case Stage::address:
            if (_addressType == addressIpv4) {
                if (!_take(4, part))
                    return step;
                _host =
                    QStringLiteral("%1.%2.%3.%4")
                        .arg(QString::number(std::uint8_t(part[0])), QString::number(std::uint8_t(part[1])),
                             QString::number(std::uint8_t(part[2])), QString::number(std::uint8_t(part[3])));
            } else if (_addressType == addressDomain) {
                // -1 means the length byte has not been read yet. Keeping the length in a member
                // matters when the name arrives in a later chunk: otherwise its first character
                // would be read as a length.
                if (_domainLength < 0) {
                    if (!_take(1, part))
                        return step;
                    _domainLength = std::uint8_t(part[0]);
                }
                if (!_take(_domainLength, part))
                    return step;
                _host = QString::fromLatin1(part); // one character per byte; the server resolves it
            } else {
                if (!_take(16, part))
                    return step;
                Q_IPV6ADDR address;
                for (int i = 0; i < 16; ++i)
                    address[i] = quint8(part[i]);
                _host = QHostAddress(address).toString();
            }
            _stage = Stage::port;
            break;
        case Stage::port:
            if (!_take(2, part))
                return step;
            step.kind = Socks5Step::Kind::connect;
            step.host = _host;
            // High byte first: 0x01 0xBB gives 1 * 256 + 187 = 443. The casts to unsigned matter
            // because 0xBB would be negative in a signed `char`.
            step.port = (int(std::uint8_t(part[0])) << 8) | int(std::uint8_t(part[1]));
            // Bytes behind the request already belong to the destination, so they must be copied
            // out before the buffer is cleared.
            step.leftover = _buffer.mid(_cursor);
            _buffer.clear();
            _cursor = 0;
            _stage = Stage::done;
            return step;
        case Stage::done:
            return abort("handshake already over");
        }
    }
}

} // namespace brisklane
