#pragma once

#include "security/file_keychain.h"

namespace brisklane::platform {

// The Windows keychain: each entry file holds the value's UTF-8 bytes protected with DPAPI for the current
// user. A failed call throws Error "DPAPI protect failed" or "DPAPI unprotect failed" (an entry written by
// another Windows user or on another machine, or a damaged file).
class DpapiProtector final : public BlobProtector {
public:
    QByteArray protect(const QByteArray& plain) const override;
    QByteArray unprotect(const QByteArray& stored) const override;
};

} // namespace brisklane::platform
