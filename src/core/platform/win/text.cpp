/*
 * Converts between UTF-16 and UTF-8 with two Win32 calls per direction: the first only measures
 * the output, the second fills a string of exactly that size. Failure comes back as nullopt, which
 * is distinct from the empty string given for empty input.
 */
#include "platform/win/text.h"

#include "platform/win/windows_api.h"

#include <climits>

namespace brisklane::platform::win {

std::optional<std::string> toUtf8(std::wstring_view text) {
    // The Win32 call rejects a length of 0, so empty input is answered here.
    if (text.empty())
        return std::string();
    if (text.size() > std::size_t(INT_MAX))
        return std::nullopt;
    const int length = int(text.size());
    // With an explicit length no terminator is counted: an emoji of two UTF-16 units gives size 4.
    const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, nullptr, 0,
                                           nullptr, nullptr);
    if (size <= 0)
        return std::nullopt;
    std::string out(std::size_t(size), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), length, out.data(), size, nullptr,
                              nullptr) != size)
        return std::nullopt;
    return out;
}

std::optional<std::wstring> fromUtf8(std::string_view text) {
    if (text.empty())
        return std::wstring();
    if (text.size() > std::size_t(INT_MAX))
        return std::nullopt;
    const int length = int(text.size());
    // MB_ERR_INVALID_CHARS makes a malformed sequence fail instead of becoming U+FFFD.
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (size <= 0)
        return std::nullopt;
    std::wstring out(std::size_t(size), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, out.data(), size) != size)
        return std::nullopt;
    return out;
}

} // namespace brisklane::platform::win
