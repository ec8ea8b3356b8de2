#include "shell/toggle_switch.h"
#include "theme/app_style.h"
#include "theme/app_theme.h"
#include "theme/theme.h"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionMenuItem>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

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

namespace {

double luminance(const QColor& c) {
    const auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Applies a theme for one test and puts the previous one back.
class ThemeScope {
public:
    explicit ThemeScope(Brightness brightness)
        : _before(Theme::instance().current()) {
        Theme::instance().apply(AppTheme::build(brightness, QApplication::font().family()));
    }
    ~ThemeScope() { Theme::instance().apply(_before); }

private:
    AppTheme _before;
};

} // namespace

// A switch that is off reads as a switch on the light panels: its track stands out from the surface and from
// its white knob.
TEST(ThemedWidgets, LightSwitchOffIsVisible) {
    ThemeScope light(Brightness::light);
    QWidget surface;
    surface.setStyleSheet(QStringLiteral("background: %1;").arg(Theme::panel().name()));
    surface.setAttribute(Qt::WA_StyledBackground);
    surface.resize(80, 40);
    auto* toggle = new ToggleSwitch(&surface);
    toggle->resize(toggle->sizeHint());
    toggle->move(10, 8);
    const QImage shot = surface.grab().toImage();
    const QColor track = shot.pixelColor(toggle->geometry().right() - 6, toggle->geometry().center().y());
    const QColor knob = shot.pixelColor(toggle->x() + toggle->height() / 2, toggle->geometry().center().y());
    EXPECT_GE(contrast(track, Theme::panel()), 3.0) << track.name().toStdString();
    EXPECT_GE(contrast(track, knob), 3.0) << track.name().toStdString() << " " << knob.name().toStdString();
}

// Drop-downs sit among the text fields: as high as a line edit (38), rounded, with a chevron in the muted
// colour at the right, focused or not.
TEST(ThemedWidgets, DropDownMatchesTheTextFields) {
    for (const Brightness brightness : {Brightness::light, Brightness::dark}) {
        SCOPED_TRACE(brightness == Brightness::light ? "light" : "dark");
        ThemeScope theme(brightness);
        QWidget surface;
        QPalette fill = surface.palette();
        fill.setColor(QPalette::Window, Theme::panel());
        surface.setPalette(fill);
        surface.setAutoFillBackground(true);
        surface.resize(300, 120);
        auto* combo = new QComboBox(&surface);
        combo->addItems({QStringLiteral("web-01"), QStringLiteral("bastion")});
        auto* field = new QLineEdit(&surface);
        field->move(0, 60);
        surface.show();
        EXPECT_GE(field->sizeHint().height(), 38) << "as high as the text fields";
        for (const bool focused : {false, true}) {
            SCOPED_TRACE(focused ? "focused" : "not focused");
            if (focused) {
                surface.activateWindow();
                combo->setFocus();
                QApplication::processEvents();
                ASSERT_TRUE(combo->hasFocus());
            }
            combo->resize(240, combo->sizeHint().height());
            EXPECT_EQ(combo->height(), 38);
            // The focus shows as the text fields show it: a primary-coloured border.
            const QImage edge = surface.grab(combo->geometry()).toImage();
            EXPECT_EQ(edge.pixelColor(combo->width() / 2, 0), focused ? Theme::primary() : Theme::border());
            const QImage shot = surface.grab(combo->geometry()).toImage();
            EXPECT_EQ(shot.pixelColor(0, 0), Theme::panel()) << "rounded corner";
            // The chevron: muted pixels in the right-hand 32 columns, none of Fusion's bevel.
            int chevron = 0;
            for (int y = 0; y < shot.height(); ++y) {
                for (int x = shot.width() - 32; x < shot.width() - 4; ++x) {
                    const QColor c = shot.pixelColor(x, y);
                    if (std::abs(c.red() - Theme::muted().red()) < 24 &&
                        std::abs(c.green() - Theme::muted().green()) < 24 &&
                        std::abs(c.blue() - Theme::muted().blue()) < 24)
                        ++chevron;
                }
            }
            EXPECT_GE(chevron, 8);
        }
    }
}

// A menu row is as wide as its label needs, and the label is drawn whole in it (the title bar's
// "Account & sign-in" came out as "Account & sign…").
TEST(ThemedWidgets, MenuRowsShowTheirWholeLabel) {
    ThemeScope theme(Brightness::dark);
    AppStyle style;
    AppMenu menu;
    const QString labels[] = {QStringLiteral("Account & sign-in"), QStringLiteral("MCP server"),
                              QStringLiteral("A rather longer entry of a menu\tCtrl+Shift+P"),
                              QStringLiteral("Collapse sidebar")};
    for (const QString& label : labels) {
        SCOPED_TRACE(label.toStdString());
        QStyleOptionMenuItem item;
        item.initFrom(&menu);
        item.menuItemType = QStyleOptionMenuItem::Normal;
        item.text = label;
        item.state |= QStyle::State_Enabled;
        const QSize size = style.sizeFromContents(QStyle::CT_MenuItem, &item, QSize(), &menu);
        // Drawn in the row it asked for and in a much wider one: the part they share is the same.
        const auto draw = [&](int width) {
            QImage image(width, size.height(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            item.rect = QRect(0, 0, width, size.height());
            style.drawControl(QStyle::CE_MenuItem, &item, &painter, &menu);
            return image;
        };
        const QImage fitted = draw(size.width());
        const QImage wide = draw(size.width() + 200);
        const qsizetype tab = label.indexOf(QLatin1Char('\t'));
        // Where the shortcut is right-aligned the two differ only at the right: compare the label's part.
        const int labelEnd =
            tab < 0 ? size.width()
                    : 12 + 16 + 10 + QFontMetrics(Theme::font(13)).horizontalAdvance(label.left(tab));
        EXPECT_EQ(fitted.copy(0, 0, labelEnd, size.height()), wide.copy(0, 0, labelEnd, size.height()))
            << "row " << size.width() << " wide, label "
            << QFontMetrics(Theme::font(13)).horizontalAdvance(tab < 0 ? label : label.left(tab));
    }
}
