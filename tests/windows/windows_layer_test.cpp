// The Windows layer under Wine: DPAPI, the data and updates directories, the hand-over of a
// "brisklane://" launch to the running window, binary standard streams, the installer start, the title-bar
// theme and the program's resources. Some tests start this program again in one of the child modes below.

#include "platform/binary_stdio.h"
#include "platform/win/dpapi.h"
#include "platform/win/folders.h"
#include "platform/win/host.h"
#include "platform/win/process.h"
#include "platform/win/text.h"
#include "platform/win/windows_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <shellapi.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <wincrypt.h>

using namespace brisklane::platform;
using namespace brisklane::platform::win;

namespace {

// The window class of the stand-in for the running app in the hand-over tests.
constexpr const wchar_t* testWindowClass = L"BrisklaneTestHostWindow";
// A started copy of this program writes its arguments to the file this variable names, then ends.
constexpr const wchar_t* recordVariable = L"BRISKLANE_TEST_RECORD_ARGUMENTS";
// Exit code of the launch mode when the launch would start normally.
constexpr int startsNormally = 3;

std::wstring selfPath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

// A fresh directory under the temporary directory, removed with its files at the end of the test.
class TempDir {
public:
    explicit TempDir(const std::wstring& name) {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        _path = joinPath(temp, name + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(GetTickCount64()));
        CreateDirectoryW(_path.c_str(), nullptr);
    }
    ~TempDir() {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW(joinPath(_path, L"*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                    DeleteFileW(joinPath(_path, found.cFileName).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(_path.c_str());
    }
    const std::wstring& path() const { return _path; }

private:
    std::wstring _path;
};

// Sets an environment variable for the scope and puts the old value back afterwards.
class ScopedEnvironment {
public:
    ScopedEnvironment(const wchar_t* name, const wchar_t* value)
        : _name(name) {
        wchar_t old[32768];
        const DWORD length = GetEnvironmentVariableW(name, old, 32768);
        if (length > 0)
            _old = std::wstring(old, length);
        SetEnvironmentVariableW(name, value);
    }
    ~ScopedEnvironment() { SetEnvironmentVariableW(_name, _old ? _old->c_str() : nullptr); }

private:
    const wchar_t* _name;
    std::optional<std::wstring> _old;
};

struct ChildResult {
    DWORD exitCode = STILL_ACTIVE;
    std::string output;
};

// Runs this program with `arguments`, feeds it `input` on standard input and collects its standard output.
ChildResult runSelf(const std::vector<std::wstring>& arguments, const std::string& input = {},
                    DWORD timeoutMs = 20000) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead, inWrite, outRead, outWrite;
    CreatePipe(&inRead, &inWrite, &inherit, 0);
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    std::wstring line = commandLine(selfPath(), arguments);
    PROCESS_INFORMATION process{};
    ChildResult result;
    if (!CreateProcessW(selfPath().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "could not start the child";
        return result;
    }
    CloseHandle(inRead);
    CloseHandle(outWrite);
    std::thread writer([&] {
        DWORD written = 0;
        if (!input.empty())
            WriteFile(inWrite, input.data(), DWORD(input.size()), &written, nullptr);
        CloseHandle(inWrite);
    });
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(outRead, buffer, sizeof buffer, &got, nullptr) && got > 0)
        result.output.append(buffer, got);
    writer.join();
    CloseHandle(outRead);
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &result.exitCode);
    else
        TerminateProcess(process.hProcess, 99);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

// ---- child modes -------------------------------------------------------------------------------------

// Copies standard input to standard output byte for byte, as the bridge's streams carry its messages.
int echo(bool binary) {
    if (binary)
        useBinaryStandardStreams();
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
        std::fwrite(buffer, 1, got, stdout);
    std::fflush(stdout);
    return 0;
}

LRESULT CALLBACK testWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Stands in for the running app: a minimised top-level window titled "Brisklane". Prints its handle, then
// runs its message loop until the window is closed.
int hostWindow() {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = testWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = testWindowClass;
    if (!RegisterClassExW(&windowClass))
        return 10;
    const HWND window = CreateWindowExW(0, testWindowClass, windowTitle, WS_OVERLAPPEDWINDOW, 10, 10, 640,
                                        360, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!window)
        return 11;
    ShowWindow(window, SW_SHOWMINIMIZED);
    std::printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(window)));
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}

