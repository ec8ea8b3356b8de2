#include "terminal/terminal_emulator.h"
#include "terminal/terminal_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brisklane;

namespace {

// The screen's rows joined by "\n", trailing empty rows left out.
std::string screenText(const TerminalEmulator& term) {
    std::vector<std::string> rows;
    for (int r = 0; r < term.rows(); ++r)
        rows.push_back(term.rowText(r));
    while (!rows.empty() && rows.back().empty())
        rows.pop_back();
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i)
        out += (i ? "\n" : "") + rows[i];
    return out;
}

const TerminalAttributes& attributesAt(const TerminalEmulator& term, int row, int column) {
    return term.attributes(term.screenLine(row).cells[std::size_t(column)].attributes);
}

std::u32string cellText(const TerminalEmulator& term, int row, int column) {
    return std::u32string(term.codePoints(term.screenLine(row).cells[std::size_t(column)]));
}

} // namespace

// Host output that crashed, corrupted or hung the previous emulator. Each must leave a working terminal at
// every size, with the cursor on the screen.
TEST(TerminalEmulator, HostileOutputLeavesAWorkingTerminal) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"17 SGR parameters", "\x1B[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1mA"},
        {"40 parameters with large values", "\x1B[" +
                                                [] {
                                                    std::string p;
                                                    for (int i = 0; i < 40; ++i)
                                                        p += "99999999999;";
                                                    return p;
                                                }() +
                                                "H"},
        {"repeat of a wide character past the margin", "x\xE4\xB8\x80\x1B[99b"},
        {"C1 controls through UTF-8 and reverse index", "\r\xC2\x80\x1BH\xC2\x85\xC2\x85\x1BH"},
        {"zero-width space then repeat", "\r\n\xE2\x80\x8B\x1B[b"},
        {"combining mark then repeat", "\r\n\xCC\x81\x1B[b"},
        {"zero-width joiner then repeat", "\r\n\xE2\x80\x8D\x1B[b"},
        {"variation selector 16 then repeat", "\r\n\xEF\xB8\x8F\x1B[b"},
        {"wide character", "\xE4\xB8\x80\xE4\xB8\x80\xE4\xB8\x80"},
        {"many combining marks on one cell", "e" +
                                                 [] {
                                                     std::string marks;
                                                     for (int i = 0; i < 1000; ++i)
                                                         marks += "\xCC\x81";
                                                     return marks;
                                                 }()},
        {"wide character with insert and delete", "\xE4\xB8\x80\x1B[1D\x1B[@\x1B[2P\x1B[4h\xE4\xB8\x80"},
        {"emoji sequence at the margin", "\x1B[999C\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB\xEF\xB8\x8F"},
        {"scrolling region beyond the screen",
         "\x1B[5;999r\x1B[999;999H\n\n\x1B[99L\x1B[99M\x1B[99S\x1B[99T"},
        {"origin mode with a region", "\x1B[2;3r\x1B[?6h\x1B[99;99Hx\x1B[6n"},
        {"unterminated OSC then text", "\x1B]0;title"},
        {"DCS with an escape inside", "\x1BP1$qm\x1B\\"},
        {"invalid UTF-8", "\xFF\xFE\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80\xE2\x82"},
    };
    const std::pair<int, int> sizes[] = {{80, 24}, {2, 1}, {1, 1}, {3, 2}, {1000, 500}};
    for (const Case& c : cases) {
        for (const auto& [columns, rows] : sizes) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(columns) + "x" + std::to_string(rows));
            TerminalEmulator term(columns, rows, 100);
            term.feed(c.bytes);
            term.resize(columns + 1, rows + 1);
            term.feed(c.bytes);
            term.resize(columns, rows);
            EXPECT_GE(term.cursorRow(), 0);
            EXPECT_LT(term.cursorRow(), term.rows());
            EXPECT_GE(term.cursorColumn(), 0);
            EXPECT_LT(term.cursorColumn(), term.columns());
            for (int r = 0; r < term.rows(); ++r)
                ASSERT_EQ(int(term.screenLine(r).cells.size()), term.columns());
            term.feed("\x18\x1B"
                      "c\x1B[Hok");
            EXPECT_EQ(term.rowText(0), "ok");
        }
    }
}

