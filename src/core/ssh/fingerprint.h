#pragma once

#include <QByteArray>
#include <QString>

namespace brisklane {

// The text a host key is pinned by: the negotiated host-key algorithm name, ":", then every byte of the ASCII
// text "SHA256:" + unpadded standard Base64 of the SHA-256 digest of the key blob (the form OpenSSH prints)
// as two lower-case hex digits, the bytes separated by ":". Pinned values are compared as texts.
QString fingerprintText(const QString& algorithm, const QByteArray& sha256Digest);

// A pinned text as people compare it, in the form `ssh-keygen -l` prints: "SHA256:<base64> (<algorithm>)".
// A text not in the pinned form is given back as it is.
QString fingerprintDisplay(const QString& pinned);

} // namespace brisklane
