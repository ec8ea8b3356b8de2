#pragma once

#include "platform/win/windows_api.h"

#include <optional>

namespace brisklane::platform::win {

// The title of the app's top-level window.
inline constexpr const wchar_t* windowTitle = L"Brisklane";

// Whether a command line carries a "brisklane://" link (case-sensitive).
bool carriesLink(const wchar_t* commandLineText);

// The top-level window with this class name and title, or null.
HWND findTopLevelWindow(const wchar_t* className, const wchar_t* title);

// Restores the window when it is minimised and brings it to the foreground. Only a process that may set
// the foreground window (the one the user just started) succeeds in raising it; false when Windows refused.
bool bringToFront(HWND window);

// A launch that carries a "brisklane://" link while a window of `className` titled "Brisklane" runs hands
// over to it: that window is restored and raised, and the caller ends with exit code 0. True when it was
// handed over; false when the launch should start normally (no link, or no running window). The link itself
// is not passed on.
bool handOverToRunningWindow(const wchar_t* commandLineText, const wchar_t* className);

// Lets whichever process this one asks next (the running instance) take the foreground: the launching
// process holds the user's right to it, and passes it on before asking over a pipe.
void allowForegroundHandOver();

// Diagnostics of a GUI program: attaches to the console of the process that started it (a terminal); when
// there is none and a debugger is attached, opens a console of its own. Standard output and standard error
// then write to it. True when a console is attached.
bool attachConsoleForDiagnostics();

// The user's app theme: true when the registry value "AppsUseLightTheme" under
// HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize is 0 (dark), false when it is another
// number, none when it cannot be read.
std::optional<bool> appsUseDarkTheme();

// Gives a window with a system title bar the user's app theme (immersive dark mode when the theme is dark).
// Nothing changes when the registry value cannot be read.
void applyTitleBarTheme(HWND window);

} // namespace brisklane::platform::win
