#pragma once

namespace brisklane {

// Columns a printable code point takes in a terminal: 2 for East Asian wide and fullwidth characters (most
// emoji among them), 0 for combining marks and other zero-width code points, 1 otherwise. Control characters
// are not asked for. Tables generated from Unicode data by scripts/gen_char_width.py.
int charWidth(char32_t codePoint);

} // namespace brisklane
