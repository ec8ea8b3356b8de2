#pragma once

#include <QByteArray>
#include <QString>

namespace brisklane {

// Decodes a UTF-8 byte stream that arrives in chunks: a character split across two chunks is decoded whole,
// malformed input becomes U+FFFD. Holds back at most three bytes of an unfinished character between calls.
class Utf8Decoder {
public:
    QString decode(const QByteArray& chunk);
    // Ends the stream: an unfinished character left over becomes U+FFFD.
    QString finish();

private:
    QByteArray _pending;
};

} // namespace brisklane