TEST(TerminalEmulator, AnswersOnlyDeviceAttributesAndStatusReports) {
    struct Case {
        const char* name;
        std::string query;
        std::string answer;
    };
    const Case cases[] = {
        {"DA1", "\x1B[c", "\x1B[?1;2c"},
        {"DA1 with 0", "\x1B[0c", "\x1B[?1;2c"},
        {"DA1 as C1 CSI",
         "\xC2\x9B"
         "c",
         "\x1B[?1;2c"},
        {"DA2", "\x1B[>c", "\x1B[>1;10;0c"},
        {"DA2 with 0", "\x1B[>0c", "\x1B[>1;10;0c"},
        {"DA3", "\x1B[=c", ""},
        {"DSR status", "\x1B[5n", "\x1B[0n"},
        {"DSR cursor position", "\x1B[3;7H\x1B[6n", "\x1B[3;7R"},
        {"DECXCPR", "\x1B[3;7H\x1B[?6n", "\x1B[?3;7R"},
        {"cursor position in origin mode", "\x1B[5;10r\x1B[?6h\x1B[2;4H\x1B[6n", "\x1B[2;4R"},
        {"DECRQSS", "\x1BP$qm\x1B\\", ""},
        {"DECRQM", "\x1B[?2004$p", ""},
        {"ANSI DECRQM", "\x1B[4$p", ""},
        {"report window title (21t)", "\x1B]0;rm -rf ~\x07\x1B[21t", ""},
        {"report icon label (20t)", "\x1B[20t", ""},
        {"report window size", "\x1B[18t\x1B[14t", ""},
        {"OSC 52 clipboard read", "\x1B]52;c;?\x07", ""},
        {"OSC 50 font query", "\x1B]50;?\x07", ""},
        {"OSC 10 and 11 colour queries", "\x1B]10;?\x07\x1B]11;?\x1B\\", ""},
        {"OSC 4 palette query", "\x1B]4;1;?\x07", ""},
        {"ENQ", "\x05", ""},
        {"XTVERSION", "\x1B[>q", ""},
        {"XTGETTCAP", "\x1BP+q544e\x1B\\", ""},
        {"other DSR", "\x1B[?15n\x1B[?26n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator term(80, 24, 10);
        term.feed(c.query);
        EXPECT_EQ(term.takeAnswers(), c.answer);
        EXPECT_EQ(term.takeAnswers(), "");
    }

    TerminalEmulator flood(80, 24, 10);
    for (int i = 0; i < 100000; ++i)
        flood.feed("\x1B[c");
    EXPECT_LE(flood.takeAnswers().size(), terminal_limits::maxPendingAnswerBytes);
}

TEST(TerminalEmulator, ScreenOperationsMatchXterm) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string screen;
        int cursorRow;
        int cursorColumn;
    };
    // A 10 x 4 screen.
    const Case cases[] = {
        {"text and line breaks", "ab\r\ncd", "ab\ncd", 1, 2},
        {"line feed keeps the column", "ab\ncd", "ab\n  cd", 1, 4},
        {"pending wrap at the margin", "0123456789", "0123456789", 0, 9},
        {"autowrap on the next character", "0123456789x", "0123456789\nx", 1, 1},
        {"CR cancels the pending wrap", "0123456789\rx", "x123456789", 0, 1},
        {"autowrap off overwrites the last column", "\x1B[?7l0123456789xyz", "012345678z", 0, 9},
        {"scrolling at the bottom", "1\r\n2\r\n3\r\n4\r\n5", "2\n3\n4\n5", 3, 1},
        {"tab stops", "a\tb\x1B[3gc", "a       bc", 0, 9},
        {"back tab", "\x1B[12G\x1B[Zx", "        x", 0, 9},
        {"erase to end of line", "abcdef\x1B[3D\x1B[K", "abc", 0, 3},
        {"erase to start of line", "abcdef\x1B[3D\x1B[1K", "    ef", 0, 3},
        {"erase display below", "ab\r\ncd\r\nef\x1B[2;2H\x1B[J", "ab\nc", 1, 1},
        {"erase display above", "ab\r\ncd\r\nef\x1B[2;1H\x1B[1J", "\n d\nef", 1, 0},
        {"erase characters", "abcdef\x1B[1G\x1B[2X", "  cdef", 0, 0},
        {"insert characters", "abcdef\x1B[2G\x1B[2@", "a  bcdef", 0, 1},
        {"delete characters", "abcdef\x1B[2G\x1B[2P", "adef", 0, 1},
        {"insert mode", "abc\x1B[1G\x1B[4hxy", "xyabc", 0, 2},
        {"insert lines", "1\r\n2\r\n3\x1B[2H\x1B[L", "1\n\n2\n3", 1, 0},
        {"delete lines", "1\r\n2\r\n3\r\n4\x1B[2H\x1B[2M", "1\n4", 1, 0},
        {"scrolling region", "\x1B[2;3r1\r\n2\r\n3\r\n4\r\n5", "1\n4\n5", 2, 1},
        {"reverse index at the top", "1\r\n2\x1B[H\x1BMx", "x\n1\n2", 0, 1},
        {"scroll up and down", "1\r\n2\r\n3\x1B[S\x1B[2T", "\n\n2\n3", 2, 1},
        {"cursor moves are clamped", "\x1B[99;99Hx\x1B[99Ay\x1B[99Dz", "z        y\n\n\n         x", 0, 1},
        {"origin mode addresses the region", "\x1B[2;3r\x1B[?6h\x1B[1;1Hx\x1B[9;1Hy", "\nx\ny", 2, 1},
        {"save and restore the cursor",
         "ab\x1B"
         "7\x1B[3;3Hx\x1B"
         "8y",
         "aby\n\n  x", 0, 3},
        {"alternate screen restores the main screen", "main\x1B[?1049h\x1B[2Jalt\x1B[?1049lx", "mainx", 0, 5},
        {"1049 on the alternate screen keeps it", "main\x1B[?1049halt\x1B[?1049hx", "    altx", 0, 8},
        {"repeat", "ab\x1B[3b", "abbbb", 0, 5},
        {"repeat is bounded by the line", "a\x1B[65535b", "aaaaaaaaaa\na", 1, 1},
        {"DEC special graphics", "\x1B(0lqk\x1B(Bq", "\u250C\u2500\u2510q", 0, 4},
        {"shift out to G1", "\x1B)0a\x0Eq\x0Fq", "a\u2500q", 0, 3},
        {"wide characters take two cells", "\u4E00b", "\u4E00b", 0, 3},
        {"wide character wraps whole", "012345678\u4E00", "012345678\n\u4E00", 1, 2},
        {"overwriting half of a wide character", "\u4E00\u4E00\x1B[2Gx", " x\u4E00", 0, 2},
        {"combining mark joins its base", "e\u0301x", "e\u0301x", 0, 2},
        {"UTF-8 invalid bytes",
         "a\xFF"
         "b\xE2\x82z",
         "a\uFFFDb\uFFFDz", 0, 5},
        {"C1 NEL through UTF-8",
         "ab\xC2\x85"
         "c",
         "ab\nc", 1, 1},
        {"line feed mode", "\x1B[20hab\ncd", "ab\ncd", 1, 2},
        {"screen alignment", "\x1B#8", "EEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE", 0, 0},
        {"alignment, erase, alignment", "ab\x1B#8\x1B[2J\x1B#8",
         "EEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE\nEEEEEEEEEE", 0, 0},
        {"writing into an aligned screen", "\x1B#8\x1B[2;3Hab\x1B[3;1H\x1B[K",
         "EEEEEEEEEE\nEEabEEEEEE\n\nEEEEEEEEEE", 2, 0},
        {"erase below an aligned screen", "\x1B#8\x1B[2J\x1B#8\x1B[2;5H\x1B[J", "EEEEEEEEEE\nEEEE", 1, 4},
        {"scrolling an aligned screen", "\x1B#8\x1B[4;1H\n\x1B[S", "EEEEEEEEEE\nEEEEEEEEEE", 3, 0},
        {"full reset",
         "abc\x1B[?7l\x1B"
         "c0123456789x",
         "0123456789\nx", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator term(10, 4, 10);
        term.feed(c.bytes);
        EXPECT_EQ(screenText(term), c.screen);
        EXPECT_EQ(term.cursorRow(), c.cursorRow);
        EXPECT_EQ(term.cursorColumn(), c.cursorColumn);
    }
}