// The host program's first step: hand a link launch over, or go on starting.
int launch() {
    return handOverToRunningWindow(GetCommandLineW(), testWindowClass) ? 0 : startsNormally;
}

// Writes this program's arguments (without the program path), one per line in UTF-8.
int recordArguments(const std::wstring& file) {
    std::ofstream out(std::filesystem::path(file), std::ios::binary);
    for (const std::string& argument : entryArguments(GetCommandLineW()))
        out << argument << '\n';
    return out ? 0 : 1;
}

std::optional<int> runChildMode(int argc, char** argv) {
    wchar_t recordFile[MAX_PATH];
    if (GetEnvironmentVariableW(recordVariable, recordFile, MAX_PATH) > 0)
        return recordArguments(recordFile);
    if (argc < 2)
        return std::nullopt;
    const std::string mode = argv[1];
    if (mode == "--echo-binary")
        return echo(true);
    if (mode == "--echo-text")
        return echo(false);
    if (mode == "--host-window")
        return hostWindow();
    if (mode == "--launch")
        return launch();
    return std::nullopt;
}

std::string readFile(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

// ---- DPAPI ---------------------------------------------------------------------------------------------

TEST(Dpapi, RoundTrip) {
    for (const std::string& plain :
         {std::string("q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80="),
          std::string("p\xc3\xa4ss \xe2\x9c\x93 with \"quotes\"\n"), std::string()}) {
        const std::string blob = protectForUser(plain);
        EXPECT_GT(blob.size(), plain.size());
        if (!plain.empty()) {
            EXPECT_EQ(blob.find(plain), std::string::npos) << "the blob holds the value in the clear";
        }
        EXPECT_EQ(unprotectForUser(blob), plain);
    }
}

TEST(Dpapi, BlobIsNamedBrisklaneWithoutEntropy) {
    // What another implementation of the keychain (or an older version) reads back: a plain DPAPI blob
    // with the description "Brisklane", no entropy, unprotected without any prompt.
    const std::string blob = protectForUser("value");
    DATA_BLOB in{DWORD(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB out{0, nullptr};
    LPWSTR description = nullptr;
    ASSERT_TRUE(
        CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.pbData), out.cbData), "value");
    ASSERT_NE(description, nullptr);
    EXPECT_STREQ(description, L"Brisklane");
    LocalFree(description);
    LocalFree(out.pbData);
    // Entropy that the keychain does not use makes the blob unreadable: the protection has none.
    char entropyBytes[] = "entropy";
    DATA_BLOB entropy{DWORD(sizeof entropyBytes), reinterpret_cast<BYTE*>(entropyBytes)};
    EXPECT_FALSE(
        CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out));
}

TEST(Dpapi, DamagedBlobFailsWithTheKeychainText) {
    const std::string blob = protectForUser("the vault key");
    std::string flippedTail = blob;
    flippedTail.back() ^= 0x5a;
    std::string flippedMiddle = blob;
    flippedMiddle[blob.size() - 24] ^= 0x5a;
    const std::vector<std::string> damaged = {flippedTail,
                                              flippedMiddle,
                                              blob.substr(0, blob.size() - 1),
                                              blob.substr(0, 20),
                                              std::string("not a blob"),
                                              std::string()};
    for (std::size_t i = 0; i < damaged.size(); ++i) {
        try {
            unprotectForUser(damaged[i]);
            ADD_FAILURE() << "damaged blob " << i << " was accepted";
        } catch (const DpapiError& e) {
            EXPECT_STREQ(e.what(), "DPAPI unprotect failed") << "blob " << i;
        }
    }
}

