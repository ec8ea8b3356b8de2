#pragma once

#include "security/os_keychain.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace brisklane {

// The optional PIN that locks the app at start. Only a salted PBKDF2-HMAC-SHA256 hash is kept, in the
// keychain entry "brisklane.pin.v1" as Base64(salt) ":" Base64(hash). The PIN encrypts nothing.
//
// The derivation (120,000 iterations) runs on a worker thread and is awaited, so the UI never stalls on it.
// `_record` is touched on the UI thread only.
class AppPin {
public:
    static constexpr const char* entry = "brisklane.pin.v1";
    static constexpr int iterations = 120000;
    static constexpr qsizetype saltSize = 16;
    static constexpr qsizetype hashSize = 32;

    // The keychain must outlive the PIN object.
    explicit AppPin(OsKeychain& keychain);

    static AppPin& instance();

    // True when a PIN record is stored. Keychain errors pass to the caller.
    QCoro::Task<bool> isSet();
    // 4 to 8 ASCII digits, nothing else.
    static bool isValidFormat(const QString& pin);
    // Replaces the PIN. Throws Error("PIN must be 4-8 digits") before storing anything when the format is
    // wrong.
    QCoro::Task<void> set(QString pin);
    // True only when a well-formed record is stored and `pin` hashes to it. A damaged record never unlocks.
    QCoro::Task<bool> verify(QString pin);
    // Removes the PIN; nothing happens when none is set.
    QCoro::Task<void> clear();

private:
    static QCoro::Task<QByteArray> _derive(QString pin, QByteArray salt);

    OsKeychain& _keychain;
    std::optional<QString> _record;
};

} // namespace brisklane
