#include "ssh/fingerprint.h"

namespace brisklane {

QString fingerprintText(const QString& algorithm, const QByteArray& sha256Digest) {
    const QByteArray openSshForm = "SHA256:" + sha256Digest.toBase64(QByteArray::OmitTrailingEquals);
    return algorithm + QLatin1Char(':') + QString::fromLatin1(openSshForm.toHex(':'));
}

} // namespace brisklane
