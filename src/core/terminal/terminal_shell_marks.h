#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisklane {

// A position in the terminal's lines, as TerminalEmulator counts them: scrollback lines first (0 is the
// oldest kept), then the screen rows; `column` is a cell index.
struct TerminalPoint {
    int line = 0;
    int column = 0;
    friend auto operator<=>(const TerminalPoint&, const TerminalPoint&) = default;
};

// One prompt and the command run from it, as the shell reported them with its integration marks (OSC 133):
// A where the prompt begins, B where the typed command begins, C where its output begins (the command runs
// from there) and D with its exit status when it ended. Points refer to lines still kept by the terminal; a
// point whose line was erased or dropped from the scrollback is missing.
struct TerminalCommand {
    enum class State : std::uint8_t {
        prompt,   // the prompt is shown, nothing typed yet (or the shell does not mark the command)
        input,    // the user types the command
        running,  // the command runs: its output comes
        finished, // the command ended (with an exit status when the shell gave one)
    };

    std::uint64_t id = 0; // increases with every prompt
    State state = State::prompt;
    std::optional<int> exitStatus; // from D; missing when the shell gave none or the prompt came without D
    std::string workingDirectory;  // from OSC 7 when the command began; empty when unknown
    int firstLine = -1;            // the prompt's first line (or the first line of a later mark still kept)
    std::optional<TerminalPoint> commandStart;
    std::optional<TerminalPoint> outputStart;
    // Where the output ended: the D mark, or the next prompt when D never came. Missing while it runs.
    std::optional<TerminalPoint> outputEnd;
    // The output's first lines were dropped from the scrollback (or erased): `outputStart` is where what is
    // left begins.
    bool outputCut = false;

    bool ran() const { return state == State::running || state == State::finished; }
};

// A working directory a shell reported with OSC 7 ("file://host/path", percent-encoded).
struct TerminalWorkingDirectory {
    std::string host;
    std::string path; // absolute, decoded UTF-8
};

namespace shell_mark_limits {
// Prompts (with their commands) remembered; the oldest is forgotten past this.
constexpr int maxCommands = 2000;
// A reported working directory longer than this (decoded) is refused.
constexpr std::size_t maxPathBytes = 4096;
constexpr std::size_t maxHostBytes = 255;
} // namespace shell_mark_limits

// Reads the body of an OSC 7 after "7;". Refuses (nothing) anything but a file URL with an absolute path, a
// bad percent escape, decoded bytes that are not UTF-8, control characters (C0, DEL, C1), bidirectional and
// zero-width format characters, and paths or hosts over the limits.
std::optional<TerminalWorkingDirectory> parseWorkingDirectoryUrl(std::string_view url);

// The exit status in the parameters of a D mark (";0", ";127;aid=7"...): the first parameter when it is a
// plain decimal number of at most nine digits.
std::optional<int> parseExitStatus(std::string_view parameters);

// The lines a user adds to a shell's start-up file so that it sends the marks above (D with the status of the
// command that ended, OSC 7, A, B where the shell has a place for it, C), ending in a newline.
enum class ShellIntegrationShell { bash, zsh, fish };
const char* shellIntegrationLines(ShellIntegrationShell shell);

} // namespace brisklane
