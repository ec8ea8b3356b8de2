#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace brisklane {

class TerminalEmulator;
struct TerminalLine;

// Finds a text in a terminal's scrollback and screen and keeps the hits up to date while output flows, at a
// cost that follows the new output, not the scrollback's size: scrollback lines never change once they are
// there, so each is read once per query; only the screen's rows are read again on every update. A new
// query's scan of a long scrollback is spread over updates, newest lines first, at most a given number of
// cells per update.
//
// Lines are numbered since the terminal started: the scrollback's line i is linesScrolledOff() -
// scrollbackSize() + i, the screen's row r is linesScrolledOff() + r. Matching is per code point after
// `fold` (case folding, given by the caller), over each line's text without the right halves of wide
// characters; hits in a line do not overlap.
class TerminalSearch {
public:
    using Fold = char32_t (*)(char32_t);
    struct Hit {
        std::int64_t line;
        int column; // first cell
        int length; // cells, a wide character's both halves included
        friend bool operator==(const Hit&, const Hit&) = default;
    };

    // At most `maxHits` hits are kept, the newest ones; past that older lines are not searched.
    explicit TerminalSearch(Fold fold, std::size_t maxHits = 10000);

    // Starts over with `query` (empty: no hits).
    void setQuery(std::u32string query);
    const std::u32string& query() const { return _query; }

    // Reads what changed in `terminal` since the last update: the lines that entered its scrollback and its
    // screen, then older scrollback lines not searched yet while fewer than `cellBudget` cells were read.
    // The same terminal is given on every call until setQuery.
    void update(const TerminalEmulator& terminal, std::size_t cellBudget);
    // Every kept line has been searched (or the hit limit was reached).
    bool complete() const { return _complete; }
    // Oldest first.
    const std::vector<Hit>& hits() const { return _hits; }
    // Cells read since construction (for measurements and tests).
    std::uint64_t cellsRead() const { return _cellsRead; }

private:
    // Appends the hits of `line` (number `number`) to `out`, in column order.
    void _scanLine(const TerminalLine& line, std::int64_t number, const TerminalEmulator& terminal,
                   std::vector<Hit>& out);

    Fold _fold;
    std::size_t _maxHits;
    std::u32string _query;
    // Scrollback lines [_from, _to) have been searched; their hits are in _scrollbackHits.
    std::int64_t _from = 0;
    std::int64_t _to = 0;
    bool _started = false;
    bool _complete = true;
    bool _capped = false;
    std::deque<Hit> _scrollbackHits;
    std::vector<Hit> _hits;
    std::uint64_t _cellsRead = 0;
    // Reused per line: the folded text and each code point's cell.
    std::u32string _text;
    std::vector<int> _columns;
    std::vector<Hit> _found;
};

} // namespace brisklane
