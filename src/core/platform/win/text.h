#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisklane::platform::win {

// UTF-16 to UTF-8 and back. None when the input is not valid (a lone surrogate, a broken UTF-8 sequence).
std::optional<std::string> toUtf8(std::wstring_view text);
std::optional<std::wstring> fromUtf8(std::string_view text);

} // namespace brisklane::platform::win
