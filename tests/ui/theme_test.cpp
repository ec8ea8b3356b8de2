#include "theme/app_theme.h"
#include "theme/theme.h"

#include <gtest/gtest.h>

using namespace brisklane;

TEST(AppTheme, PalettesHoldTheEightRoles) {
    const struct {
        const char* role;
        quint32 Palette::*field;
        quint32 dark;
        quint32 light;
    } roles[] = {
        {"chrome", &Palette::chrome, 0xFF141B1A, 0xFFF1F5F4},
        {"panel", &Palette::panel, 0xFF18201F, 0xFFF7FAF9},
        {"base", &Palette::base, 0xFF0E1413, 0xFFFFFFFF},
        {"selected", &Palette::selected, 0xFF23302D, 0xFFE2ECE9},
        {"hover", &Palette::hover, 0xFF1E2826, 0xFFE9F0EE},
        {"border", &Palette::border, 0xFF26322F, 0xFFDCE5E2},
        {"muted", &Palette::muted, 0xFF94A3A0, 0xFF5B6B67},
        {"faint", &Palette::faint, 0xFF6B7C78, 0xFF8A9A96},
    };
    for (const auto& r : roles) {
        SCOPED_TRACE(r.role);
        EXPECT_EQ(Palette::of(Brightness::dark).*r.field, r.dark);
        EXPECT_EQ(Palette::of(Brightness::light).*r.field, r.light);
    }
    const AppTheme dark = AppTheme::build(Brightness::dark, QStringLiteral("Ubuntu"));
    const AppTheme light = AppTheme::build(Brightness::light, QStringLiteral("Ubuntu"));
    EXPECT_EQ(dark.primary, 0xFF10B981u);
    EXPECT_EQ(light.primary, 0xFF059669u);
    EXPECT_EQ(dark.error, 0xFFDC2626u);
    EXPECT_EQ(dark.fieldFill, dark.palette.base) << "text fields are filled with base in the dark theme";
    EXPECT_EQ(light.fieldFill, 0xFFFFFFFFu) << "and white in the light one";
}

TEST(AppTheme, ModeChoosesTheBrightness) {
    const struct {
        ThemeMode mode;
        Brightness system;
        Brightness expected;
    } cases[] = {{ThemeMode::system, Brightness::dark, Brightness::dark},
                 {ThemeMode::system, Brightness::light, Brightness::light},
                 {ThemeMode::light, Brightness::dark, Brightness::light},
                 {ThemeMode::dark, Brightness::light, Brightness::dark}};
    for (const auto& c : cases)
        EXPECT_EQ(AppTheme::resolve(c.mode, c.system), c.expected) << enumName(c.mode);
}

TEST(AppTheme, StyleSheetQuotesTheFontFamily) {
    // A family name from settings.json must not break out of its declaration.
    const AppTheme theme = AppTheme::build(Brightness::dark, QStringLiteral("Evil\"; } * { color: red; }"));
    const QString sheet = Theme::styleSheetFor(theme);
    EXPECT_TRUE(sheet.startsWith(QStringLiteral("* { font-family: \"Evil; } * { color: red; }\"; }")));
    EXPECT_TRUE(sheet.contains(QStringLiteral("#141b1a"))) << "chrome colour used";
}
