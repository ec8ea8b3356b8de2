#pragma once

#include "terminal/terminal_cell.h"

#include <QColor>

#include <array>

namespace brisklane {

// The terminal's 22 colours for one brightness (cursor, selection, default foreground and background, the 16
// ANSI colours and the two search-hit backgrounds), and how a cell's colour becomes a QColor: indexes 0-15
// are the theme's ANSI colours, 16-231 xterm's 6 x 6 x 6 cube and 232-255 its grey ramp.
struct TerminalColors {
    QColor cursor;
    QColor selection;
    QColor foreground;
    QColor background;
    std::array<QColor, 16> ansi;
    QColor searchHit;
    QColor currentSearchHit;

    static const TerminalColors& of(bool dark);

    // `color` for the role it plays; `brighten` maps indexes 0-7 to their bright variants (bold text, as
    // xterm draws it).
    QColor foregroundOf(TerminalColor color, bool brighten) const;
    QColor backgroundOf(TerminalColor color) const;
    QColor indexed(int index) const;
};

} // namespace brisklane