// ---- directories ---------------------------------------------------------------------------------------

TEST(Folders, DataDirectoryUnderAppData) {
    {
        ScopedEnvironment appData(L"APPDATA", L"C:\\Users\\tester\\AppData\\Roaming");
        EXPECT_EQ(appDataDir(), L"C:\\Users\\tester\\AppData\\Roaming\\Brisklane\\Brisklane");
    }
    {
        ScopedEnvironment appData(L"APPDATA", L"D:\\roaming\\");
        EXPECT_EQ(appDataDir(), L"D:\\roaming\\Brisklane\\Brisklane");
    }
    {
        // Without the variable the known folder serves.
        ScopedEnvironment appData(L"APPDATA", nullptr);
        const std::wstring dir = appDataDir();
        EXPECT_GT(dir.size(), std::wstring(L"\\Brisklane\\Brisklane").size());
        EXPECT_EQ(dir.substr(dir.size() - 20), L"\\Brisklane\\Brisklane");
        EXPECT_EQ(dir.find(L"\\\\"), std::wstring::npos);
    }
}

TEST(Folders, UpdatesDirectoryUnderLocalAppData) {
    {
        ScopedEnvironment local(L"LOCALAPPDATA", L"C:\\Users\\tester\\AppData\\Local");
        EXPECT_EQ(updatesDir(), L"C:\\Users\\tester\\AppData\\Local\\Brisklane\\updates");
    }
    {
        ScopedEnvironment local(L"LOCALAPPDATA", nullptr);
        wchar_t temp[MAX_PATH];
        std::wstring expected(temp, GetTempPathW(MAX_PATH, temp));
        expected.pop_back(); // its trailing backslash
        EXPECT_EQ(updatesDir(), expected + L"\\Brisklane\\updates");
    }
}

TEST(Folders, InstalledBuildHasTheUninstaller) {
    TempDir dir(L"brisklane installed");
    EXPECT_FALSE(isInstalledBuild(dir.path()));
    CreateDirectoryW(joinPath(dir.path(), L"unins000.exe").c_str(), nullptr);
    EXPECT_FALSE(isInstalledBuild(dir.path())) << "a folder of that name is no uninstaller";
    RemoveDirectoryW(joinPath(dir.path(), L"unins000.exe").c_str());
    std::ofstream(std::filesystem::path(joinPath(dir.path(), L"unins000.exe")), std::ios::binary) << "MZ";
    EXPECT_TRUE(isInstalledBuild(dir.path()));
    EXPECT_FALSE(isInstalledBuild(L""));
    EXPECT_EQ(executableDir() + L"\\" + selfPath().substr(selfPath().find_last_of(L'\\') + 1), selfPath());
}

// ---- command lines, entry arguments and the installer ---------------------------------------------------

TEST(Process, QuotedArgumentsSurviveTheRoundTrip) {
    const std::vector<std::wstring> arguments = {L"plain",
                                                 L"",
                                                 L"two words",
                                                 L"tab\there",
                                                 L"say \"hi\"",
                                                 L"C:\\dir\\",
                                                 L"C:\\a b\\",
                                                 L"\\\"",
                                                 L"back\\\\\"slashes",
                                                 L"brisklane://open?x=1&y=\"2\"",
                                                 L"\x00e4\x4e2d\x6587"};
    const std::wstring line = commandLine(L"C:\\Program Files\\Brisklane\\brisklane.exe", arguments);
    int count = 0;
    wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(count, int(arguments.size()) + 1) << std::string(toUtf8(line).value());
    EXPECT_STREQ(split[0], L"C:\\Program Files\\Brisklane\\brisklane.exe");
    for (std::size_t i = 0; i < arguments.size(); ++i)
        EXPECT_EQ(std::wstring(split[i + 1]), arguments[i]) << "argument " << i;
    LocalFree(split);
}

