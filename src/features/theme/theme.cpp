/*
 * Holds the current theme and turns its colours into the forms Qt needs: fonts, a palette and an
 * application style sheet. apply stores a theme first, then installs the style, font, palette and
 * sheet, and last emits changed. The static font helpers read the stored theme through instance(),
 * so what they return follows the latest apply. Popup menus and non-editable drop-downs are
 * painted by AppStyle, not by the sheet.
 */
#include "theme/theme.h"

#include "theme/app_style.h"

#include <QApplication>
#include <QStyleFactory>

namespace brisklane {

namespace {

// Writes a 0xAARRGGBB colour for a style sheet. The short form drops the alpha, so it serves only
// opaque colours: 0xFFFF0000 gives #ff0000 and 0x80FF0000 gives rgba(255,0,0,128).
QString hex(quint32 argb) {
    const QColor c = QColor::fromRgba(argb);
    return c.alpha() == 255
               ? c.name(QColor::HexRgb)
               : QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The alpha given replaces the one in argb and runs up to 255, so 20 is about 8 % opacity.
QString withAlpha(quint32 argb, int alpha) {
    const QColor c = QColor::fromRgba(argb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

} // namespace

// The first call is made for its effect: it captures the platform's brightness while the object is
// built, before apply can replace the palette it is read from.
Theme::Theme() {
    systemBrightness();
    _theme = AppTheme::build(Brightness::dark, QStringLiteral("Ubuntu"));
}

Theme& Theme::instance() {
    static Theme theme;
    return theme;
}

QFont Theme::font(qreal pixelSize, QFont::Weight weight) {
    QFont f(instance()._theme.fontFamily);
    f.setStyleHint(QFont::SansSerif);
    // setPixelSize takes an int, so a size of 12.5 becomes 13.
    f.setPixelSize(qRound(pixelSize));
    f.setWeight(weight);
    return f;
}

QFont Theme::monospaceFont(qreal pixelSize) {
    QFont f(instance()._theme.monospaceFamily);
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
    f.setPixelSize(qRound(pixelSize));
    return f;
}

Brightness Theme::systemBrightness() {
    // Captured once, before our own palette replaces the platform's.
    static const Brightness system = [] {
        const QColor window = QGuiApplication::palette().color(QPalette::Window);
        // lightness runs from 0 to 255, so a window of #202020, at 32, counts as dark and one of
        // #f0f0f0, at 240, as light.
        return window.lightness() < 128 ? Brightness::dark : Brightness::light;
    }();
    return system;
}

QPalette Theme::paletteFor(const AppTheme& t) {
    const Palette& p = t.palette;
    QPalette q;
    auto set = [&q](QPalette::ColorRole role, quint32 argb) { q.setColor(role, QColor::fromRgba(argb)); };
    set(QPalette::Window, p.base);
    set(QPalette::WindowText, t.onSurface);
    set(QPalette::Base, t.fieldFill);
    set(QPalette::AlternateBase, p.panel);
    set(QPalette::Text, t.onSurface);
    set(QPalette::Button, p.panel);
    set(QPalette::ButtonText, t.onSurface);
    set(QPalette::BrightText, 0xFFFFFFFF);
    set(QPalette::Highlight, t.primary);
    set(QPalette::HighlightedText, t.onPrimary);
    set(QPalette::ToolTipBase, p.selected);
    set(QPalette::ToolTipText, t.onSurface);
    set(QPalette::PlaceholderText, p.faint);
    set(QPalette::Link, t.primary);
    set(QPalette::Light, p.hover);
    set(QPalette::Midlight, p.hover);
    set(QPalette::Mid, p.border);
    set(QPalette::Dark, p.border);
    set(QPalette::Shadow, 0xFF000000);
    // The calls above set each role for the disabled group as well, so this has to follow them to
    // make disabled texts faint.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        q.setColor(QPalette::Disabled, role, QColor::fromRgba(p.faint));
    return q;
}

// Qt lets the more specific rule win and, between equally specific ones, the later; ids count
// most, then attributes and states. Several rules below rely on their place in the sheet, so
// moving one can change the look.
QString Theme::styleSheetFor(const AppTheme& t) {
    const Palette& p = t.palette;
    QString s;
    auto rule = [&s](const QString& text) { s += text + QLatin1Char('\n'); };
    // Quotes inside the family name are removed so that it cannot end the quoted string early.
    const QString family =
        QLatin1Char('"') + QString(t.fontFamily).remove(QLatin1Char('"')) + QLatin1Char('"');
    rule(QStringLiteral("* { font-family: %1; }").arg(family));
    rule(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(hex(t.onSurface)));
    // tone is a widget property. Qt matches such selectors when it polishes a widget, so a
    // property changed later shows only after the widget is polished again.
    rule(QStringLiteral("QLabel[tone=\"muted\"] { color: %1; }").arg(hex(p.muted)));
    rule(QStringLiteral("QLabel[tone=\"faint\"] { color: %1; }").arg(hex(p.faint)));
    rule(QStringLiteral("QLabel[tone=\"primary\"] { color: %1; }").arg(hex(t.primary)));
    rule(QStringLiteral("QLabel[tone=\"error\"] { color: %1; }").arg(hex(t.error)));

    // Surfaces named by role.
    for (const auto& [name, argb] :
         {std::pair{QStringLiteral("chrome"), p.chrome}, std::pair{QStringLiteral("panel"), p.panel},
          std::pair{QStringLiteral("base"), p.base}}) {
        rule(QStringLiteral("QFrame[surface=\"%1\"] { background: %2; border: none; }").arg(name, hex(argb)));
    }
    rule(QStringLiteral("QFrame[hline=\"true\"] { background: %1; border: none; max-height: 1px; "
                        "min-height: 1px; }")
             .arg(hex(p.border)));
    rule(QStringLiteral("QFrame[vline=\"true\"] { background: %1; border: none; max-width: 1px; "
                        "min-width: 1px; }")
             .arg(hex(p.border)));

    // The shell's bars and columns carry a border line on their inner side.
    rule(QStringLiteral("QFrame#TitleBar, QFrame#TabStrip { border-bottom: 1px solid %1; }")
             .arg(hex(p.border)));
    // An id outweighs the "border: none" of the surface rule, so a frame can have a surface and
    // its border line as well.
    rule(QStringLiteral("QFrame#StatusBar { border-top: 1px solid %1; }").arg(hex(p.border)));
    rule(QStringLiteral("QFrame#Sidebar, QFrame#SidePanel { border-right: 1px solid %1; }")
             .arg(hex(p.border)));
    // The id makes these rules win over the general QPushButton rules further down, which still
    // supply what is not set here, such as the minimum height.
    rule(QStringLiteral(
             "QPushButton#NewConnectionButton { background: %1; color: #ffffff; border-radius: 9px; "
             "padding: 0 12px; }")
             .arg(hex(AppTheme::brandGreen)));
    rule(QStringLiteral("QPushButton#NewConnectionButton:hover, QPushButton#NewConnectionButton:focus "
                        "{ background: %1; }")
             .arg(hex(AppTheme::brandGreenHover)));
    rule(QStringLiteral("QPushButton#NewConnectionButton:disabled { background: %1; color: %2; }")
             .arg(withAlpha(AppTheme::brandGreen, 110), withAlpha(0xFFFFFFFF, 190)));

    // Text fields.
    rule(QStringLiteral("QLineEdit, QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                        "border-radius: 8px; padding: 10px 12px; selection-background-color: %4; "
                        "selection-color: %5; font-size: 13px; }")
             .arg(hex(t.fieldFill), hex(t.onSurface), hex(p.border), hex(t.primary), hex(t.onPrimary)));
    // The border grows by one pixel and the padding shrinks by one, 1 + 10 = 2 + 9 and 1 + 12 = 2
    // + 11, so the text keeps its place on focus.
    rule(QStringLiteral("QLineEdit:focus, QPlainTextEdit:focus { border: 2px solid %1; padding: 9px 11px; }")
             .arg(hex(t.primary)));
    rule(QStringLiteral("QLineEdit:disabled { color: %1; }").arg(hex(p.faint)));
    // As specific as the focus rule and placed after it, so an invalid field keeps the error
    // border while focused.
    rule(QStringLiteral("QLineEdit[invalid=\"true\"] { border: 1px solid %1; }").arg(hex(t.error)));
    // Buttons: filled (primary), danger (error), outlined and text.
    rule(QStringLiteral(
             "QPushButton { border-radius: 8px; padding: 0 16px; min-height: 36px; font-size: 13px; "
             "font-weight: 500; color: %1; background: transparent; border: none; outline: none; }")
             .arg(hex(t.primary)));
    rule(QStringLiteral("QPushButton:hover { background: %1; }").arg(withAlpha(t.primary, 20)));
    rule(QStringLiteral("QPushButton:focus { background: %1; }").arg(withAlpha(t.primary, 31)));
    rule(QStringLiteral("QPushButton[variant=\"filled\"] { background: %1; color: %2; }")
             .arg(hex(t.primary), hex(t.onPrimary)));
    // The filled background is as specific as the plain hover and focus rules and comes later, so
    // it hides them; the variant needs this lighter pair of its own.
    rule(QStringLiteral("QPushButton[variant=\"filled\"]:hover, QPushButton[variant=\"filled\"]:focus "
                        "{ background: %1; }")
             .arg(hex(QColor::fromRgba(t.primary).lighter(112).rgba())));
    rule(QStringLiteral("QPushButton[variant=\"danger\"] { background: %1; color: #ffffff; }")
             .arg(hex(t.error)));
    rule(QStringLiteral("QPushButton[variant=\"danger\"]:hover, QPushButton[variant=\"danger\"]:focus "
                        "{ background: %1; }")
             .arg(hex(QColor::fromRgba(t.error).lighter(112).rgba())));
    rule(QStringLiteral("QPushButton[variant=\"outlined\"] { border: 1px solid %1; }").arg(hex(p.border)));
    rule(QStringLiteral("QPushButton[variant=\"outlined\"]:focus { border: 1px solid %1; }")
             .arg(hex(t.primary)));
    // Placed after the variant rules so that it replaces the filled and danger backgrounds. The
    // text and outlined variants need the more specific rule that follows to stay transparent.
    rule(QStringLiteral("QPushButton:disabled { color: %1; background: %2; }")
             .arg(hex(p.faint), hex(p.hover)));
    rule(QStringLiteral("QPushButton[variant=\"text\"]:disabled, QPushButton[variant=\"outlined\"]:disabled "
                        "{ background: transparent; }"));

    // Scroll bars: a thin thumb in the border colour.
    rule(QStringLiteral("QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"));
    rule(QStringLiteral("QScrollBar:horizontal { height: 6px; background: transparent; margin: 0; }"));
    rule(QStringLiteral("QScrollBar::handle { background: %1; border-radius: 3px; min-height: 24px; "
                        "min-width: 24px; }")
             .arg(hex(p.border)));
    rule(QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"));
    rule(QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    rule(QStringLiteral("QScrollArea { background: transparent; border: none; }"));
    // The first QWidget is the scroll area's viewport and the second the content widget placed in
    // it.
    rule(QStringLiteral("QScrollArea > QWidget > QWidget { background: transparent; }"));

    // Tool tips and the menu bar; popup menus are drawn by AppStyle.
    rule(QStringLiteral("QToolTip { color: %1; background: %2; border: 1px solid %3; border-radius: 6px; "
                        "padding: 4px 8px; font-size: 12px; }")
             .arg(hex(t.onSurface), hex(p.selected), hex(p.border)));
    rule(QStringLiteral("QMenuBar { background: transparent; border: none; font-size: 13px; }"));
    rule(QStringLiteral("QMenuBar::item { color: %1; background: transparent; padding: 6px 10px; "
                        "border-radius: 6px; }")
             .arg(hex(t.onSurface)));
    rule(QStringLiteral("QMenuBar::item:selected, QMenuBar::item:pressed { background: %1; }")
             .arg(hex(p.hover)));

    // Overlay cards (dialogs) and the notice.
    rule(QStringLiteral("QFrame#OverlayCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
             .arg(hex(p.panel), hex(p.border)));
    rule(QStringLiteral("QFrame#Notice { background: %1; border: 1px solid %2; border-radius: 8px; }")
             .arg(hex(p.selected), hex(p.border)));
    rule(QStringLiteral("QFrame#Notice[error=\"true\"] { border: 1px solid %1; }").arg(hex(t.error)));
    return s;
}

void Theme::apply(const AppTheme& theme) {
    // Compared before _theme is overwritten. _applied makes the first call go through even when it
    // brings the same brightness and font as the constructor's theme.
    const bool same =
        _applied && theme.brightness == _theme.brightness && theme.fontFamily == _theme.fontFamily;
    _theme = theme;
    if (same)
        return;
    _applied = true;
    // Without a QApplication the theme is still stored and changed is still emitted; only the
    // styling is skipped.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (!qobject_cast<AppStyle*>(app->style()))
            QApplication::setStyle(new AppStyle());
        QFont f = font(13);
        QApplication::setFont(f);
        // Set after the style, because switching the style can reset the application's palette.
        QApplication::setPalette(paletteFor(theme));
        app->setStyleSheet(styleSheetFor(theme));
    }
    Q_EMIT changed();
}

} // namespace brisklane
