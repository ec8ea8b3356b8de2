/*
 * Passes byte arrays through the per-user DPAPI calls and copies the result into a new QByteArray.
 * A DpapiError from either direction is rethrown as Error with the same message.
 */
#include "platform/dpapi_protector.h"

#include "error.h"
#include "platform/win/dpapi.h"
#include "platform/win/windows_api.h"

#include <string>

namespace brisklane::platform {

namespace {

// Wipes a copy of secret bytes when it goes out of scope.
struct WipedString {
    std::string bytes;
    ~WipedString() { ::SecureZeroMemory(bytes.data(), bytes.size()); }
};

} // namespace

QByteArray DpapiProtector::protect(const QByteArray& plain) const {
    try {
        const std::string blob = win::protectForUser(std::string_view(plain.constData(), plain.size()));
        return QByteArray(blob.data(), qsizetype(blob.size()));
    } catch (const win::DpapiError& e) {
        throw Error(QString::fromUtf8(e.what()));
    }
}

QByteArray DpapiProtector::unprotect(const QByteArray& stored) const {
    try {
        // Held in a WipedString so that this plaintext copy is zeroed on every way out, even when
        // building the returned array throws.
        WipedString plain{win::unprotectForUser(std::string_view(stored.constData(), stored.size()))};
        return QByteArray(plain.bytes.data(), qsizetype(plain.bytes.size()));
    } catch (const win::DpapiError& e) {
        throw Error(QString::fromUtf8(e.what()));
    }
}

} // namespace brisklane::platform
