/*
 * Paints a sidebar entry from a handful of fields. Each setter returns early when nothing changes,
 * since the sidebar sets all entries again on every refresh, and otherwise stores the value and
 * requests a repaint. paintEvent does all the layout by hand: the icon from the left, then dot and
 * badge from the right, and the label in what remains between them.
 */
#include "shell/side_item.h"

#include "shell/status_dot.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QPainter>

namespace brisklane {

namespace {

// Fixed for both forms, so collapsing changes only the width and the entries keep their vertical
// places.
constexpr int itemHeight = 38;
constexpr int glyphSize = 18;

} // namespace

SideItem::SideItem(const QString& icon, const QString& label, QWidget* parent)
    : QAbstractButton(parent)
    , _icon(icon)
    , _label(label) {
    setObjectName(QStringLiteral("SideItem"));
    setAccessibleName(label);
    setFixedHeight(itemHeight);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QSize SideItem::sizeHint() const {
    return {_collapsed ? 40 : 200, itemHeight};
}

void SideItem::setCollapsed(bool collapsed) {
    if (_collapsed == collapsed)
        return;
    _collapsed = collapsed;
    // The collapsed form paints no label, so the tool tip takes over; expanded, it would only
    // repeat the visible text.
    setToolTip(collapsed ? _label : QString());
    // sizeHint depends on `_collapsed`, so the layout has to ask for it again.
    updateGeometry();
    update();
}

void SideItem::setSelected(bool selected) {
    if (_selected == selected)
        return;
    _selected = selected;
    // Selection is otherwise shown by colour and border alone, which a screen reader cannot tell.
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    update();
}

void SideItem::setBadge(const QString& badge) {
    if (_badge == badge)
        return;
    _badge = badge;
    update();
}

void SideItem::setDot(std::optional<QColor> color) {
    if (_dot == color)
        return;
    _dot = color;
    update();
}

void SideItem::enterEvent(QEnterEvent* event) {
    update();
    QAbstractButton::enterEvent(event);
}

void SideItem::leaveEvent(QEvent* event) {
    update();
    QAbstractButton::leaveEvent(event);
}

void SideItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // Selection comes first, so a selected entry looks the same with or without the mouse over it.
    // Keyboard focus shares the hover background.
    if (_selected) {
        painter.setPen(QPen(Theme::border(), 1));
        painter.setBrush(Theme::selected());
        painter.drawRoundedRect(box, 8, 8);
    } else if (isEnabled() && (underMouse() || hasFocus())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::hover());
        painter.drawRoundedRect(box, 8, 8);
    }
    QColor tint = _selected ? Theme::primary() : Theme::muted();
    QColor text = _selected ? Theme::primary() : Theme::onSurface();
    // Comes after the choice by selection, so that a disabled entry is faint even when selected.
    if (!isEnabled())
        tint = text = Theme::faint();

    if (_collapsed) {
        // At a width of 40 the icon lies at (11, 10). QRect::right() is the last pixel inside, 28
        // here, so adding 1 gives the true edge and the dot is centred at (29, 11).
        const QRect iconRect((width() - glyphSize) / 2, (itemHeight - glyphSize) / 2, glyphSize, glyphSize);
        icons::paint(painter, iconRect, _icon, glyphSize, tint);
        if (_dot)
            StatusDot::paint(painter, QPointF(iconRect.right() + 1, iconRect.top() + 1), *_dot);
        return;
    }

    int x = 12;
    icons::paint(painter, QRect(x, (itemHeight - glyphSize) / 2, glyphSize, glyphSize), _icon, glyphSize,
                 tint);
    x += glyphSize + 12;
    // `right` is the edge still free for the label; each part drawn from the right moves it left.
    // At a width of 200 it starts at 190. A dot is centred at 186 and leaves 174. A badge whose
    // text is 14 wide gets a pill of 26, from 148 to 174, and leaves 140. The label, starting at
    // 42, then has 98.
    int right = width() - 10;
    if (_dot) {
        StatusDot::paint(painter, QPointF(right - 4, itemHeight / 2.0), *_dot);
        right -= 16;
    }
    if (!_badge.isEmpty()) {
        const QFont badgeFont = Theme::font(11, QFont::DemiBold);
        const QFontMetrics metrics(badgeFont);
        // The minimum of 20 keeps a single digit in a pill slightly wider than its height of 18.
        const int pillWidth = std::max(20, metrics.horizontalAdvance(_badge) + 12);
        const QRectF pill(right - pillWidth, (itemHeight - 18) / 2.0, pillWidth, 18);
        QColor fill = _selected ? Theme::primary() : Theme::hover();
        // A thin wash of the primary colour, so that the badge text in full primary stays readable
        // on it.
        if (_selected)
            fill.setAlphaF(0.16);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_selected ? fill : Theme::selected());
        painter.drawRoundedRect(pill, 9, 9);
        painter.setFont(badgeFont);
        painter.setPen(_selected ? Theme::primary() : Theme::muted());
        painter.drawText(pill, Qt::AlignCenter, _badge);
        right -= pillWidth + 8;
    }
    const QFont labelFont = Theme::font(13.5, _selected ? QFont::Medium : QFont::Normal);
    painter.setFont(labelFont);
    painter.setPen(text);
    // Never negative, even when dot and badge use up the whole width; the label is then elided to
    // fit.
    const QRect labelRect(x, 0, std::max(0, right - x), itemHeight);
    painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(labelFont).elidedText(_label, Qt::ElideRight, labelRect.width()));
}

} // namespace brisklane
