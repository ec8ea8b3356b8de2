// Fuzz target for the sign-in event stream reader: the input is cut into pieces, each fed as one read would
// be. The first byte picks the piece length (1 to 32). The bytes held never go beyond the bound, and every
// event taken is made of bytes that arrived.

#include "auth/event_stream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t piece = data[0] % 32 + 1;
    constexpr qsizetype bound = 256;
    brisklane::EventStreamParser parser(bound);
    qsizetype taken = 0;
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t length = at + piece <= size ? piece : size - at;
        const bool ok =
            parser.feed(QByteArrayView(reinterpret_cast<const char*>(data + at), qsizetype(length)));
        if (parser.heldBytes() < 0 || parser.heldBytes() > bound)
            __builtin_trap();
        if (!ok)
            break;
        if (at % 3 == 1) {
            while (auto event = parser.next())
                taken += event->name.size() + event->data.size();
        }
    }
    while (auto event = parser.next())
        taken += event->name.size() + event->data.size();
    if (parser.heldBytes() < 0 || taken > qsizetype(size))
        __builtin_trap();
    return 0;
}
