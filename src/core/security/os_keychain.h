#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace brisklane {

// A per-user store of small named secrets: the vault key and the PIN record. Back ends differ by platform
// (DPAPI-protected files on Windows, the Secret Service on Linux, plain owner-only files when asked for);
// callers see only these operations. Every operation throws Error with a readable text on failure; the
// text never holds the value.
class OsKeychain {
public:
    virtual ~OsKeychain() = default;

    // The stored text, or nothing when the entry does not exist.
    virtual QCoro::Task<std::optional<QString>> read(QString name) = 0;
    // Stores `value`, replacing any earlier one.
    virtual QCoro::Task<void> write(QString name, QString value) = 0;
    // Removes the entry; an entry that does not exist is not an error.
    virtual QCoro::Task<void> remove(QString name) = 0;

    // One sentence for the settings page on how the secrets are protected.
    virtual QString protectionNote() const = 0;

    // The file name of an entry: every character other than ASCII letters, digits, "_", "." and "-" becomes
    // "_", then ".key" is appended.
    static QString entryFileName(const QString& name);
};

// The back end for this platform and environment, keeping files (where it uses any) in `dataDir`.
// On Linux: the Secret Service, unless BRISKLANE_KEYCHAIN=file asks for the file back end.
std::unique_ptr<OsKeychain> createOsKeychain(const QString& dataDir);

} // namespace brisklane
