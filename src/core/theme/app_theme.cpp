/*
 * Holds the two fixed palettes and assembles a complete theme from one of them. A caller first
 * turns the user's mode and the desktop's brightness into one brightness with resolve, then hands
 * that to build.
 */
#include "theme/app_theme.h"

namespace brisklane {

namespace {

constexpr Palette darkPalette{
    .chrome = 0xFF141B1A,
    .panel = 0xFF18201F,
    .base = 0xFF0E1413,
    .selected = 0xFF23302D,
    .hover = 0xFF1E2826,
    .border = 0xFF26322F,
    .muted = 0xFF94A3A0,
    .faint = 0xFF6B7C78,
};

constexpr Palette lightPalette{
    .chrome = 0xFFF1F5F4,
    .panel = 0xFFF7FAF9,
    .base = 0xFFFFFFFF,
    .selected = 0xFFE2ECE9,
    .hover = 0xFFE9F0EE,
    .border = 0xFFDCE5E2,
    .muted = 0xFF5B6B67,
    .faint = 0xFF8A9A96,
};

} // namespace

// The reference points at a constant with static storage, so it stays valid for the whole run.
const Palette& Palette::of(Brightness brightness) {
    return brightness == Brightness::dark ? darkPalette : lightPalette;
}

AppTheme AppTheme::build(Brightness brightness, const QString& fontFamily) {
    AppTheme theme;
    theme.brightness = brightness;
    theme.palette = Palette::of(brightness);
    const bool dark = brightness == Brightness::dark;
    // The accent seed serves as the primary colour itself; the on-colours are the generator's tones for it.
    theme.primary = dark ? 0xFF10B981 : 0xFF059669;
    theme.onPrimary = dark ? 0xFF00382A : 0xFFFFFFFF;
    theme.onSurface = dark ? 0xFFDDE4E2 : 0xFF161D1C;
    theme.error = 0xFFDC2626;
    // Reads the palette, so it must come after the palette is assigned above.
    theme.fieldFill = dark ? theme.palette.base : 0xFFFFFFFF;
    theme.fontFamily = fontFamily;
    theme.monospaceFamily = QStringLiteral("Cascadia Mono");
    return theme;
}

Brightness AppTheme::resolve(ThemeMode mode, Brightness system) {
    switch (mode) {
    case ThemeMode::light:
        return Brightness::light;
    case ThemeMode::dark:
        return Brightness::dark;
    case ThemeMode::system:
        break;
    }
    // Reached for the system mode, which leaves the choice to the desktop's brightness.
    return system;
}

} // namespace brisklane
