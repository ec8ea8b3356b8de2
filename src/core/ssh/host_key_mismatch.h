#pragma once

#include "error.h"

#include <QString>

namespace brisklane {

// The server presented another host key than the one pinned for the host. Raised before any authentication
// request is sent, so a server that changed its key never sees the user's credentials.
class HostKeyMismatch : public Error {
public:
    HostKeyMismatch(QString expectedFingerprint, QString gotFingerprint);

    BRISKLANE_ERROR_CLONE(HostKeyMismatch)

    QString expected; // the pinned fingerprint text
    QString got;      // the fingerprint text of the key now presented
};

} // namespace brisklane
