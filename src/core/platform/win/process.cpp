#include "platform/win/process.h"

#include "platform/win/text.h"
#include "platform/win/windows_api.h"

#include <shellapi.h>

namespace brisklane::platform::win {

std::wstring quoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    // Backslashes are literal unless a quote follows them: then each one must be doubled, and one more
    // escapes the quote itself. The closing quote counts as such a quote.
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    // The program name is read by different rules (up to the next quote, no escapes); a path never holds
    // a quote, so plain quoting serves.
    std::wstring line = L"\"" + program + L"\"";
    for (const std::wstring& argument : arguments)
        line += L" " + quoteArgument(argument);
    return line;
}

bool startDetached(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    if (program.find(L'"') != std::wstring::npos)
        return false;
    std::wstring line = commandLine(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                          &process))
        return false;
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

std::vector<std::wstring> installerArguments(bool relaunch) {
    std::vector<std::wstring> arguments = {L"/VERYSILENT", L"/SUPPRESSMSGBOXES", L"/NORESTART", L"/SP-"};
    if (relaunch)
        arguments.emplace_back(L"/RELAUNCH=1");
    return arguments;
}

bool startInstaller(const std::wstring& installer, bool relaunch) {
    return startDetached(installer, installerArguments(relaunch));
}

std::vector<std::string> entryArguments(const wchar_t* commandLineText) {
    std::vector<std::string> out;
    if (!commandLineText)
        return out;
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(commandLineText, &count);
    if (!split)
        return out;
    constexpr std::size_t maxCharacters = 32767;
    for (int i = 1; i < count; ++i) {
        std::wstring_view argument(split[i]);
        argument = argument.substr(0, maxCharacters);
        out.push_back(toUtf8(argument).value_or(std::string()));
    }
    ::LocalFree(split);
    return out;
}

} // namespace brisklane::platform::win
