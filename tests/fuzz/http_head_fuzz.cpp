// Fuzz target for the HTTP request reader: the input is cut into pieces, each fed as one read would be; the
// first byte picks the piece length (1 to 64). Complete requests are taken as a server would; the bounds on
// head and body always hold.

#include "net/http_request_parser.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::size_t piece = data[0] % 64 + 1;
    constexpr qsizetype maxHead = 512;
    constexpr qsizetype maxBody = 1024;
    brisklane::HttpRequestParser parser({maxHead, maxBody});
    qsizetype budget = 0;
    parser.holdBody = [&budget](qsizetype bodyBytes) {
        budget = bodyBytes;
        return bodyBytes <= 900;
    };
    using Stop = brisklane::HttpRequestParser::Stop;
    for (std::size_t at = 1; at < size;) {
        const std::size_t length = at + piece <= size ? piece : size - at;
        const auto result = parser.feed(reinterpret_cast<const char*>(data + at), qsizetype(length));
        if (result.used < 0 || std::size_t(result.used) > length)
            __builtin_trap();
        at += std::size_t(result.used);
        if (result.stop == Stop::failed)
            break;
        const brisklane::HttpRequest& r = parser.request();
        if (r.target.size() > maxHead || r.body.size() > maxBody || r.body.size() > 900)
            __builtin_trap();
        if (result.stop == Stop::request) {
            const brisklane::HttpRequest request = parser.takeRequest();
            if (!request.path.isEmpty() && !request.target.startsWith(request.path))
                __builtin_trap();
        } else if (result.stop == Stop::needMore && std::size_t(result.used) < length) {
            __builtin_trap(); // a reader that needs more bytes has read all it was given
        }
    }
    return 0;
}
