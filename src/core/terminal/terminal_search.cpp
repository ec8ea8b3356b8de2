#include "terminal/terminal_search.h"

#include "terminal/terminal_emulator.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace brisklane {

TerminalSearch::TerminalSearch(Fold fold, std::size_t maxHits)
    : _fold(fold)
    , _maxHits(std::max<std::size_t>(1, maxHits)) {}

void TerminalSearch::setQuery(std::u32string query) {
    if (_fold) {
        for (char32_t& c : query)
            c = _fold(c);
    }
    _query = std::move(query);
    _started = false;
    _complete = _query.empty();
    _capped = false;
    _from = _to = 0;
    _scrollbackHits.clear();
    _hits.clear();
}

void TerminalSearch::_scanLine(const TerminalLine& line, std::int64_t number,
                               const TerminalEmulator& terminal, std::vector<Hit>& out) {
    _cellsRead += line.cells.size() + 1;
    _text.clear();
    _columns.clear();
    const int size = int(line.cells.size());
    for (int c = 0; c < size; ++c) {
        const TerminalCell& cell = line.cells[std::size_t(c)];
        if (cell.width == 0)
            continue;
        for (const char32_t point : terminal.codePoints(cell)) {
            _text += _fold ? _fold(point) : point;
            _columns.push_back(c);
        }
    }
    const std::u32string_view text(_text);
    for (std::size_t at = text.find(_query); at != std::u32string_view::npos;
         at = text.find(_query, at + _query.size())) {
        const int first = _columns[at];
        const int last = _columns[at + _query.size() - 1];
        const int lastWidth = line.cells[std::size_t(last)].width == 2 ? 2 : 1;
        out.push_back(Hit{number, first, last + lastWidth - first});
    }
}

void TerminalSearch::update(const TerminalEmulator& terminal, std::size_t cellBudget) {
    if (_query.empty())
        return;
    const std::int64_t scrolledOff = std::int64_t(terminal.linesScrolledOff());
    const int kept = terminal.scrollbackSize();
    const std::int64_t oldestKept = scrolledOff - kept;
    auto lineOf = [&](std::int64_t number) -> const TerminalLine& {
        return terminal.scrollbackLine(int(number - oldestKept));
    };
    if (!_started) {
        _from = _to = scrolledOff; // the scan starts at the newest scrollback line and goes back
        _started = true;
    }
    // Lines dropped from the scrollback take their hits with them.
    if (_to < oldestKept)
        _to = oldestKept;
    if (_from < oldestKept)
        _from = oldestKept;
    if (_from > _to)
        _from = _to;
    while (!_scrollbackHits.empty() && _scrollbackHits.front().line < oldestKept)
        _scrollbackHits.pop_front();

    const std::uint64_t start = _cellsRead;
    auto budgetLeft = [&] { return _cellsRead - start < cellBudget; };

    // Lines that entered the scrollback since the last update, newest first. When the budget runs out
    // before they are all read, what was searched before is older than a gap and is dropped: the search
    // goes on backwards from the oldest line read.
    if (_to < scrolledOff) {
        std::vector<Hit> fresh;
        std::int64_t number = scrolledOff;
        while (number > _to && (budgetLeft() || number == scrolledOff)) {
            --number;
            _found.clear();
            _scanLine(lineOf(number), number, terminal, _found);
            fresh.insert(fresh.end(), _found.rbegin(), _found.rend());
        }
        if (number > _to) {
            _scrollbackHits.clear();
            _from = number;
            _capped = false;
        }
        _scrollbackHits.insert(_scrollbackHits.end(), fresh.rbegin(), fresh.rend());
        _to = scrolledOff;
    }

    // Older lines not searched yet, newest first, while the budget lasts.
    while (_from > oldestKept && !_capped && budgetLeft()) {
        --_from;
        _found.clear();
        _scanLine(lineOf(_from), _from, terminal, _found);
        _scrollbackHits.insert(_scrollbackHits.begin(), _found.begin(), _found.end());
        if (_scrollbackHits.size() >= _maxHits)
            _capped = true;
    }

    // The screen, every time: its rows change in place.
    std::vector<Hit> screen;
    for (int row = 0; row < terminal.rows(); ++row)
        _scanLine(terminal.screenLine(row), scrolledOff + row, terminal, screen);

    // The newest hits win.
    const std::size_t total = _scrollbackHits.size() + screen.size();
    if (total > _maxHits) {
        const std::size_t drop = std::min(_scrollbackHits.size(), total - _maxHits);
        _scrollbackHits.erase(_scrollbackHits.begin(), _scrollbackHits.begin() + std::ptrdiff_t(drop));
        _capped = true;
    }
    _hits.assign(_scrollbackHits.begin(), _scrollbackHits.end());
    _hits.insert(_hits.end(), screen.begin(), screen.end());
    if (_hits.size() > _maxHits)
        _hits.erase(_hits.begin(), _hits.end() - std::ptrdiff_t(_maxHits));
    _complete = _capped || _from <= oldestKept;
}

} // namespace brisklane
