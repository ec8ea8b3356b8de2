#pragma once

#include <QString>

namespace brisklane::platform {

// The per-user application-data directory of organisation "Brisklane" and application "Brisklane":
// %APPDATA%\Brisklane\Brisklane on Windows, ~/.local/share/Brisklane/Brisklane (XDG) elsewhere.
// Not created here.
QString defaultAppDataDir();

} // namespace brisklane::platform