TEST(Process, EntryArgumentsAreUtf8WithoutTheProgram) {
    EXPECT_EQ(entryArguments(L"brisklane.exe brisklane://open \"two words\" gr\x00fc\x00df"),
              (std::vector<std::string>{"brisklane://open", "two words", "gr\xc3\xbc\xc3\x9f"}));
    EXPECT_TRUE(entryArguments(L"\"C:\\Program Files\\Brisklane\\brisklane.exe\"").empty());
    // A lone surrogate is not UTF-16: that argument becomes empty, the others stay.
    const std::wstring broken = std::wstring(L"brisklane.exe a ") + wchar_t(0xD800) + L" b";
    EXPECT_EQ(entryArguments(broken.c_str()), (std::vector<std::string>{"a", "", "b"}));
    // At most 32767 characters of an argument are taken.
    const std::wstring huge = L"brisklane.exe " + std::wstring(40000, L'x');
    const std::vector<std::string> cut = entryArguments(huge.c_str());
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].size(), 32767u);
}

TEST(Process, InstallerStartsWithTheSilentSwitches) {
    // A copy of this program stands in for the downloaded installer, in a folder with a space, and records
    // the arguments it was started with.
    TempDir dir(L"brisklane updates");
    const std::wstring installer = joinPath(dir.path(), L"Brisklane-Setup-1.2.0.exe");
    ASSERT_TRUE(CopyFileW(selfPath().c_str(), installer.c_str(), FALSE));
    struct Case {
        bool relaunch;
        std::string expected;
    };
    for (const Case& c : {Case{false, "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/SP-\n"},
                          Case{true, "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/SP-\n/RELAUNCH=1\n"}}) {
        const std::wstring record = joinPath(dir.path(), c.relaunch ? L"relaunch.txt" : L"exit.txt");
        {
            ScopedEnvironment variable(recordVariable, record.c_str());
            ASSERT_TRUE(startInstaller(installer, c.relaunch));
        }
        std::string recorded;
        for (int i = 0; i < 200 && recorded != c.expected; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            recorded = readFile(record);
        }
        EXPECT_EQ(recorded, c.expected);
    }
    EXPECT_FALSE(startInstaller(joinPath(dir.path(), L"missing.exe"), false));
    // Let the copies end before the folder is removed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// ---- binary standard streams (the MCP bridge) -----------------------------------------------------------

TEST(BinaryStreams, MessagesPassUnchanged) {
    // A JSON-RPC message whose string holds an escaped line break, a CRLF line end, a Ctrl-Z byte (the text
    // mode's end of input) and a bare carriage return.
    const std::string input =
        std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"params\":{\"text\":\"a\\nb\"}}\r\n") +
        "{\"id\":2,\"text\":\"x\x1ay\"}\n" + "{\"id\":3}\r";
    const ChildResult binary = runSelf({L"--echo-binary"}, input);
    EXPECT_EQ(binary.exitCode, 0u);
    EXPECT_EQ(binary.output, input);

    // The C runtime's default text mode changes these bytes: the test would see a bridge without binary
    // streams fail.
    const ChildResult text = runSelf({L"--echo-text"}, input);
    EXPECT_EQ(text.exitCode, 0u);
    EXPECT_NE(text.output, input);
}

// ---- hand-over of a "brisklane://" launch ---------------------------------------------------------------

