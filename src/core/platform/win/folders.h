#pragma once

#include <string>

namespace brisklane::platform::win {

// The value of an environment variable; empty when it is unset or empty.
std::wstring environmentVariable(const wchar_t* name);

// `base` joined with `name` by one backslash.
std::wstring joinPath(std::wstring base, const std::wstring& name);

// The data directory: the user's roaming application-data folder (%APPDATA%, or the known folder when the
// variable is unset), then "Brisklane" (the company) and "Brisklane" (the product). Not created here.
std::wstring appDataDir();

// Where downloaded installers wait: %LOCALAPPDATA% (or, when unset, the temporary directory) joined with
// "Brisklane" and "updates". Not created here.
std::wstring updatesDir();

// The directory of the running executable; empty when Windows does not tell it.
std::wstring executableDir();

// An installed build has the installer's "unins000.exe" beside its executable.
bool isInstalledBuild(const std::wstring& executableDirectory);

} // namespace brisklane::platform::win
