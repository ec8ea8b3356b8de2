#pragma once

#include <QString>

namespace brisklane::platform {

// The per-user application-data directory of organisation "Brisklane" and application "Brisklane":
// %APPDATA%\Brisklane\Brisklane on Windows, ~/.local/share/Brisklane/Brisklane (XDG) elsewhere.
// Not created here.
QString defaultAppDataDir();

// Creates `path` with every missing level, each new one readable, writable and searchable by the owner only
// (mode 0700; on Windows an access list for the owner). Levels that exist already are left as they are.
// Gives false when the directory does not exist afterwards.
bool makeOwnerOnlyPath(const QString& path);

// `makeOwnerOnlyPath`, and then `path` itself (not the levels above it) is made owner-only too when it
// existed already with wider rights (on Windows the folder's access list is left as it is).
bool makeOwnerOnlyDir(const QString& path);

} // namespace brisklane::platform
