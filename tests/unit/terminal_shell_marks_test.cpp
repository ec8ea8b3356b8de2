/*
 * Feeds a terminal emulator the escape sequences a shell prints around its prompts and commands
 * (OSC 133) and for its working directory (OSC 7), then checks the command records built from
 * them. Most streams start with one prompt and continue with run() pieces, each of which prints
 * the next prompt itself. commandsOf() turns the emulator's records into plain values that can be
 * compared and printed. Every test makes its own emulators, so no terminal state passes from one
 * to another.
 */
#include "terminal/terminal_emulator.h"
#include "terminal/terminal_shell_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace brisklane;

namespace {

using State = TerminalCommand::State;

// What bash prints with the marks in PS1, PS0 and PROMPT_COMMAND: a prompt, the echoed command, the output
// and the end mark with the exit status.
const std::string prompt = "\x1B]133;A\x07$ \x1B]133;B\x07";
// Ends with the prompt that follows the command, so pieces join directly: prompt + run(a) + run(b)
// gives two finished commands and a third prompt still waiting for input. The first command needs
// that leading prompt, as run() does not print one before it.
std::string run(const std::string& command, const std::string& output, int status) {
    return command + "\r\n\x1B]133;C\x07" + output + "\x1B]133;D;" + std::to_string(status) + "\x07" + prompt;
}

// The defaulted comparison covers all four fields, so a wrong state fails a case even when the
// text and status match.
struct Seen {
    std::string command;
    std::string output;
    std::optional<int> exitStatus;
    State state;
    friend bool operator==(const Seen&, const Seen&) = default;
};

// Leaves out records whose command never ran, such as the prompt still waiting at the end of a
// stream, so the expected lists need no entry for it.
std::vector<Seen> commandsOf(const TerminalEmulator& term) {
    std::vector<Seen> out;
    for (const TerminalCommand& c : term.commands()) {
        if (c.ran())
            out.push_back({term.commandText(c), term.commandOutput(c), c.exitStatus, c.state});
    }
    return out;
}

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it has
// to stay in the namespace of Seen.
void PrintTo(const Seen& s, std::ostream* os) {
    *os << "{\"" << s.command << "\", \"" << s.output << "\", "
        << (s.exitStatus ? std::to_string(*s.exitStatus) : "none") << ", state " << int(s.state) << "}";
}

} // namespace

