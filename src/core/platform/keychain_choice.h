#pragma once

#include <QString>

namespace brisklane::platform {

// Where the vault key lives when the desktop offers no keychain. On Linux the key normally goes to the Secret
// Service; on a desktop without one the user is asked once whether an owner-only file in the data directory
// may hold it instead, and a "yes" is remembered in the data directory (file `keychain-choice`).

// True when the OS keychain can be used: always on Windows (DPAPI); on Linux when the session bus is
// reachable and a Secret Service is running there or can be started by it.
bool osKeychainAvailable();

// True when the user chose the owner-only file back end on an earlier start.
bool fileKeychainChosen(const QString& dataDir);

// Remembers that choice; creates the data directory when needed. Throws Error when the file cannot be
// written.
void chooseFileKeychain(const QString& dataDir);

} // namespace brisklane::platform
