// Fuzz target for the asciicast reader the recording player uses: the input is one .cast file.

#include "error.h"
#include "ssh/cast_file.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const brisklane::CastFile cast =
            brisklane::CastFile::parse(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
        double last = 0;
        for (const brisklane::CastFile::Event& event : cast.events) {
            if (event.time < last)
                __builtin_trap(); // times never go back
            last = event.time;
        }
    } catch (const brisklane::Error&) {
    }
    return 0;
}
