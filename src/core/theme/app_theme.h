#pragma once

#include "models/enums.h"

#include <QString>
#include <QtGlobal>

namespace brisklane {

enum class Brightness { light, dark };

// The eight colour roles of a theme, as 0xAARRGGBB values. Screens pick colours by role, never by value, so
// one switch of the theme re-colours everything. The core has no GUI types; the screens wrap these in QColor.
struct Palette {
    quint32 chrome;   // title bar, sidebar and status bar
    quint32 panel;    // dialogs, menus, side panel, tab strip
    quint32 base;     // window background, text-field fill (dark)
    quint32 selected; // selected row, pressed button, tooltip background
    quint32 hover;    // hovered row or button
    quint32 border;   // dividers, outlines, scrollbar thumb
    quint32 muted;    // secondary text and icons
    quint32 faint;    // hints and the least important text

    static const Palette& of(Brightness brightness);

    friend bool operator==(const Palette&, const Palette&) = default;
};

// One complete look of the application: the palette, the scheme colours derived from the accent seed, and the
// interface font family. Built for light and dark from the user's `uiFont`.
struct AppTheme {
    Brightness brightness = Brightness::dark;
    Palette palette = Palette::of(Brightness::dark);
    quint32 primary = 0;   // emphasis: active items, focused borders, progress
    quint32 onPrimary = 0; // text on a primary fill
    quint32 onSurface = 0; // ordinary text and glyphs
    quint32 error = 0;     // failures and destructive actions
    quint32 fieldFill = 0; // text-field fill: base in the dark theme, white in the light one
    QString fontFamily;
    QString monospaceFamily;

    // The brand green of the mark and the "New Connection" button, the same in both themes.
    static constexpr quint32 brandGreen = 0xFF059669;
    static constexpr quint32 brandGreenHover = 0xFF10B981;
    static constexpr quint32 closeHover = 0xFFC42B1C;
    static constexpr quint32 closePressed = 0xFF94251B;

    static AppTheme build(Brightness brightness, const QString& fontFamily);

    // The brightness a theme mode stands for, with `system` following the desktop's.
    static Brightness resolve(ThemeMode mode, Brightness system);

    bool isDark() const { return brightness == Brightness::dark; }
};

} // namespace brisklane
