/*
 * Puts both fingerprints into the message of a changed host key and keeps them as separate fields.
 */
#include "ssh/host_key_mismatch.h"

#include "ssh/fingerprint.h"

namespace brisklane {

// The base class is initialized before the members, so the message reads both strings before they
// are moved from.
HostKeyMismatch::HostKeyMismatch(QString expectedFingerprint, QString gotFingerprint)
    : Error(QStringLiteral("Host key changed! expected ") + fingerprintDisplay(expectedFingerprint) +
            QStringLiteral(", got ") + fingerprintDisplay(gotFingerprint) +
            QStringLiteral(
                ". Possible MITM. Clear the pinned key in host settings if the server was reinstalled."))
    , expected(std::move(expectedFingerprint))
    , got(std::move(gotFingerprint)) {}

} // namespace brisklane
