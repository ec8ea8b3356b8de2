// Differential test against tmux as an independent terminal: the same recorded program output goes to our
// engine and to a tmux pane of the same size, and the final screens must agree cell by cell (text, width,
// colours and the common attributes) and in the cursor position.
//
// tmux's screen is read with `capture-pane -p -e`, which prints it as text with SGR sequences; that text is
// replayed into a fresh engine to get cells to compare (the SGR and text handling it relies on is covered by
// the unit tests). The recordings in tests/data/terminal come from record.py there.

#include "terminal/terminal_emulator.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace brisklane;

namespace {

constexpr int columns = 80;
constexpr int rows = 24;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs a shell command and gives its standard output; the exit status goes to `status`.
std::string run(const std::string& command, int& status) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        out.append(buffer.data(), n);
    status = pclose(pipe);
    return out;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A private tmux server (its own socket name and no configuration of the user), killed when done.
class TmuxServer {
public:
    TmuxServer(const std::filesystem::path& scratch)
        : _name("brisklane-diff-" + std::to_string(getpid())) {
        _config = scratch / "tmux.conf";
        std::ofstream(_config) << "set -g status off\nset -g history-limit 0\n";
    }
    ~TmuxServer() { std::system(("tmux -L " + _name + " kill-server >/dev/null 2>&1").c_str()); }

    std::string command(const std::string& arguments) const {
        return "tmux -L " + _name + " -f " + quoted(_config.string()) + " " + arguments;
    }

    // Feeds `recording` to a new pane and gives what capture-pane prints and the cursor ("x y").
    bool replay(const std::filesystem::path& recording, std::string& capture, std::string& cursor) {
        // Output post-processing is off so that the bytes reach tmux as recorded (no LF to CR LF).
        const std::string inner = "stty -opost -echo; cat " + quoted(recording.string()) + "; tmux -L " +
                                  _name + " wait-for -S done; sleep 600";
        int status = 0;
        run(command("new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) + " " +
                    quoted(inner)),
            status);
        if (status != 0)
            return false;
        run(command("wait-for done"), status);
        if (status != 0)
            return false;
        capture = run(command("capture-pane -p -e"), status);
        if (status != 0)
            return false;
        cursor = run(command("display-message -p '#{cursor_x} #{cursor_y}'"), status);
        run(command("kill-server"), status);
        return true;
    }

private:
    std::string _name;
    std::filesystem::path _config;
};

std::string describe(const TerminalEmulator& term, const TerminalCell& cell) {
    std::ostringstream out;
    out << "'";
    for (char32_t c : term.codePoints(cell))
        out << (c < 0x80 ? std::string(1, char(c)) : "U+" + std::to_string(unsigned(c)));
    const TerminalAttributes& a = term.attributes(cell.attributes);
    out << "' w" << int(cell.width) << " fg " << std::hex << a.foreground.bits() << " bg "
        << a.background.bits() << " flags " << a.flags;
    return out.str();
}

class TerminalDiffTest : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(TerminalDiffTest, ScreenMatchesTmux) {
    int status = 0;
    run("tmux -V >/dev/null 2>&1", status);
    if (status != 0)
        GTEST_SKIP() << "tmux is not installed";
    const std::filesystem::path recording = std::filesystem::path(BRISKLANE_TEST_SOURCE_DIR) / "data" /
                                            "terminal" / (std::string(GetParam()) + ".bin");
    const std::string bytes = readFile(recording);
    ASSERT_FALSE(bytes.empty()) << recording;

    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("brisklane-diff-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    std::string capture;
    std::string cursor;
    {
        TmuxServer tmux(scratch);
        ASSERT_TRUE(tmux.replay(recording, capture, cursor)) << "tmux could not replay " << recording;
    }
    std::filesystem::remove_all(scratch);

    TerminalEmulator ours(columns, rows, 1000);
    ours.feed(bytes);

    // tmux's screen: its lines, joined with CR LF, replayed into an engine of the same size. capture-pane
    // leaves out the blanks at the end of a line whatever their colours, so past the end of each captured
    // line only the text (blank) is compared.
    TerminalEmulator theirs(columns, rows, 0);
    std::array<int, rows> extent{};
    std::istringstream lines(capture);
    std::string line;
    for (int r = 0; std::getline(lines, line) && r < rows; ++r) {
        theirs.feed((r ? "\r\n" : "") + line);
        extent[std::size_t(r)] = theirs.cursorColumn() + (theirs.cursorColumn() == columns - 1 ? 1 : 0);
    }

    constexpr std::uint16_t compared = TerminalAttributes::bold | TerminalAttributes::dim |
                                       TerminalAttributes::italic | TerminalAttributes::underline |
                                       TerminalAttributes::inverse | TerminalAttributes::strike;
    int differences = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const TerminalCell& a = ours.screenLine(r).cells[std::size_t(c)];
            const TerminalCell& b = theirs.screenLine(r).cells[std::size_t(c)];
            const TerminalAttributes& aa = ours.attributes(a.attributes);
            const TerminalAttributes& ba = theirs.attributes(b.attributes);
            const bool sameText = ours.codePoints(a) == theirs.codePoints(b) && a.width == b.width;
            const bool same =
                sameText && (c >= extent[std::size_t(r)] ||
                             (aa.foreground == ba.foreground && aa.background == ba.background &&
                              (aa.flags & compared) == (ba.flags & compared)));
            if (!same && ++differences <= 10) {
                ADD_FAILURE() << "row " << r << " column " << c << ": ours " << describe(ours, a) << ", tmux "
                              << describe(theirs, b) << "\n  ours: " << ours.rowText(r)
                              << "\n  tmux: " << theirs.rowText(r);
            }
        }
    }
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(std::to_string(ours.cursorColumn()) + " " + std::to_string(ours.cursorRow()) + "\n", cursor);
}

INSTANTIATE_TEST_SUITE_P(Recordings, TerminalDiffTest,
                         ::testing::Values("ls_color", "sgr_table", "wide", "regions", "vim_edit", "top"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param);
                         });