TEST(TerminalEmulator, InputSplitAnywhereGivesTheSameScreen) {
    const std::string stream = "\x1B[1;31mred\x1B[0m \u4E00\u0301 \x1B]0;t\u00EFtle\x07\x1B[2;5Hx\xE2\x82\xAC"
                               "\x1B[38;2;10;20;30mrgb\x1B[?1049h\x1B[?1049l\r\n\x1B(0q\x1B(B";
    TerminalEmulator whole(20, 5, 10);
    whole.feed(stream);
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        TerminalEmulator split(20, 5, 10);
        split.feed(stream.substr(0, cut));
        split.feed(stream.substr(cut));
        ASSERT_EQ(screenText(split), screenText(whole));
        EXPECT_EQ(split.title(), "t\u00EFtle");
        EXPECT_EQ(attributesAt(split, 0, 0), attributesAt(whole, 0, 0));
        EXPECT_EQ(attributesAt(split, 1, 5), attributesAt(whole, 1, 5));
    }
}

TEST(TerminalEmulator, GraphicsRenditionSetsTheLookOfNewCells) {
    using A = TerminalAttributes;
    struct Case {
        const char* name;
        std::string sgr;
        TerminalColor foreground;
        TerminalColor background;
        std::uint16_t flags;
    };
    const Case cases[] = {
        {"red", "31", TerminalColor::indexed(1), {}, 0},
        {"bright white on blue", "97;44", TerminalColor::indexed(15), TerminalColor::indexed(4), 0},
        {"bright background", "103", {}, TerminalColor::indexed(11), 0},
        {"bold underline italic", "1;4;3", {}, {}, A::bold | A::underline | A::italic},
        {"dim blink inverse hidden strike",
         "2;5;7;8;9",
         {},
         {},
         A::dim | A::blink | A::inverse | A::hidden | A::strike},
        {"attributes off again", "1;2;3;4;5;7;8;9;22;23;24;25;27;28;29", {}, {}, 0},
        {"double underline", "21", {}, {}, A::doubleUnderline},
        {"curly underline as sub-parameter", "4:3", {}, {}, A::underline},
        {"underline off as sub-parameter", "4;4:0", {}, {}, 0},
        {"256 colours", "38;5;196;48;5;20", TerminalColor::indexed(196), TerminalColor::indexed(20), 0},
        {"24-bit colours", "38;2;1;2;3;48;2;250;251;252", TerminalColor::rgb(1, 2, 3),
         TerminalColor::rgb(250, 251, 252), 0},
        {"24-bit with colons and colour space", "38:2::1:2:3", TerminalColor::rgb(1, 2, 3), {}, 0},
        {"24-bit with colons", "38:2:1:2:3;1", TerminalColor::rgb(1, 2, 3), {}, A::bold},
        {"256 colours with colons", "48:5:100", {}, TerminalColor::indexed(100), 0},
        {"values above 255 are clamped", "38;5;999;48;2;999;0;0", TerminalColor::indexed(255),
         TerminalColor::rgb(255, 0, 0), 0},
        {"truncated extended colour", "1;38;2;1", {}, {}, A::bold},
        {"underline colour is skipped", "58;5;3;1", {}, {}, A::bold},
        {"default colours", "31;41;39;49", {}, {}, 0},
        {"reset", "1;31;0", {}, {}, 0},
        {"empty is reset", "1;31m\x1B[", {}, {}, 0},
        {"17 parameters", "1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1", {}, {}, A::bold},
        {"more than 32 parameters",
         [] {
             std::string ones;
             for (int i = 0; i < 32; ++i)
                 ones += "1;";
             return ones + "31;4";
         }(),
         {},
         {},
         A::bold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator term(10, 2, 0);
        term.feed("\x1B[" + c.sgr + "mX");
        const TerminalAttributes& a = attributesAt(term, 0, 0);
        EXPECT_EQ(a.foreground, c.foreground);
        EXPECT_EQ(a.background, c.background);
        EXPECT_EQ(a.flags, c.flags);
    }

    // Erasing fills with the current background only (as xterm does).
    TerminalEmulator term(10, 2, 0);
    term.feed("\x1B[1;31;44m\x1B[2J");
    EXPECT_EQ(attributesAt(term, 1, 9).background, TerminalColor::indexed(4));
    EXPECT_EQ(attributesAt(term, 1, 9).foreground, TerminalColor());
    EXPECT_EQ(attributesAt(term, 1, 9).flags, 0);
}

TEST(TerminalEmulator, AttributesStayRightPastTheInternTableSize) {
    // 70,010 distinct colours: the table fills, drops the looks no cell uses any more and goes on.
    TerminalEmulator term(80, 24, 50);
    std::string stream;
    for (int i = 0; i < 70010; ++i) {
        stream += "\x1B[38;2;" + std::to_string(i >> 16) + ";" + std::to_string(i >> 8 & 0xFF) + ";" +
                  std::to_string(i & 0xFF) + "m#";
    }
    term.feed(stream);
    // The last character printed is i = 70009, at the cursor's left.
    const TerminalColor expected = TerminalColor::rgb(70009 >> 16, 70009 >> 8 & 0xFF, 70009 & 0xFF);
    EXPECT_EQ(attributesAt(term, term.cursorRow(), term.cursorColumn() - 1).foreground, expected);
    const TerminalColor before = TerminalColor::rgb(70008 >> 16, 70008 >> 8 & 0xFF, 70008 & 0xFF);
    EXPECT_EQ(attributesAt(term, term.cursorRow(), term.cursorColumn() - 2).foreground, before);
    const TerminalLine& oldest = term.scrollbackLine(0);
    const int first = int(term.linesScrolledOff() - std::uint64_t(term.scrollbackSize())) * 80;
    EXPECT_EQ(term.attributes(oldest.cells[0].attributes).foreground,
              TerminalColor::rgb(first >> 16, first >> 8 & 0xFF, first & 0xFF));
}

// Once the tables hold 65,536 looks that cells still use, new looks cannot be stored. They fall back (without
// their colours) and the table is not compacted again until about as many cells were written as a compaction
// visits: output with a new colour per character, or lines erased in a new colour, costs the same per byte.
TEST(TerminalEmulator, AFullAttributeTableIsNotCompactedForEveryNewLook) {
    // 948 lines of 80 cells hold more distinct looks than the table can.
    TerminalEmulator term(80, 24, 900);
    auto rgb = [](int i) {
        return std::to_string(i >> 16 & 0xFF) + ";" + std::to_string(i >> 8 & 0xFF) + ";" +
               std::to_string(i & 0xFF);
    };
    term.feed("\x1B[31mred\x1B[0m \x1B[7minverse\x1B[0m\r\n");
    std::string rainbow;
    for (int i = 0; i < 70000; ++i)
        rainbow += "\x1B[38;2;" + rgb(i) + "m#";
    term.feed(rainbow);
    // Lines erased in colours never seen, and more new colours.
    std::string more;
    for (int i = 0; i < 400; ++i)
        more += "\x1B[48;2;" + rgb(0x800000 + i) + "m\r\n\x1B[38;2;" + rgb(0x900000 + i) + "m#";
    term.feed(more);
    EXPECT_LE(term.work().compactions, 4);
    EXPECT_LE(term.work().cellsCompacted, std::uint64_t(8 * 948 * 80));

    // Looks already stored still come out right; a look that could not be stored keeps its flags.
    term.feed("\x1B[0m\r\n\x1B[31mR\x1B[7;38;2;1;2;250mI");
    const int row = term.cursorRow();
    EXPECT_EQ(attributesAt(term, row, 0).foreground, TerminalColor::indexed(1));
    EXPECT_TRUE(attributesAt(term, row, 1).has(TerminalAttributes::inverse));
    EXPECT_EQ(cellText(term, row, 1), U"I");
}

TEST(TerminalEmulator, WideAndCombiningCharactersKeepTheirText) {
    TerminalEmulator term(10, 3, 0);
    term.feed("\u4E00e\u0301\u0302\xF0\x9F\x91\x8D\xEF\xB8\x8F");
    EXPECT_EQ(cellText(term, 0, 0), U"\u4E00");
    EXPECT_EQ(term.screenLine(0).cells[0].width, 2);
    EXPECT_EQ(term.screenLine(0).cells[1].width, 0);
    EXPECT_EQ(cellText(term, 0, 1), U"");
    EXPECT_EQ(cellText(term, 0, 2), U"e\u0301\u0302");
    EXPECT_EQ(cellText(term, 0, 3), U"\U0001F44D\uFE0F");
    EXPECT_EQ(term.cursorColumn(), 5);

    // Emoji of recent Unicode versions are wide.
    TerminalEmulator recent(10, 3, 0);
    recent.feed("\U0001FA77\U0001FACE\U0001FA87x");
    EXPECT_EQ(recent.screenLine(0).cells[0].width, 2);
    EXPECT_EQ(recent.screenLine(0).cells[2].width, 2);
    EXPECT_EQ(recent.screenLine(0).cells[4].width, 2);
    EXPECT_EQ(recent.cursorColumn(), 7);

    // Marks beyond the limit per cell are dropped.
    TerminalEmulator marks(10, 3, 0);
    std::string many = "a";
    for (int i = 0; i < 10; ++i)
        many += "\u0301";
    marks.feed(many);
    EXPECT_EQ(cellText(marks, 0, 0).size(), std::size_t(1 + terminal_limits::maxCombiningMarks));

    // A mark after the last column joins the character there.
    TerminalEmulator edge(3, 2, 0);
    edge.feed("abc\u0301");
    EXPECT_EQ(cellText(edge, 0, 2), U"c\u0301");
}

TEST(TerminalEmulator, ScrollbackKeepsTheNewestLinesInCompactForm) {
    TerminalEmulator term(20, 3, 5);
    for (int i = 0; i < 12; ++i)
        term.feed("line " + std::to_string(i) + "\r\n");
    EXPECT_EQ(term.scrollbackSize(), 5);
    EXPECT_EQ(term.linesScrolledOff(), 10u);
    EXPECT_EQ(term.text({0, 0}, {0, 20}), "line 5");
    EXPECT_EQ(term.text({4, 0}, {4, 20}), "line 9");
    EXPECT_EQ(term.rowText(0), "line 10");
    EXPECT_EQ(term.text({3, 2}, {6, 3}), "ne 8\nline 9\nline 10\nlin");
    // The alternate screen scrolls without touching the scrollback.
    term.feed("\x1B[?1049h\r\n\r\n\r\n\r\n");
    EXPECT_EQ(term.linesScrolledOff(), 10u);
    term.feed("\x1B[?1049l");
    EXPECT_EQ(term.rowText(0), "line 10");
    // ED 3 clears it.
    term.feed("\x1B[3J");
    EXPECT_EQ(term.scrollbackSize(), 0);

    TerminalEmulator none(20, 3, 0);
    for (int i = 0; i < 10; ++i)
        none.feed("x\r\n");
    EXPECT_EQ(none.scrollbackSize(), 0);
}

// A scrollback line holds its content, not the width of the screen it left: short lines at the widest screen
// take little, and narrowing the screen gives its lines' storage back.
TEST(TerminalEmulator, ScrollbackMemoryFollowsContent) {
    TerminalEmulator term(terminal_limits::maxColumns, 50, 10000);
    for (int i = 0; i < 10050; ++i)
        term.feed("-rw-r--r-- 1 user group 12345 Dec 18 04:22 file_" + std::to_string(i) + ".txt\r\n");
    ASSERT_EQ(term.scrollbackSize(), 10000);
    EXPECT_LT(term.scrollbackMemoryBytes(), std::size_t(5'000'000));
    EXPECT_EQ(term.text({9999, 0}, {9999, 1000}),
              "-rw-r--r-- 1 user group 12345 Dec 18 04:22 file_10000.txt");
    // A coloured tail and a wrapped line keep their cells; a blank line keeps none.
    TerminalEmulator kept(20, 2, 10);
    kept.feed("ab\x1B[44m\x1B[K\x1B[0m\r\n0123456789012345678901\r\n\r\n\r\n");
    EXPECT_EQ(kept.scrollbackLine(0).cells.size(), 20u);
    EXPECT_TRUE(kept.scrollbackLine(1).wrapped);
    EXPECT_EQ(kept.scrollbackLine(1).cells.size(), 20u);
    EXPECT_EQ(kept.text({1, 0}, {2, 20}), "0123456789012345678901");
    EXPECT_EQ(kept.scrollbackLine(3).cells.size(), 0u);

    TerminalEmulator wide(terminal_limits::maxColumns, 10, 100);
    wide.feed("x");
    wide.resize(80, 10);
    EXPECT_EQ(wide.screenLine(0).cells.capacity(), 80u);
    EXPECT_EQ(wide.rowText(0), "x");
}

// Whole-screen sequences repeated: each costs the screen's rows, and the cells are written once per feed.
TEST(TerminalEmulator, WholeScreenSequencesCostRowsNotCells) {
    TerminalEmulator term(terminal_limits::maxColumns, terminal_limits::maxRows, 1000);
    const std::size_t cells = std::size_t(terminal_limits::maxColumns) * terminal_limits::maxRows;
    const std::string sequences[] = {"\x1B#8",
                                     "\x1B[2J",
                                     "\x1B[44m\x1B[2J\x1B[0m\x1B#8",
                                     "\x1B[?1049h\x1B[?1049l",
                                     "\x1B"
                                     "c",
                                     "\x1B[500S"};
    for (const std::string& sequence : sequences) {
        SCOPED_TRACE(sequence.substr(1));
        std::string stream;
        while (stream.size() < 64 * 1024)
            stream += sequence;
        const std::uint64_t before = term.work().cellsFilled;
        term.feed(stream);
        EXPECT_LE(term.work().cellsFilled - before, 4 * cells);
    }
    term.feed("\x1B[H\x1B#8\x1B[2J\x1B#8\x1B[3;2Hx");
    EXPECT_EQ(term.rowText(0), std::string(std::size_t(terminal_limits::maxColumns), 'E'));
    EXPECT_EQ(term.rowText(2), "Ex" + std::string(std::size_t(terminal_limits::maxColumns) - 2, 'E'));
}

TEST(TerminalEmulator, SelectionTextJoinsWrappedLinesAndWholeWideCharacters) {
    TerminalEmulator term(5, 4, 10);
    term.feed("abcdefgh\r\nx  \u4E00\r\n");
    // "abcde" wrapped into "fgh": one line of text.
    EXPECT_EQ(term.text({0, 0}, {1, 5}), "abcdefgh");
    EXPECT_EQ(term.text({1, 5}, {0, 0}), "abcdefgh"); // either order
    // The right half of the wide character selects all of it; blanks at line ends are dropped.
    EXPECT_EQ(term.text({2, 4}, {2, 5}), "\u4E00");
    EXPECT_EQ(term.text({1, 0}, {2, 2}), "fgh\nx");
    EXPECT_EQ(term.text({-5, -5}, {99, 99}), "abcdefgh\nx  \u4E00\n");
}

TEST(TerminalEmulator, ModesAreFlagsForTheView) {
    using Tracking = TerminalModes::MouseTracking;
    using Encoding = TerminalModes::MouseEncoding;
    TerminalEmulator term(80, 24, 0);
    const TerminalModes& m = term.modes();
    EXPECT_FALSE(m.cursorKeysApplication);
    term.feed("\x1B[?1h\x1B=\x1B[?2004h\x1B[?1002h\x1B[?1006h\x1B[?25l\x1B[?1004h\x1B[5 q");
    EXPECT_TRUE(m.cursorKeysApplication);
    EXPECT_TRUE(m.keypadApplication);
    EXPECT_TRUE(m.bracketedPaste);
    EXPECT_EQ(m.mouseTracking, Tracking::buttonMotion);
    EXPECT_EQ(m.mouseEncoding, Encoding::sgr);
    EXPECT_FALSE(m.cursorVisible);
    EXPECT_TRUE(m.focusEvents);
    EXPECT_EQ(m.cursorShape, TerminalModes::CursorShape::bar);
    term.feed("\x1B[?1000l"); // another tracking mode's reset leaves this one
    EXPECT_EQ(m.mouseTracking, Tracking::buttonMotion);
    term.feed("\x1B[?1002;1006;2004;1;25l\x1B>\x1B[?1003h");
    EXPECT_FALSE(m.cursorKeysApplication);
    EXPECT_FALSE(m.keypadApplication);
    EXPECT_FALSE(m.bracketedPaste);
    EXPECT_EQ(m.mouseTracking, Tracking::anyMotion);
    EXPECT_EQ(m.mouseEncoding, Encoding::normal);
    term.feed("\x1B[?1049h");
    EXPECT_TRUE(m.alternateScreen);
    term.feed("\x1B"
              "c");
    EXPECT_FALSE(m.alternateScreen);
    EXPECT_EQ(m.mouseTracking, Tracking::none);
}

TEST(TerminalEmulator, TitleComesFromOsc0And2WithoutControlCharacters) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string title;
    };
    const std::string longTitle(3000, 't');
    const Case cases[] = {
        {"OSC 0 with BEL", "\x1B]0;user@host: ~\x07", "user@host: ~"},
        {"OSC 2 with ST", "\x1B]2;vim\x1B\\", "vim"},
        {"OSC 2 with C1 ST", "\x1B]2;top\xC2\x9C", "top"},
        {"control characters removed", "\x1B]2;a\tb\x1B[31m\x07", "ab"},
        {"C1 characters removed",
         "\x1B]2;a\xC2\x85"
         "b\x07",
         "ab"},
        {"UTF-8 kept", "\x1B]2;caf\xC3\xA9 \u4E00\x07", "caf\xC3\xA9 \u4E00"},
        {"OSC 1 (icon) ignored", "\x1B]1;icon\x07", ""},
        {"OSC 52 ignored", "\x1B]52;c;aGVsbG8=\x07", ""},
        {"long title cut", "\x1B]2;" + longTitle + "\x07",
         longTitle.substr(0, terminal_limits::maxTitleBytes)},
        {"string over the limit ignored",
         "\x1B]2;" + std::string(terminal_limits::maxStringBytes + 1, 'x') + "\x07", ""},
        {"cancelled by CAN",
         "\x1B]2;abc\x18"
         "def",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalEmulator term(80, 24, 0);
        term.feed(c.bytes);
        EXPECT_EQ(term.title(), c.title);
        EXPECT_EQ(term.takeTitleChanged(), !c.title.empty());
        EXPECT_FALSE(term.takeTitleChanged());
    }
    TerminalEmulator term(80, 24, 0);
    term.feed("\x1B]2;" + std::string(100000, 'x') +
              "\x07"
              "after");
    EXPECT_EQ(term.rowText(0), "after");
}

