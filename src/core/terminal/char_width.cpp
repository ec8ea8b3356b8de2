/*
 * Looks up a code point's column width by binary search in a table of ranges.
 */
#include "terminal/char_width.h"

#include <algorithm>
#include <iterator>

namespace brisklane {

namespace {

struct WidthRange {
    char32_t first;
    char32_t last;
    int width;
};

constexpr WidthRange widthRanges[] = {
#include "terminal/char_width_table.inc"
};

} // namespace

int charWidth(char32_t codePoint) {
    if (codePoint < 0x300)
        return 1;
    const auto* end = std::end(widthRanges);
    const auto* it = std::upper_bound(std::begin(widthRanges), end, codePoint,
                                      [](char32_t cp, const WidthRange& range) { return cp < range.first; });
    // The range before the first one that starts later is the only candidate, which needs a sorted
    // table without overlaps.
    if (it == std::begin(widthRanges))
        return 1;
    --it;
    return codePoint <= it->last ? it->width : 1;
}

} // namespace brisklane
