#pragma once

#include <string>
#include <vector>

namespace brisklane::platform::win {

// One argument quoted for a Windows command line so that CommandLineToArgvW and the C runtime give it
// back unchanged: spaces, tabs, quotes and backslashes before a quote included.
std::wstring quoteArgument(const std::wstring& argument);

// The program path (quoted) followed by each quoted argument, separated by spaces.
std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& arguments);

// Starts a program without waiting for it and without handing it this process's handles. False when
// Windows could not start it.
bool startDetached(const std::wstring& program, const std::vector<std::wstring>& arguments);

// The installer's switches: silent, no message boxes, no restart of Windows, no "this will install"
// prompt; with `relaunch` the installer also starts the app again when it is done.
std::vector<std::wstring> installerArguments(bool relaunch);

// Starts a downloaded installer with those switches. False when it could not be started.
bool startInstaller(const std::wstring& installer, bool relaunch);

// The entry arguments of a process: the command line split as Windows does, the program path dropped, and
// each argument as UTF-8 (at most 32767 characters of it; an argument that is not valid UTF-16 becomes an
// empty string).
std::vector<std::string> entryArguments(const wchar_t* commandLineText);

} // namespace brisklane::platform::win
