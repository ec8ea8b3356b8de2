/*
 * Reads the text that shells send in their marks and supplies the start-up lines that make them
 * send it. A directory URL is cut into host and path first, then each part is percent-decoded,
 * measured and checked as UTF-8; one failure refuses the whole report. Exit statuses are parsed
 * apart from that, from the parameters of a D mark. The functions share no state and need no order
 * of calls, and a parsed directory owns its text.
 */
#include "terminal/terminal_shell_marks.h"

namespace brisklane {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass: "%2F" gives 2 << 4 | 15 = 47, a slash, while "%2541" gives "%41" and
// is not decoded again. An escape cut short by the end of the text, such as "%4", refuses the
// whole text. The bytes may be anything here; acceptableText judges them afterwards.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        out += char(high << 4 | low);
        i += 2;
    }
    return out;
}

// These characters are invisible, control the terminal or reorder text, so a path holding them
// could look different from what it is. Tab and newline fall under the first test; the space does
// not.
bool refusedCodePoint(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

// True when `text` is valid UTF-8 without a refused code point.
bool acceptableText(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t c = 0;
        // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 upwards
        // would pass 0x10FFFF, so both fall through to the refusal.
        if (lead < 0x80) {
            length = 1;
            c = lead;
        } else if (lead >= 0xC2 && lead < 0xE0) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            length = 3;
            c = lead & 0x0F;
        } else if (lead >= 0xF0 && lead < 0xF5) {
            length = 4;
            c = lead & 0x07;
        } else {
            return false;
        }
        if (i + std::size_t(length) > text.size())
            return false;
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + std::size_t(k)]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = c << 6 | (next & 0x3F);
        }
        // Checked on the assembled value: E0 80 AF gives 0x2F, which needs one byte and not three,
        // so it is overlong. E2 80 8B gives 0x200B, well formed but a refused code point.
        const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
        if (overlong || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF || refusedCodePoint(c))
            return false;
        i += std::size_t(length);
    }
    return true;
}

} // namespace

std::optional<TerminalWorkingDirectory> parseWorkingDirectoryUrl(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.substr(0, scheme.size()) != scheme)
        return std::nullopt;
    url.remove_prefix(scheme.size());
    const std::size_t slash = url.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    std::optional<std::string> host = percentDecoded(url.substr(0, slash));
    std::optional<std::string> path = percentDecoded(url.substr(slash));
    if (!host || !path || host->size() > shell_mark_limits::maxHostBytes ||
        path->size() > shell_mark_limits::maxPathBytes || !acceptableText(*host) || !acceptableText(*path))
        return std::nullopt;
    return TerminalWorkingDirectory{std::move(*host), std::move(*path)};
}

const char* shellIntegrationLines(ShellIntegrationShell shell) {
    switch (shell) {
    case ShellIntegrationShell::bash:
        // D carries the status of the command that just ended, so the hook runs first in PROMPT_COMMAND.
        // PS0 is printed as it is (readline does not read it), so it has no \[ \] around its mark.
        return "# Brisklane: mark prompts, commands and their exit status\n"
               "__brisklane_prompt() { printf '\\e]133;D;%s\\a\\e]7;file://%s%s\\a' \"$?\" \"$HOSTNAME\" "
               "\"$PWD\"; }\n"
               "PROMPT_COMMAND=\"__brisklane_prompt${PROMPT_COMMAND:+;$PROMPT_COMMAND}\"\n"
               "PS1=\"\\[\\e]133;A\\a\\]$PS1\\[\\e]133;B\\a\\]\"\n"
               "PS0=\"$PS0\\e]133;C\\a\"\n";
    case ShellIntegrationShell::zsh:
        // The %{ and %} pairs tell zsh that the marks take no width on the prompt line.
        return "# Brisklane: mark prompts, commands and their exit status\n"
               "autoload -Uz add-zsh-hook\n"
               "__brisklane_precmd() { print -n \"\\e]133;D;$?\\a\\e]7;file://$HOST$PWD\\a\"; }\n"
               "__brisklane_preexec() { print -n \"\\e]133;C\\a\"; }\n"
               "add-zsh-hook precmd __brisklane_precmd\n"
               "add-zsh-hook preexec __brisklane_preexec\n"
               "PS1=$'%{\\e]133;A\\a%}'\"$PS1\"$'%{\\e]133;B\\a%}'\n";
    case ShellIntegrationShell::fish:
        // D goes out from the postexec event and A from the prompt event, so a finished command is
        // closed before the next prompt opens. No B is sent.
        return "# Brisklane: mark prompts, commands and their exit status\n"
               "function __brisklane_postexec --on-event fish_postexec\n"
               "    printf '\\e]133;D;%s\\a' $status\n"
               "end\n"
               "function __brisklane_prompt --on-event fish_prompt\n"
               "    printf '\\e]7;file://%s%s\\a\\e]133;A\\a' (hostname) $PWD\n"
               "end\n"
               "function __brisklane_preexec --on-event fish_preexec\n"
               "    printf '\\e]133;C\\a'\n"
               "end\n";
    }
    return "";
}

std::optional<int> parseExitStatus(std::string_view parameters) {
    if (parameters.empty() || parameters.front() != ';')
        return std::nullopt;
    parameters.remove_prefix(1);
    const std::size_t end = parameters.find(';');
    const std::string_view number = parameters.substr(0, end);
    // Nine digits reach at most 999999999, which fits a 32-bit int, so the sum below cannot
    // overflow.
    if (number.empty() || number.size() > 9)
        return std::nullopt;
    int value = 0;
    for (char c : number) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

} // namespace brisklane
