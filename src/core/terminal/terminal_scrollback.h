#pragma once

#include "terminal/terminal_cell.h"

#include <cstddef>
#include <vector>

namespace brisklane {

// The lines that scrolled off the top of the main screen, oldest first, at most `capacity` of them. A ring:
// once full, pushing a line drops the oldest one and reuses its storage when that fits the new line closely.
// A line's storage follows its content, not the screen's width: its trailing default blanks are not kept.
class TerminalScrollback {
public:
    explicit TerminalScrollback(int capacity);

    int capacity() const { return _capacity; }
    int size() const { return int(_lines.size() < std::size_t(_capacity) ? _lines.size() : _capacity); }
    // Line `index`, 0 being the oldest kept. `index` must be below size().
    const TerminalLine& line(int index) const { return _lines[_slot(index)]; }
    TerminalLine& line(int index) { return _lines[_slot(index)]; }

    // Copies `line` as the newest line, without its trailing default blanks unless it wrapped.
    void push(const TerminalLine& line);
    void clear();
    // Bytes held by the lines' cells and the ring itself.
    std::size_t memoryBytes() const;

private:
    std::size_t _slot(int index) const { return (_oldest + std::size_t(index)) % _lines.size(); }

    int _capacity;
    std::vector<TerminalLine> _lines; // grows to capacity, then is used as a ring starting at _oldest
    std::size_t _oldest = 0;
};

} // namespace brisklane
