#include "terminal/terminal_scrollback.h"

#include <utility>

namespace brisklane {

TerminalScrollback::TerminalScrollback(int capacity)
    : _capacity(capacity < 0 ? 0 : capacity) {}

void TerminalScrollback::push(TerminalLine& line) {
    if (_capacity == 0)
        return;
    if (_lines.size() < std::size_t(_capacity)) {
        _lines.push_back(std::move(line));
        line.cells.clear();
        line.wrapped = false;
        return;
    }
    TerminalLine& slot = _lines[_oldest];
    std::swap(slot, line);
    _oldest = (_oldest + 1) % _lines.size();
}

void TerminalScrollback::clear() {
    _lines.clear();
    _lines.shrink_to_fit();
    _oldest = 0;
}

std::size_t TerminalScrollback::memoryBytes() const {
    std::size_t bytes = _lines.capacity() * sizeof(TerminalLine);
    for (const TerminalLine& line : _lines)
        bytes += line.cells.capacity() * sizeof(TerminalCell);
    return bytes;
}

} // namespace brisklane
