#include "ssh/utf8_decoder.h"

namespace brisklane {

namespace {

// Length of the character a lead byte starts, 0 for a continuation byte, 1 for ASCII or an invalid byte
// (which the decoder turns into U+FFFD on its own).
int sequenceLength(unsigned char byte) {
    if (byte < 0x80)
        return 1;
    if ((byte & 0xC0) == 0x80)
        return 0;
    if ((byte & 0xE0) == 0xC0)
        return 2;
    if ((byte & 0xF0) == 0xE0)
        return 3;
    if ((byte & 0xF8) == 0xF0)
        return 4;
    return 1;
}

// Number of trailing bytes of `bytes` that begin a character the chunk does not finish.
qsizetype unfinishedTail(const QByteArray& bytes) {
    const qsizetype size = bytes.size();
    for (qsizetype back = 1; back <= 3 && back <= size; ++back) {
        const int length = sequenceLength(static_cast<unsigned char>(bytes[size - back]));
        if (length == 0)
            continue; // a continuation byte: look further back for its lead byte
        return length > back ? back : 0;
    }
    return 0;
}

} // namespace

QString Utf8Decoder::decode(const QByteArray& chunk) {
    return QString::fromUtf8(takeComplete(chunk));
}

QByteArray Utf8Decoder::takeComplete(const QByteArray& chunk) {
    QByteArray bytes;
    if (_pending.isEmpty()) {
        bytes = chunk;
    } else {
        bytes = _pending + chunk;
        _pending.clear();
    }
    const qsizetype tail = unfinishedTail(bytes);
    if (tail > 0) {
        _pending = bytes.right(tail);
        bytes.chop(tail);
    }
    return bytes;
}

QString Utf8Decoder::finish() {
    return QString::fromUtf8(takeRest());
}

QByteArray Utf8Decoder::takeRest() {
    QByteArray rest;
    rest.swap(_pending);
    return rest;
}

} // namespace brisklane
