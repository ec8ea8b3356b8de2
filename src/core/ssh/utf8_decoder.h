#pragma once

#include <QByteArray>
#include <QString>

namespace brisklane {

// Decodes a UTF-8 byte stream that arrives in chunks: a character split across two chunks is decoded whole,
// malformed input becomes U+FFFD. Holds back at most three bytes of an unfinished character between calls.
class Utf8Decoder {
public:
    QString decode(const QByteArray& chunk);
    // The same split without decoding: the bytes of `chunk` (after any held back from before) up to the last
    // character boundary; an unfinished character at the end is held back for the next call.
    QByteArray takeComplete(const QByteArray& chunk);
    // Ends the stream: an unfinished character left over becomes U+FFFD.
    QString finish();
    // Ends the stream without decoding: the bytes held back, if any.
    QByteArray takeRest();

private:
    QByteArray _pending;
};

} // namespace brisklane
