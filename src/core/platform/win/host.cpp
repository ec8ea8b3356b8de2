/*
 * Connects the app with the Windows desktop: it hands a link launch to a window already open,
 * gives a GUI program a console, and matches title bars to the user's theme. No state is kept
 * between calls, so each one asks Windows afresh. handOverToRunningWindow chains the link check,
 * the window search and bringToFront, while applyTitleBarTheme builds on appsUseDarkTheme.
 */
#include "platform/win/host.h"

#include <cstdio>
#include <cwchar>
#include <dwmapi.h>
#include <fcntl.h>
#include <io.h>

namespace brisklane::platform::win {

namespace {

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers lack the name.
constexpr DWORD immersiveDarkMode = 20;

} // namespace

bool carriesLink(const wchar_t* commandLineText) {
    return commandLineText && std::wcsstr(commandLineText, L"brisklane://") != nullptr;
}

HWND findTopLevelWindow(const wchar_t* className, const wchar_t* title) {
    return ::FindWindowW(className, title);
}

bool bringToFront(HWND window) {
    if (!window)
        return false;
    // Only a minimised window is restored, because SW_RESTORE would also shrink a maximised one to
    // its normal size.
    if (::IsIconic(window))
        ::ShowWindow(window, SW_RESTORE);
    return ::SetForegroundWindow(window) != 0;
}

bool handOverToRunningWindow(const wchar_t* commandLineText, const wchar_t* className) {
    if (!carriesLink(commandLineText))
        return false;
    const HWND running = findTopLevelWindow(className, windowTitle);
    if (!running)
        return false;
    // The result is ignored: the launch counts as handed over even when Windows refuses to raise
    // the window.
    bringToFront(running);
    return true;
}

void allowForegroundHandOver() {
    ::AllowSetForegroundWindow(ASFW_ANY);
}

bool attachConsoleForDiagnostics() {
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        // A GUI program's streams point nowhere until they are opened on the console; a stream that the
        // parent redirected to a file or a pipe is left there.
        std::FILE* reopened = nullptr;
        // The descriptor is negative when the stream has no file behind it; a redirected stream
        // has a valid one and is skipped.
        if (_fileno(stdout) < 0)
            _wfreopen_s(&reopened, L"CONOUT$", L"w", stdout);
        if (_fileno(stderr) < 0)
            _wfreopen_s(&reopened, L"CONOUT$", L"w", stderr);
        return true;
    }
    // Without a debugger no console is opened, so a start from the desktop shows no extra window.
    if (!::IsDebuggerPresent() || !::AllocConsole())
        return false;
    std::FILE* reopened = nullptr;
    if (_wfreopen_s(&reopened, L"CONOUT$", L"w", stdout) != 0)
        _dup2(_fileno(stdout), 1);
    if (_wfreopen_s(&reopened, L"CONOUT$", L"w", stderr) != 0)
        _dup2(_fileno(stdout), 2);
    return true;
}

std::optional<bool> appsUseDarkTheme() {
    DWORD value = 0;
    // RegGetValueW reads this as the room available. A value of another type than DWORD is
    // refused, which gives no answer.
    DWORD size = sizeof value;
    if (::RegGetValueW(HKEY_CURRENT_USER,
                       L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                       L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The registry value speaks of the light theme, so it is inverted: 0 gives true, 1 gives
    // false.
    return value == 0;
}

void applyTitleBarTheme(HWND window) {
    const std::optional<bool> dark = appsUseDarkTheme();
    if (!dark || !window)
        return;
    // The attribute is read as a 4-byte BOOL, so a C++ bool would have the wrong size. FALSE is
    // written too, which turns a dark title bar light again after a theme change.
    const BOOL on = *dark ? TRUE : FALSE;
    ::DwmSetWindowAttribute(window, immersiveDarkMode, &on, sizeof on);
}

} // namespace brisklane::platform::win
