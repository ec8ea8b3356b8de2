// Fuzz target for the sync envelope reader: any text a phone may post is opened with a fixed key. Either a
// payload or an Error comes out; nothing else may escape, and nothing may crash or leak.

#include "error.h"
#include "sync/sync_protocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const QByteArray key(brisklane::SyncProtocol::keySize, '\x5a');
    static const QString id = QStringLiteral("abcdefghijkl");
    try {
        const brisklane::Json payload = brisklane::SyncProtocol::open(
            QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), key, id);
        (void)payload.dump();
    } catch (const brisklane::Error&) {
    }
    return 0;
}
