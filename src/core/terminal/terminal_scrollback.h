#pragma once

#include "terminal/terminal_cell.h"

#include <cstddef>
#include <vector>

namespace brisklane {

// The lines that scrolled off the top of the main screen, oldest first, at most `capacity` of them. A ring:
// once full, pushing a line drops the oldest one and hands its storage back to the screen, so a steady stream
// of output allocates nothing.
class TerminalScrollback {
public:
    explicit TerminalScrollback(int capacity);

    int capacity() const { return _capacity; }
    int size() const { return int(_lines.size() < std::size_t(_capacity) ? _lines.size() : _capacity); }
    // Line `index`, 0 being the oldest kept. `index` must be below size().
    const TerminalLine& line(int index) const { return _lines[_slot(index)]; }
    TerminalLine& line(int index) { return _lines[_slot(index)]; }

    // Takes `line` as the newest line. `line` is left holding the storage of the line dropped to make room
    // (of any width, to be refilled by the caller), or nothing.
    void push(TerminalLine& line);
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