TEST(HandOver, LinkLaunchRestoresAndRaisesTheRunningWindow) {
    EXPECT_TRUE(carriesLink(L"brisklane.exe brisklane://open"));
    EXPECT_FALSE(carriesLink(L"brisklane.exe BRISKLANE://open"));
    EXPECT_FALSE(carriesLink(nullptr));

    // No window runs: the launch starts normally.
    EXPECT_EQ(runSelf({L"--launch", L"brisklane://auth/callback?code=1"}).exitCode, DWORD(startsNormally));

    // The stand-in for the running app, minimised, in its own process.
    std::wstring line = commandLine(selfPath(), {L"--host-window"});
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead, outWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION host{};
    ASSERT_TRUE(CreateProcessW(selfPath().c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &startup, &host));
    CloseHandle(outWrite);
    std::string handleText;
    char c;
    DWORD got = 0;
    while (ReadFile(outRead, &c, 1, &got, nullptr) && got == 1 && c != '\n')
        handleText += c;
    CloseHandle(outRead);
    ASSERT_FALSE(handleText.empty()) << "the host window did not start";
    const HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(handleText)));
    EXPECT_EQ(findTopLevelWindow(testWindowClass, windowTitle), window);
    EXPECT_TRUE(IsIconic(window));

    // A launch without a link starts normally, and the window stays as it was.
    EXPECT_EQ(runSelf({L"--launch", L"--new-window"}).exitCode, DWORD(startsNormally));
    EXPECT_TRUE(IsIconic(window));

    // A launch with a link restores the window, brings it to the foreground and ends with 0.
    EXPECT_EQ(runSelf({L"--launch", L"brisklane://auth/callback?code=1"}).exitCode, 0u);
    EXPECT_FALSE(IsIconic(window));
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetForegroundWindow(), window);

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(WaitForSingleObject(host.hProcess, 10000), WAIT_OBJECT_0);
    DWORD hostExit = 1;
    GetExitCodeProcess(host.hProcess, &hostExit);
    EXPECT_EQ(hostExit, 0u);
    CloseHandle(host.hThread);
    CloseHandle(host.hProcess);
    EXPECT_EQ(findTopLevelWindow(testWindowClass, windowTitle), nullptr);
}

// ---- title-bar theme ------------------------------------------------------------------------------------

TEST(TitleBarTheme, FollowsAppsUseLightTheme) {
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    DWORD saved = 0;
    DWORD size = sizeof saved;
    const bool hadValue = RegGetValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", RRF_RT_REG_DWORD,
                                       nullptr, &saved, &size) == ERROR_SUCCESS;
    auto set = [key](DWORD value) {
        return RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &value, sizeof value);
    };
    ASSERT_EQ(set(0), ERROR_SUCCESS);
    EXPECT_EQ(appsUseDarkTheme(), std::optional<bool>(true));
    ASSERT_EQ(set(1), ERROR_SUCCESS);
    EXPECT_EQ(appsUseDarkTheme(), std::optional<bool>(false));
    RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
    EXPECT_EQ(appsUseDarkTheme(), std::nullopt);
    if (hadValue)
        set(saved);
}

// ---- resources ----------------------------------------------------------------------------------------

TEST(Resources, VersionManifestAndIcon) {
    const std::wstring self = selfPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(self.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(self.c_str(), 0, size, info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000002u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000002u);
    auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        UINT chars = 0;
        const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
        if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &chars) || !value)
            return std::wstring();
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"ProductVersion"), L"1.1.0+2");
    EXPECT_EQ(text(L"FileVersion"), L"1.1.0.2");
    EXPECT_EQ(text(L"ProductName"), L"Brisklane");
    EXPECT_EQ(text(L"CompanyName"), L"Brisklane");

    const HRSRC manifest = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, manifest)));
    const std::string xml(bytes, SizeofResource(nullptr, manifest));
    EXPECT_NE(xml.find("level=\"asInvoker\""), std::string::npos);
    EXPECT_NE(xml.find(">PerMonitorV2<"), std::string::npos);
    EXPECT_NE(xml.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string::npos); // Windows 10

    EXPECT_NE(LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101)), nullptr);
}

int main(int argc, char** argv) {
    if (const std::optional<int> code = runChildMode(argc, argv))
        return *code;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
