/*
 * Holds the dark and light palettes as packed ARGB literals and resolves a cell's colour against
 * them. `of` hands out one of two shared constant instances, so following a theme switch means
 * asking again. Foreground and background lookups branch on the colour's kind: the standard kind
 * gives the palette's default, the indexed kind goes through `indexed`, and RGB passes straight
 * through.
 */
#include "terminal/terminal_colors.h"

namespace brisklane {

namespace {

// The order of the literals matters: 0-3 are cursor, selection, foreground and background, 4-19
// the ANSI colours, 20-21 the search hits. `fromRgba` keeps the alpha byte, so a selection alpha
// of 0x66 stays translucent.
TerminalColors make(const std::array<QRgb, 22>& argb) {
    TerminalColors colors;
    colors.cursor = QColor::fromRgba(argb[0]);
    colors.selection = QColor::fromRgba(argb[1]);
    colors.foreground = QColor::fromRgba(argb[2]);
    colors.background = QColor::fromRgba(argb[3]);
    for (std::size_t i = 0; i < 16; ++i)
        colors.ansi[i] = QColor::fromRgba(argb[4 + i]);
    colors.searchHit = QColor::fromRgba(argb[20]);
    colors.currentSearchHit = QColor::fromRgba(argb[21]);
    return colors;
}

} // namespace

const TerminalColors& TerminalColors::of(bool dark) {
    static const TerminalColors darkColors = make({
        0xFF10B981, 0x6606B6D4, 0xFFE5E7EB, 0xFF0E1413,                         // cursor .. background
        0xFF1F2937, 0xFFEF4444, 0xFF10B981, 0xFFF59E0B, 0xFF3B82F6, 0xFFA855F7, // black .. magenta
        0xFF06B6D4, 0xFFD1D5DB,                                                 // cyan, white
        0xFF6B7280, 0xFFF87171, 0xFF34D399, 0xFFFBBF24, 0xFF60A5FA, 0xFFC084FC, // bright black .. magenta
        0xFF22D3EE, 0xFFF9FAFB,                                                 // bright cyan, white
        0xFFF59E0B, 0xFF10B981,                                                 // search hits
    });
    static const TerminalColors lightColors = make({
        0xFF059669, 0x5506B6D4, 0xFF1F2937, 0xFFFFFFFF,                         //
        0xFF1F2937, 0xFFDC2626, 0xFF059669, 0xFFB45309, 0xFF2563EB, 0xFF9333EA, //
        0xFF0891B2, 0xFF9CA3AF,                                                 //
        0xFF4B5563, 0xFFEF4444, 0xFF10B981, 0xFFD97706, 0xFF3B82F6, 0xFFA855F7, //
        0xFF06B6D4, 0xFF111827,                                                 //
        0xFFFDE68A, 0xFFA7F3D0,                                                 //
    });
    return dark ? darkColors : lightColors;
}

// `index` must lie in 0-255, since the ranges are told apart by upper bounds alone.
QColor TerminalColors::indexed(int index) const {
    if (index < 16)
        return ansi[std::size_t(index)];
    if (index < 232) {
        static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
        const int i = index - 16;
        // The offset is read as three base-6 digits, red first: index 208 gives 192, digits 5, 2,
        // 0 and so (255, 135, 0).
        return QColor(levels[i / 36], levels[i / 6 % 6], levels[i % 6]);
    }
    // Runs in steps of 10 from 8 at index 232 to 238 at index 255.
    const int grey = 8 + 10 * (index - 232);
    return QColor(grey, grey, grey);
}

QColor TerminalColors::foregroundOf(TerminalColor color, bool brighten) const {
    switch (color.kind()) {
    case TerminalColor::Kind::standard:
        return foreground;
    case TerminalColor::Kind::indexed:
        // Index 1 becomes 9 when brightened; 8 and above stay as they are.
        return indexed(brighten && color.index() < 8 ? color.index() + 8 : color.index());
    case TerminalColor::Kind::rgb:
        return QColor(color.red(), color.green(), color.blue());
    }
    return foreground;
}

QColor TerminalColors::backgroundOf(TerminalColor color) const {
    switch (color.kind()) {
    case TerminalColor::Kind::standard:
        return background;
    case TerminalColor::Kind::indexed:
        return indexed(color.index());
    case TerminalColor::Kind::rgb:
        return QColor(color.red(), color.green(), color.blue());
    }
    return background;
}

} // namespace brisklane
