#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace brisklane::platform::win {

// The Windows Data Protection API for the current user, as the file keychain stores its entries: the blob
// can be unprotected only by the same Windows user (on the same machine, unless the profile roams).

// A DPAPI call that failed. The text is "DPAPI protect failed" or "DPAPI unprotect failed"; it never holds
// the data.
class DpapiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// CryptProtectData with the description "Brisklane", no entropy, no prompt, flags CRYPTPROTECT_UI_FORBIDDEN
// only. Gives the blob.
std::string protectForUser(std::string_view plain);

// CryptUnprotectData of such a blob. Throws DpapiError for a damaged blob or one of another user.
std::string unprotectForUser(std::string_view blob);

} // namespace brisklane::platform::win