// The marks' sequences and what the terminal makes of them, whole and fed one byte at a time.
TEST(TerminalShellMarks, CommandsFromMarkSequences) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Seen> expected;
    };
    // A command can finish without a status: when a new prompt arrives before D, or when the
    // status is unusable, as with 12345678901, which is too big for a 32-bit int. In the alternate
    // screen case the 5 is dropped and the 0 sent after leaving that screen is kept.
    const Case cases[] = {
        {"success and failure",
         prompt + run("echo hi", "hi\r\n", 0) + run("false", "", 1),
         {{"echo hi", "hi\n", 0, State::finished}, {"false", "", 1, State::finished}}},
        {"a command still running",
         prompt + "sleep 9\r\n\x1B]133;C\x07partial",
         {{"sleep 9", "partial", std::nullopt, State::running}}},
        {"the prompt comes back without D",
         prompt + "cat\r\n\x1B]133;C\x07x\r\n" + prompt,
         {{"cat", "x\n", std::nullopt, State::finished}}},
        {"D with no command running ends nothing",
         "\x1B]133;D;0\x07" + prompt + "^C\r\n\x1B]133;D;130\x07" + prompt + run("true", "", 0),
         {{"true", "", 0, State::finished}}},
        {"extra parameters after the status",
         prompt + "x\r\n\x1B]133;C\x07\x1B]133;D;2;aid=7\x07",
         {{"x", "", 2, State::finished}}},
        {"a status that is not a number",
         prompt + "x\r\n\x1B]133;C\x07\x1B]133;D;abc\x07",
         {{"x", "", std::nullopt, State::finished}}},
        {"a status too long",
         prompt + "x\r\n\x1B]133;C\x07\x1B]133;D;12345678901\x07",
         {{"x", "", std::nullopt, State::finished}}},
        {"unknown kinds and bodies are ignored",
         "\x1B]133\x07\x1B]133;\x07\x1B]133;Z\x07\x1B]133;AB\x07\x1B]133;D7\x07" + prompt +
             run("ls", "a\r\n", 0),
         {{"ls", "a\n", 0, State::finished}}},
        {"C without a prompt opens a command",
         "\x1B]133;C\x07out\r\n\x1B]133;D;0\x07",
         {{"", "out\n", 0, State::finished}}},
        {"a nested shell's marks inside a running command",
         prompt + "ssh inner\r\n\x1B]133;C\x07" + prompt + run("pwd", "/\r\n", 0),
         {{"ssh inner", "", std::nullopt, State::finished}, {"pwd", "/\n", 0, State::finished}}},
        {"marks on the alternate screen are ignored",
         prompt + "vi\r\n\x1B]133;C\x07\x1B[?1049h\x1B]133;D;5\x07\x1B]133;A\x07\x1B[?1049l\x1B]133;D;0\x07",
         {{"vi", "", 0, State::finished}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator whole(40, 10, 100);
        whole.feed(c.bytes);
        EXPECT_EQ(commandsOf(whole), c.expected);
        TerminalEmulator split(40, 10, 100);
        // This cuts every escape sequence between calls, so the parser has to carry a half-read
        // mark over from one feed to the next.
        for (char byte : c.bytes)
            split.feed(std::string_view(&byte, 1));
        EXPECT_EQ(commandsOf(split), c.expected);
    }
}

// Marks belong to lines: they go with them into the scrollback and through a resize, and go when the lines
// do.
TEST(TerminalShellMarks, MarksFollowTheirLines) {
    // The stream fills six lines: "seq 3" with its three output lines, "false", and the waiting
    // prompt. With five rows, one line moves into the scrollback.
    TerminalEmulator term(20, 5, 8);
    term.feed(prompt + run("seq 3", "1\r\n2\r\n3\r\n", 0) + run("false", "", 1));
    ASSERT_EQ(term.scrollbackSize(), 1);
    EXPECT_EQ(commandsOf(term), (std::vector<Seen>{{"seq 3", "1\n2\n3\n", 0, State::finished},
                                                   {"false", "", 1, State::finished}}));
    // Prompt lines: 0 (seq 3, now in the scrollback), 4 (false), 5 (the prompt shown now).
    for (const auto& [line, status] : std::vector<std::pair<int, std::optional<int>>>{{0, 0}, {4, 1}}) {
        SCOPED_TRACE(line);
        const auto mark = term.promptMark(line);
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->exitStatus, status);
    }
    EXPECT_FALSE(term.promptMark(1));
    EXPECT_EQ(term.promptMark(5)->state, State::input);
    EXPECT_EQ(term.nextPrompt(0), 4);
    EXPECT_EQ(term.nextPrompt(4), 5);
    // Both searches exclude the line they start from, so the last prompt has no next one and the
    // first has no previous one.
    EXPECT_EQ(term.nextPrompt(5), std::nullopt);
    EXPECT_EQ(term.previousPrompt(5), 4);
    EXPECT_EQ(term.previousPrompt(4), 0);
    EXPECT_EQ(term.previousPrompt(0), std::nullopt);

    // Fewer rows push the top lines into the scrollback; the marks stay on their text.
    term.resize(20, 2);
    // Six lines less two rows leaves four in the scrollback, still within its limit of eight, so
    // no line is lost and the numbering from the oldest line is unchanged.
    EXPECT_EQ(term.scrollbackSize(), 4);
    EXPECT_EQ(term.nextPrompt(0), 4);
    EXPECT_EQ(commandsOf(term).size(), 2u);

    // Output longer than the scrollback: the first command's prompt leaves, the next one's output is cut.
    term.feed("long\r\n\x1B]133;C\x07");
    for (int i = 0; i < 20; ++i)
        term.feed("line " + std::to_string(i) + "\r\n");
    term.feed("\x1B]133;D;0\x07" + prompt);
    const std::vector<TerminalCommand> commands = term.commands();
    ASSERT_FALSE(commands.empty());
    // Searching from the back steps over the waiting prompt, which has not run, and lands on
    // "long".
    const TerminalCommand& last =
        *std::find_if(commands.rbegin(), commands.rend(), [](auto& c) { return c.ran(); });
    EXPECT_TRUE(last.outputCut);
    EXPECT_EQ(term.commandOutput(last).substr(0, 7), "line 11");
    for (const TerminalCommand& c : commands)
        EXPECT_NE(term.commandText(c), "seq 3");

    // Clearing the screen takes its marks away.
    term.feed("\x1B[H\x1B[2J\x1B[3J");
    EXPECT_EQ(term.nextPrompt(-1), std::nullopt);
    EXPECT_TRUE(commandsOf(term).empty());
}

