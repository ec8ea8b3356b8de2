#include "terminal/terminal_emulator.h"
#include "terminal/terminal_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace brisklane;

namespace {

char32_t foldAscii(char32_t c) {
    return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
}

using Hit = TerminalSearch::Hit;

// Line numbers as the search gives them: the scrollback's oldest kept line is linesScrolledOff - size.
std::int64_t numberOf(const TerminalEmulator& term, int engineLine) {
    return std::int64_t(term.linesScrolledOff()) - term.scrollbackSize() + engineLine;
}

} // namespace

TEST(TerminalSearch, FindsHitsInScrollbackAndScreenByCell) {
    TerminalEmulator term(20, 3, 100);
    term.feed("Error one\r\n\u4E00error\u4E00ERROR\r\nnothing\r\nerr\r\nor split\r\nlast error");
    TerminalSearch search(&foldAscii);
    search.setQuery(U"Error");
    search.update(term, 1'000'000);
    EXPECT_TRUE(search.complete());
    const std::vector<Hit> expected = {
        {numberOf(term, 0), 0, 5},
        {numberOf(term, 1), 2, 5}, // after a wide character: cells, not code points
        {numberOf(term, 1), 9, 5},
        {numberOf(term, 5), 5, 5}, // the screen's last row
    };
    EXPECT_EQ(search.hits(), expected);

    // A hit that ends in a wide character covers both its halves.
    TerminalSearch wide(&foldAscii);
    wide.setQuery(U"r\u4E00");
    wide.update(term, 1'000'000);
    ASSERT_EQ(wide.hits().size(), 1u);
    EXPECT_EQ(wide.hits()[0], (Hit{numberOf(term, 1), 6, 3}));

    search.setQuery(U"");
    search.update(term, 1'000'000);
    EXPECT_TRUE(search.hits().empty());
}

// With output flowing, each update reads the lines that arrived and the screen, not the whole scrollback; a
// new query over a full scrollback is read a budget at a time, newest lines first.
TEST(TerminalSearch, ReadsOnlyNewLinesWhileOutputFlows) {
    constexpr int columns = 80;
    constexpr int rows = 24;
    TerminalEmulator term(columns, rows, 100000);
    std::string stream;
    for (int i = 0; i < 100000; ++i)
        stream += "line " + std::to_string(i) + (i % 1000 == 0 ? " needle" : "") + "\r\n";
    term.feed(stream);
    ASSERT_EQ(term.scrollbackSize(), 100000 - rows + 1);

    TerminalSearch search(&foldAscii);
    search.setQuery(U"NEEDLE");
    const std::size_t budget = 50000;
    std::uint64_t before = search.cellsRead();
    search.update(term, budget);
    EXPECT_FALSE(search.complete());
    EXPECT_LE(search.cellsRead() - before, budget + 2 * (columns + 1) * rows);
    ASSERT_FALSE(search.hits().empty());
    EXPECT_EQ(search.hits().back().line, numberOf(term, 99000)); // the newest first
    int passes = 1;
    while (!search.complete() && passes < 1000) {
        search.update(term, budget);
        ++passes;
    }
    EXPECT_TRUE(search.complete());
    EXPECT_EQ(search.hits().size(), 100u);
    EXPECT_EQ(search.hits().front().line, numberOf(term, 0));

    // Ten more lines: about ten lines and the screen are read.
    term.feed("more\r\nneedle again\r\nmore\r\nmore\r\nmore\r\nmore\r\nmore\r\nmore\r\nmore\r\nmore\r\n");
    before = search.cellsRead();
    search.update(term, budget);
    EXPECT_LE(search.cellsRead() - before, std::uint64_t((10 + rows) * (columns + 1)));
    EXPECT_EQ(search.hits().size(), 101u);
    EXPECT_EQ(search.hits().front().line, numberOf(term, 0)); // "line 0 needle" left; its number is kept
    EXPECT_EQ(search.hits().back().column, 0);

    // Lines that leave the scrollback take their hits with them.
    std::string flood;
    for (int i = 0; i < 2000; ++i)
        flood += "x\r\n";
    term.feed(flood);
    search.update(term, 10'000'000);
    EXPECT_EQ(search.hits().size(), 99u);
}

// More lines arrive between two updates than the budget reads: the newest are read, and the older ones
// (searched before or not) are searched again from there backwards.
TEST(TerminalSearch, KeepsUpWithAFloodLargerThanTheBudget) {
    TerminalEmulator term(40, 5, 5000);
    TerminalSearch search(&foldAscii, 50);
    search.setQuery(U"hit");
    search.update(term, 1000);
    EXPECT_TRUE(search.complete());
    std::string stream;
    for (int i = 0; i < 3000; ++i)
        stream += i % 10 == 0 ? "hit\r\n" : "miss\r\n";
    term.feed(stream);
    search.update(term, 1000);
    EXPECT_FALSE(search.complete());
    for (int pass = 0; pass < 1000 && !search.complete(); ++pass)
        search.update(term, 1000);
    EXPECT_TRUE(search.complete());
    // Capped at the 50 newest.
    ASSERT_EQ(search.hits().size(), 50u);
    EXPECT_EQ(search.hits().back().line, numberOf(term, 2990));
    EXPECT_EQ(search.hits().front().line, numberOf(term, 2500));
}