TEST(TerminalEmulator, ResizeIsBoundedAndKeepsTheCursorLine) {
    TerminalEmulator term(10, 5, 10);
    term.resize(0, 0);
    EXPECT_EQ(term.columns(), terminal_limits::minColumns);
    EXPECT_EQ(term.rows(), terminal_limits::minRows);
    term.resize(100000, 100000);
    EXPECT_EQ(term.columns(), terminal_limits::maxColumns);
    EXPECT_EQ(term.rows(), terminal_limits::maxRows);

    TerminalEmulator shrink(10, 5, 10);
    shrink.feed("1\r\n2\r\n3\r\n4\r\n5");
    shrink.resize(10, 2);
    EXPECT_EQ(screenText(shrink), "4\n5");
    EXPECT_EQ(shrink.cursorRow(), 1);
    EXPECT_EQ(shrink.scrollbackSize(), 3);
    EXPECT_EQ(shrink.text({0, 0}, {2, 10}), "1\n2\n3");

    // Cutting a wide character in half at the new margin blanks it.
    TerminalEmulator wide(10, 2, 0);
    wide.feed("abcd\u4E00");
    wide.resize(5, 2);
    EXPECT_EQ(wide.rowText(0), "abcd");
    EXPECT_EQ(wide.screenLine(0).cells[4].width, 1);
    wide.resize(12, 3);
    wide.feed("\x1B[1;12Hxy");
    EXPECT_EQ(wide.rowText(1), "y");
}

TEST(TerminalEmulator, DamageMarksTheChangedRows) {
    TerminalEmulator term(10, 5, 10);
    term.feed("hello");
    EXPECT_TRUE(term.anyDamage());
    term.clearDamage();
    EXPECT_FALSE(term.anyDamage());
    term.feed("\x1B[3;1Hx\x1B[5;2H\x1B[K");
    for (int r = 0; r < 5; ++r)
        EXPECT_EQ(term.isDamaged(r), r == 2 || r == 4) << r;
    term.clearDamage();
    term.feed("\x1B[5;1H\n"); // a scroll changes every row
    for (int r = 0; r < 5; ++r)
        EXPECT_TRUE(term.isDamaged(r)) << r;
    term.clearDamage();
    term.feed("\x1B[H\x1B[6n\x07");
    EXPECT_FALSE(term.anyDamage());
    EXPECT_EQ(term.takeBells(), 1);
}