TEST(TerminalShellMarks, RemembersABoundedNumberOfCommands) {
    TerminalEmulator term(20, 5, 100000);
    std::string bytes = prompt;
    for (int i = 0; i < shell_mark_limits::maxCommands + 100; ++i)
        bytes += run("x", "", 0);
    term.feed(bytes);
    const std::vector<TerminalCommand> commands = term.commands();
    EXPECT_LE(commands.size(), std::size_t(shell_mark_limits::maxCommands));
    EXPECT_GT(commands.size(), std::size_t(shell_mark_limits::maxCommands - 10));
    // Ids keep counting when old records are dropped: the first prompt and the maxCommands + 100
    // that follow it make the last id maxCommands + 101.
    EXPECT_EQ(commands.back().id, std::uint64_t(shell_mark_limits::maxCommands + 101));
}

TEST(TerminalShellMarks, WorkingDirectoryReports) {
    struct Case {
        const char* name;
        std::string url;
        // Empty optional means the URL must be refused; an empty string is an accepted URL that
        // names no host.
        std::optional<std::string> host;
        std::string path;
    };
    // The slash before the letters counts towards the path, which makes it one byte over the
    // limit.
    const std::string longPath = "file://h/" + std::string(shell_mark_limits::maxPathBytes, 'a');
    const Case cases[] = {
        {"host and path", "file://box/home/ann", "box", "/home/ann"},
        {"no host, percent escapes", "file:///tmp/a%20b%2fc", "", "/tmp/a b/c"},
        {"UTF-8 escaped", "file://h/%E2%82%AC", "h", "/\xE2\x82\xAC"},
        {"another scheme", "http://h/x", std::nullopt, ""},
        {"no path", "file://h", std::nullopt, ""},
        {"newline", "file://h/a%0Ab", std::nullopt, ""},
        {"escape character", "file://h/%1B]0;x", std::nullopt, ""},
        {"NUL", "file://h/a%00b", std::nullopt, ""},
        {"DEL", "file://h/a%7F", std::nullopt, ""},
        {"C1 control", "file://h/a%C2%85", std::nullopt, ""},
        {"right-to-left override", "file://h/a%E2%80%AEtxt", std::nullopt, ""},
        {"isolate", "file://h/a%E2%81%A6", std::nullopt, ""},
        {"zero-width space", "file://h/a%E2%80%8Bb", std::nullopt, ""},
        {"not UTF-8", "file://h/%FF", std::nullopt, ""},
        {"overlong slash", "file://h/%C0%AF", std::nullopt, ""},
        {"cut escape", "file://h/a%2", std::nullopt, ""},
        {"bad escape", "file://h/a%zz", std::nullopt, ""},
        {"control in the host", "file://a%0Ab/x", std::nullopt, ""},
        {"path over the limit", longPath, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseWorkingDirectoryUrl(c.url);
        // Stops the test on a mismatch, so *c.host below is read only when it has a value.
        ASSERT_EQ(parsed.has_value(), c.host.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->host, *c.host);
            EXPECT_EQ(parsed->path, c.path);
        }
        // Through the terminal: a refused report leaves no directory, not the previous one.
        TerminalEmulator term(20, 5, 10);
        // The control characters in the refused URLs are percent-encoded, so they reach the URL
        // parser as ordinary text instead of ending the sequence early.
        term.feed("\x1B]7;file://h/before\x07\x1B]7;" + c.url + "\x07");
        EXPECT_EQ(term.workingDirectory().path, c.path);
    }
}

TEST(TerminalShellMarks, CommandsKeepTheDirectoryTheyRanIn) {
    TerminalEmulator term(40, 10, 100);
    // The /tmp report comes after the end mark of "cd" and before the next prompt, so "cd" keeps
    // /srv and "ls" gets /tmp. The third record is the waiting prompt.
    term.feed("\x1B]7;file://h/srv\x07" + prompt +
              "cd /tmp\r\n\x1B]133;C\x07\x1B]133;D;0\x07\x1B]7;file://h/tmp\x07" + prompt + run("ls", "", 0));
    const std::vector<TerminalCommand> commands = term.commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0].workingDirectory, "/srv");
    EXPECT_EQ(commands[1].workingDirectory, "/tmp");
}
