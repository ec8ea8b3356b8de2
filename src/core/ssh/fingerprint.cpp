/*
 * Writes a host key's digest as a pinned text and turns such a text back into readable form.
 * fingerprintDisplay undoes the hex step of fingerprintText and returns its input unchanged as
 * soon as a check fails.
 */
#include "ssh/fingerprint.h"

namespace brisklane {

QString fingerprintText(const QString& algorithm, const QByteArray& sha256Digest) {
    const QByteArray openSshForm = "SHA256:" + sha256Digest.toBase64(QByteArray::OmitTrailingEquals);
    return algorithm + QLatin1Char(':') + QString::fromLatin1(openSshForm.toHex(':'));
}

QString fingerprintDisplay(const QString& pinned) {
    // The algorithm name holds no ':'; the rest is hex byte pairs separated by ':'.
    const qsizetype split = pinned.indexOf(QLatin1Char(':'));
    if (split <= 0)
        return pinned;
    const QString hex = pinned.mid(split + 1);
    // n pairs take 3n - 1 characters (2, 5, 8), so the remainder is 2; an empty rest fails too.
    if (hex.size() % 3 != 2)
        return pinned;
    QByteArray text;
    for (qsizetype i = 0; i < hex.size(); i += 3) {
        if (i + 2 < hex.size() && hex[i + 2] != QLatin1Char(':'))
            return pinned;
        bool ok = false;
        const uint byte = hex.mid(i, 2).toUInt(&ok, 16);
        // Only printable ASCII passes: "53:48" gives "SH".
        if (!ok || byte < 0x20 || byte > 0x7e)
            return pinned;
        text.append(char(byte));
    }
    if (!text.startsWith("SHA256:"))
        return pinned;
    return QString::fromLatin1(text) + QStringLiteral(" (") + pinned.left(split) + QLatin1Char(')');
}

} // namespace brisklane
