/*
 * Paints popup menus and non-editable drop-downs in the theme's colours and hands other elements
 * to a Fusion base style. Qt asks for sizes and for painting in separate calls, so
 * sizeFromContents, drawControl and subControlRect build on the same spacing constants and fonts,
 * and a change to one has to be carried to the others. AppMenu hands each entry's text colour to
 * drawControl through the option's palette. Drop-downs take their chevron position from
 * subControlRect.
 */
#include "theme/app_style.h"

#include "theme/icons.h"
#include "theme/theme.h"

#include <QAction>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOptionComboBox>
#include <QStyleOptionMenuItem>

namespace brisklane {

namespace {

constexpr int iconSize = 16;
constexpr int sidePadding = 12;
constexpr int iconGap = 10;
constexpr int shortcutGap = 24;
constexpr int comboChevronSize = 16;
constexpr int comboPadding = 12;   // inside a drop-down's box, right of the chevron
constexpr int comboTextInset = 14; // its text starts where a line edit's does (padding 12, margin 2)
constexpr int comboGap = 8;        // between its text and the chevron

// The size comes from a property looked up by name, which AppMenu declares; a null widget or one
// without it gets 12. Measuring and drawing both call this, so the two agree on the size.
int shortcutSize(const QWidget* widget) {
    const QVariant size = widget ? widget->property("shortcutPixelSize") : QVariant();
    return size.isValid() ? size.toInt() : 12;
}

} // namespace

AppStyle::AppStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_MenuVMargin:
        return menuPadding;
    case PM_MenuHMargin:
        return 0;
    case PM_MenuPanelWidth:
        return 1;
    case PM_SmallIconSize:
        return iconSize;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int AppStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
    switch (hint) {
    case SH_ToolTip_WakeUpDelay:
        return 500;
    case SH_Menu_SubMenuPopupDelay:
        return 0;
    case SH_Menu_FlashTriggeredItem:
        return 0;
    case SH_Menu_FadeOutOnHide:
        return 0;
    case SH_MenuBar_AltKeyNavigation:
        return 1;
    case SH_LineEdit_PasswordCharacter:
        return 0x2022; // •
    default:
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
}

QSize AppStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                 const QWidget* widget) const {
    if (type == CT_ComboBox) {
        const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        // The parts add up to 14 + 8 + 16 + 12 = 50, and subControlRect takes the same parts off
        // again: a content width of 100 gives a box of 150 whose edit field is 100 wide.
        if (combo && !combo->editable)
            return {size.width() + comboTextInset + comboGap + comboChevronSize + comboPadding, fieldHeight};
    }
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type != CT_MenuItem || !item)
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    if (item->menuItemType == QStyleOptionMenuItem::Separator)
        return {size.width(), menuSeparatorHeight};
    // A tab parts the label from the shortcut: "Copy\tCtrl+C" gives tab 4, the label "Copy" and,
    // from tab + 1, "Ctrl+C".
    const qsizetype tab = item->text.indexOf(QLatin1Char('\t'));
    const QString label = tab < 0 ? item->text : item->text.left(tab);
    const QFontMetrics labelMetrics(Theme::font(13));
    // The icon column is counted even for an entry without an icon, because drawControl starts the
    // label after it either way. A label 120 wide takes 12 + 16 + 10 + 120 + 12 = 170, and a
    // shortcut 40 wide brings that to 170 + 24 + 40 = 234.
    int width = sidePadding + iconSize + iconGap + labelMetrics.horizontalAdvance(label) + sidePadding;
    if (tab >= 0) {
        const QFontMetrics keyMetrics(Theme::font(shortcutSize(widget)));
        width += shortcutGap + keyMetrics.horizontalAdvance(item->text.mid(tab + 1));
    }
    return {std::max(width, 160), menuRowHeight};
}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    if (element == PE_PanelMenu || element == PE_FrameMenu) {
        painter->save();
        // Only the panel is filled; the frame element draws just its border and leaves what is
        // already painted inside it.
        if (element == PE_PanelMenu)
            painter->fillRect(option->rect, Theme::panel());
        painter->setPen(Theme::border());
        painter->setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past the rectangle's width and height, so the
        // rectangle is shrunk to keep the right and bottom lines inside.
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void AppStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element == CE_MenuEmptyArea || element == CE_MenuVMargin || element == CE_MenuHMargin) {
        painter->fillRect(option->rect, Theme::panel());
        return;
    }
    if (element != CE_MenuItem || !item) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    painter->save();
    const QRect r = item->rect;
    // Filled before the highlight, whose rounded corners and inset let this colour show through.
    painter->fillRect(r, Theme::panel());
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        painter->fillRect(QRect(r.left(), r.center().y(), r.width(), 1), Theme::border());
        painter->restore();
        return;
    }
    const bool enabled = item->state & State_Enabled;
    // A disabled entry gets no highlight even when it is the selected one.
    const bool highlighted = enabled && (item->state & State_Selected);
    if (highlighted) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::hover());
        painter->drawRoundedRect(QRectF(r).adjusted(4, 1, -4, -1), 6, 6);
    }
    int x = r.left() + sidePadding;
    if (!item->icon.isNull()) {
        const QPixmap pixmap =
            item->icon.pixmap(QSize(iconSize, iconSize), painter->device()->devicePixelRatioF(),
                              enabled ? QIcon::Normal : QIcon::Disabled);
        painter->setOpacity(enabled ? 1.0 : 0.45);
        painter->drawPixmap(QRect(x, r.top() + (r.height() - iconSize) / 2, iconSize, iconSize), pixmap);
        painter->setOpacity(1.0);
    }
    x += iconSize + iconGap;
    const qsizetype tab = item->text.indexOf(QLatin1Char('\t'));
    const QString label = tab < 0 ? item->text : item->text.left(tab);
    // AppMenu::initStyleOption puts the entry's colour in this role; the disabled colour replaces
    // it, for entries marked as danger too.
    QColor text = item->palette.color(QPalette::WindowText);
    if (!enabled)
        text = Theme::faint();
    // The right edge is left + width: QRect::right() is one pixel short, which cut the longest label that
    // sizeFromContents made room for.
    int right = r.left() + r.width() - sidePadding;
    if (tab >= 0) {
        const QFont keyFont = Theme::font(shortcutSize(widget));
        painter->setFont(keyFont);
        painter->setPen(enabled ? Theme::muted() : Theme::faint());
        const QString keys = item->text.mid(tab + 1);
        painter->drawText(QRect(x, r.top(), right - x, r.height()), Qt::AlignRight | Qt::AlignVCenter, keys);
        // What remains is the label's room. In a row 234 wide at left 0 with a shortcut 40 wide,
        // right goes from 222 to 158 and x is 38, which leaves the 120 that sizeFromContents
        // counted for the label.
        right -= QFontMetrics(keyFont).horizontalAdvance(keys) + shortcutGap;
    }
    painter->setFont(Theme::font(13));
    painter->setPen(text);
    // Whether the label fits is decided with the measure sizeFromContents used: elidedText measures the
    // drawn glyphs, a few pixels wider than horizontalAdvance on some fonts, and cut the widest label of a
    // menu (the title bar's "Account & sign-in") that the row had been sized for.
    const QFontMetrics metrics(Theme::font(13));
    const int room = right - x;
    const QString shown =
        metrics.horizontalAdvance(label) <= room ? label : metrics.elidedText(label, Qt::ElideRight, room);
    // The rectangle is never narrower than the text's measured width, and clipping is off, so
    // glyphs that reach past their advance stay whole.
    painter->drawText(QRect(x, r.top(), std::max(room, metrics.horizontalAdvance(shown)), r.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip, shown);
    painter->restore();
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                  QPainter* painter, const QWidget* widget) const {
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (control != CC_ComboBox || !combo || combo->editable) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool enabled = combo->state & State_Enabled;
    const bool active = enabled && (combo->state & (State_HasFocus | State_On));
    const qreal line = active ? 2 : 1;
    painter->setPen(QPen(active ? Theme::primary() : Theme::border(), line));
    painter->setBrush(Theme::color(Theme::instance().current().fieldFill));
    // The stroke is centred on the outline, so the box is inset by half the line, 0.5 or 1, to
    // keep the border inside the widget's rectangle.
    painter->drawRoundedRect(QRectF(combo->rect).adjusted(line / 2, line / 2, -line / 2, -line / 2), 8, 8);
    // The current text is not painted here: QComboBox draws it in a separate step, as
    // CE_ComboBoxLabel.
    icons::paint(*painter, subControlRect(CC_ComboBox, combo, SC_ComboBoxArrow, widget),
                 QStringLiteral("chevron-down"), comboChevronSize, enabled ? Theme::muted() : Theme::faint());
    painter->restore();
}

