#pragma once

#include "theme/app_theme.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>

namespace brisklane {

// The theme the window shows now. `apply` turns an AppTheme into the application's QPalette, one generated
// style sheet and the interface font, then emits `changed` so that custom-painted widgets repaint and re-tint
// their icons. Widgets never keep colours of their own: they read them here when they paint.
//
// Lives on the UI thread.
class Theme : public QObject {
    Q_OBJECT

public:
    static Theme& instance();

    const AppTheme& current() const { return _theme; }
    const Palette& palette() const { return _theme.palette; }

    // Colours of the current theme.
    static QColor chrome() { return color(instance()._theme.palette.chrome); }
    static QColor panel() { return color(instance()._theme.palette.panel); }
    static QColor base() { return color(instance()._theme.palette.base); }
    static QColor selected() { return color(instance()._theme.palette.selected); }
    static QColor hover() { return color(instance()._theme.palette.hover); }
    static QColor border() { return color(instance()._theme.palette.border); }
    static QColor muted() { return color(instance()._theme.palette.muted); }
    static QColor faint() { return color(instance()._theme.palette.faint); }
    static QColor primary() { return color(instance()._theme.primary); }
    static QColor onSurface() { return color(instance()._theme.onSurface); }
    static QColor error() { return color(instance()._theme.error); }
    // The amber of the typing-into-all-panes marks, the same in both themes.
    static QColor broadcast() { return QColor::fromRgb(0xF5, 0x9E, 0x0B); }
    static QColor color(quint32 argb) { return QColor::fromRgba(argb); }

    // The interface font at `pixelSize` logical pixels.
    static QFont font(qreal pixelSize, QFont::Weight weight = QFont::Normal);
    static QFont monospaceFont(qreal pixelSize);

    // Installs the theme on the application (palette, style sheet, font) and notifies.
    void apply(const AppTheme& theme);

    // The desktop's brightness, judged from the platform palette the application started with.
    static Brightness systemBrightness();

    static QPalette paletteFor(const AppTheme& theme);
    static QString styleSheetFor(const AppTheme& theme);

Q_SIGNALS:
    void changed();

private:
    Theme();

    AppTheme _theme;
    bool _applied = false;
};

} // namespace brisklane
