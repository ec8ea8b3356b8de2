#pragma once

#include <QMenu>
#include <QProxyStyle>

namespace brisklane {

// The application's widget style: Fusion, with popup menus drawn as the theme wants them (panel background,
// a 1-wide border, 34-high rows with a 16 icon, the label and a muted shortcut text at the right, 8-high
// separators), drop-downs as the text fields look (38 high, a rounded 8 box in the field colour with a 1
// border, 2 in the primary colour while focused or open, the text 12 in) with a muted chevron at the right,
// and the theme's timings (tool tips after 500 ms, submenus without delay).
class AppStyle : public QProxyStyle {
    Q_OBJECT

public:
    AppStyle();

    static constexpr int menuRowHeight = 34;
    static constexpr int menuSeparatorHeight = 8;
    static constexpr int menuPadding = 6;

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget) const override;

    static constexpr int fieldHeight = 38;
};

// A popup menu of the application. Entries whose action has the property "danger" set are drawn in the
// theme's error colour; `shortcutPixelSize` sets the size of the shortcut texts (11 in context menus, 12 in
// the menu bar's menus).
class AppMenu : public QMenu {
    Q_OBJECT
    Q_PROPERTY(int shortcutPixelSize MEMBER shortcutPixelSize)

public:
    explicit AppMenu(QWidget* parent = nullptr);
    AppMenu(const QString& title, QWidget* parent = nullptr);

    int shortcutPixelSize = 12;

protected:
    void initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const override;
};

} // namespace brisklane
