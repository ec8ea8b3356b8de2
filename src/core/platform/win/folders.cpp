/*
 * Works out the app's folders on Windows and tells whether a copy was installed. Paths are built
 * from environment variables, with a system lookup as fallback when a variable is empty, and
 * nothing is created on disk. An empty string reports failure from executableDir, and
 * isInstalledBuild takes it as not installed.
 */
#include "platform/win/folders.h"

#include "platform/win/windows_api.h"

#include <knownfolders.h>
#include <shlobj.h>

namespace brisklane::platform::win {

std::wstring environmentVariable(const wchar_t* name) {
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD got = ::GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
        if (got == 0)
            return {};
        // Success gives the length without the NUL, which is below the buffer size. A value of 300
        // characters first gives 301, the buffer grows to that, and the second call gives 300. It
        // loops because the value may grow between calls.
        if (got < value.size()) {
            value.resize(got);
            return value;
        }
        value.resize(got); // `got` counts the terminating NUL when the buffer was too small
    }
}

std::wstring joinPath(std::wstring base, const std::wstring& name) {
    // An empty base gets no backslash, so the result is a relative name and not a path from the
    // drive's root.
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/')
        base += L'\\';
    return base + name;
}

std::wstring appDataDir() {
    std::wstring root = environmentVariable(L"APPDATA");
    if (root.empty()) {
        // Starts null because it is freed whether or not the lookup succeeds, and CoTaskMemFree
        // accepts null.
        PWSTR known = nullptr;
        if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known)))
            root = known;
        ::CoTaskMemFree(known);
    }
    return joinPath(joinPath(root, L"Brisklane"), L"Brisklane");
}

std::wstring updatesDir() {
    std::wstring root = environmentVariable(L"LOCALAPPDATA");
    if (root.empty()) {
        wchar_t temp[MAX_PATH + 2];
        const DWORD length = ::GetTempPathW(DWORD(std::size(temp)), temp);
        if (length > 0 && length < std::size(temp))
            root.assign(temp, length);
        // Stops at three characters so that "C:\" keeps its backslash; "C:" alone means the
        // current directory of that drive.
        while (root.size() > 3 && (root.back() == L'\\' || root.back() == L'/'))
            root.pop_back();
    }
    return joinPath(joinPath(root, L"Brisklane"), L"updates");
}

std::wstring executableDir() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD got = ::GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (got == 0)
            return {};
        // A cut path fills the whole buffer, so only a smaller result is complete. The buffer
        // doubles from 260 and the search gives up once a size of 33280 was not enough.
        if (got < path.size()) {
            path.resize(got);
            break;
        }
        if (path.size() >= 32768)
            return {};
        path.resize(path.size() * 2);
    }
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool isInstalledBuild(const std::wstring& executableDirectory) {
    if (executableDirectory.empty())
        return false;
    const DWORD attributes = ::GetFileAttributesW(joinPath(executableDirectory, L"unins000.exe").c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace brisklane::platform::win