QRect AppStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                               SubControl subControl, const QWidget* widget) const {
    const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
    if (control != CC_ComboBox || !combo || combo->editable)
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    const QRect r = combo->rect;
    const int arrowLeft = r.left() + r.width() - comboPadding - comboChevronSize;
    switch (subControl) {
    case SC_ComboBoxArrow:
        return {arrowLeft, r.top(), comboChevronSize, r.height()};
    // In a box 200 wide at left 0 the arrow starts at 172, and the field runs from 14 for 172 - 8
    // - 14 = 150. A box too narrow for the parts gives width 0 rather than a negative one.
    case SC_ComboBoxEditField:
        return {r.left() + comboTextInset, r.top(),
                std::max(0, arrowLeft - comboGap - r.left() - comboTextInset), r.height()};
    case SC_ComboBoxFrame:
    case SC_ComboBoxListBoxPopup:
        return r;
    default:
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
}

AppMenu::AppMenu(QWidget* parent)
    : QMenu(parent) {}

AppMenu::AppMenu(const QString& title, QWidget* parent)
    : QMenu(title, parent) {}

// The base call comes first because it fills the option and would otherwise overwrite the colour
// set here. A null action gets the ordinary text colour. Without a group, setColor sets the role
// for all colour groups.
void AppMenu::initStyleOption(QStyleOptionMenuItem* option, const QAction* action) const {
    QMenu::initStyleOption(option, action);
    const QColor text = action && action->property("danger").toBool() ? Theme::error() : Theme::onSurface();
    option->palette.setColor(QPalette::WindowText, text);
}

} // namespace brisklane
