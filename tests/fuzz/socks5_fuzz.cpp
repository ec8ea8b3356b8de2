// Fuzz target for the SOCKS5 handshake parser: the input is cut into pieces, each fed as one read would be.
// The first byte picks the piece length (1 to 16), so that every way of splitting a handshake is tried.

#include "forwarding/socks5_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t piece = data[0] % 16 + 1;
    brisklane::Socks5Parser parser;
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t length = at + piece <= size ? piece : size - at;
        const brisklane::Socks5Step step =
            parser.feed(QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(length)));
        if (step.kind != brisklane::Socks5Step::Kind::needMore)
            break;
        if (step.reply.size() > brisklane::Socks5Parser::maxHandshakeBytes)
            __builtin_trap();
    }
    return 0;
}
