/*
 * Encrypts and decrypts byte strings for the current Windows user. Both functions take the same
 * path: the caller's bytes are viewed as a DATA_BLOB, Windows allocates the result, and a copy is
 * returned while OutputBlob disposes of the Windows buffer.
 */
#include "platform/win/dpapi.h"

#include "platform/win/windows_api.h"

#include <climits>
#include <dpapi.h>
#include <wincrypt.h>

namespace brisklane::platform::win {

namespace {

// The output blob of a DPAPI call: wiped and given back with LocalFree on every path.
struct OutputBlob {
    // Stays null when the call gives no output, and the destructor then does nothing.
    DATA_BLOB blob{0, nullptr};
    ~OutputBlob() {
        if (blob.pbData) {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
    std::string take() const { return std::string(reinterpret_cast<const char*>(blob.pbData), blob.cbData); }
};

// Borrows the bytes without copying them, so the view must outlive the call. The size must already
// fit a DWORD.
DATA_BLOB inputBlob(std::string_view bytes) {
    return DATA_BLOB{DWORD(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

constexpr DWORD flags = CRYPTPROTECT_UI_FORBIDDEN;

} // namespace

std::string protectForUser(std::string_view plain) {
    // Without this check the cast to 32 bits would cut the size, and only part of the data would
    // be protected.
    if (plain.size() > std::size_t(UINT_MAX))
        throw DpapiError("DPAPI protect failed");
    DATA_BLOB in = inputBlob(plain);
    OutputBlob out;
    if (!::CryptProtectData(&in, L"Brisklane", nullptr, nullptr, nullptr, flags, &out.blob))
        throw DpapiError("DPAPI protect failed");
    return out.take();
}

std::string unprotectForUser(std::string_view blob) {
    if (blob.size() > std::size_t(UINT_MAX))
        throw DpapiError("DPAPI unprotect failed");
    DATA_BLOB in = inputBlob(blob);
    OutputBlob out;
    if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, flags, &out.blob))
        throw DpapiError("DPAPI unprotect failed");
    return out.take();
}

} // namespace brisklane::platform::win
