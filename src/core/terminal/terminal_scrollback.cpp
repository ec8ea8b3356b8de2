/*
 * Stores lines in a vector that push() grows until it holds `capacity` entries and then treats as
 * a ring, where _oldest marks the next slot to overwrite.
 */
#include "terminal/terminal_scrollback.h"

#include <algorithm>
#include <utility>

namespace brisklane {

TerminalScrollback::TerminalScrollback(int capacity)
    : _capacity(capacity < 0 ? 0 : capacity) {}

void TerminalScrollback::push(const TerminalLine& line) {
    if (_capacity == 0)
        return;
    std::size_t length = line.cells.size();
    // Blanks ending a wrapped line stand before its continuation, so they are kept.
    if (!line.wrapped) {
        while (length > 0 && line.cells[length - 1].isDefaultBlank())
            --length;
    }
    TerminalLine* slot = nullptr;
    if (_lines.size() < std::size_t(_capacity)) {
        // Grown by hand so that the ring never holds more than `capacity` slots.
        if (_lines.size() == _lines.capacity())
            _lines.reserve(std::min(std::size_t(_capacity), std::max<std::size_t>(64, _lines.size() * 2)));
        slot = &_lines.emplace_back();
    } else {
        // With 3 slots and _oldest at 0, slot 0 takes the new line; line(0) is then slot 1 and
        // line(2) is slot 0.
        slot = &_lines[_oldest];
        _oldest = (_oldest + 1) % _lines.size();
    }
    // For 80 cells, storage for 80 to 92 is reused; otherwise a new vector is swapped in and the
    // old storage freed.
    const auto begin = line.cells.begin();
    const auto end = begin + std::ptrdiff_t(length);
    // The dropped line's storage is kept only when it is close to what the new line needs.
    if (slot->cells.capacity() >= length && slot->cells.capacity() <= length + length / 8 + 2)
        slot->cells.assign(begin, end);
    else
        std::vector<TerminalCell>(begin, end).swap(slot->cells);
    slot->wrapped = line.wrapped;
    slot->fill = 0;
    slot->mark = line.mark;
    slot->tagged = line.tagged;
}

void TerminalScrollback::clear() {
    _lines.clear();
    _lines.shrink_to_fit();
    // Refilling starts at slot 0, so a leftover offset would put lines out of order.
    _oldest = 0;
}

std::size_t TerminalScrollback::memoryBytes() const {
    std::size_t bytes = _lines.capacity() * sizeof(TerminalLine);
    for (const TerminalLine& line : _lines)
        bytes += line.cells.capacity() * sizeof(TerminalCell);
    return bytes;
}

} // namespace brisklane
