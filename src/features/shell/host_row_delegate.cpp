/*
 * Paints the heading and host rows, reports their heights and shows their tooltips, reading
 * everything through the index's roles. sizeHint and paint share the heights cached by _measure,
 * so the texts are drawn in the same space the layout reserved. Each row's item rectangle includes
 * the side margins and the gap below; rowRect takes them off for both painting and tooltip hits.
 * aiMarkRect likewise serves both, which keeps the tooltip area on the painted mark.
 */
#include "shell/host_row_delegate.h"

#include "shell/host_list_model.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QToolTip>

namespace brisklane {

namespace {

// A host row: 10 inside at the sides, 8 above and below; a 30 tile, 10 apart from the texts; the AI mark 18.
constexpr int padX = 10;
constexpr int padY = 8;
constexpr int tileSize = 30;
constexpr int gap = 10;
constexpr int markSize = 18;
constexpr int textGap = 2;
// A heading: 10 at the sides and above, 4 below; a 16 folder tile, 8 apart from the name.
constexpr int headingTop = 10;
constexpr int headingBottom = 4;
constexpr int headingTile = 16;
constexpr int headingGap = 8;

QFont titleFont() {
    return Theme::font(13.5);
}
QFont subtitleFont() {
    return Theme::font(11.5);
}
QFont headingFont() {
    return Theme::font(12, QFont::DemiBold);
}

// The height of a one-line label in `font`, as the panels' rows lay their labels out.
int labelHeight(const QFont& font, bool wrapped) {
    QLabel probe;
    probe.setFont(font);
    probe.setWordWrap(wrapped);
    // The sample has a capital and a descender and is far narrower than 400, so the result is the
    // height of one line even when wrapping is on.
    probe.setText(QStringLiteral("Xg"));
    return wrapped ? probe.heightForWidth(400) : probe.sizeHint().height();
}

int headingHeight() {
    // A font height of 15 gives 10 + 16 + 4 = 30, where the tile decides; a height of 20 gives 34,
    // where the text does. paint must use the same maximum for its line.
    return headingTop + std::max(headingTile, QFontMetrics(headingFont()).height()) + headingBottom;
}

bool isHeading(const QModelIndex& index) {
    // Kind::heading is 0, and a missing value also converts to 0, so a model placed in between has
    // to pass kindRole through or its hosts would be painted as headings.
    return index.data(HostListModel::kindRole).toInt() == int(HostListModel::Kind::heading);
}

// The row's own rectangle: the list's margins and the gap below taken off.
QRect rowRect(const QRect& item) {
    return item.adjusted(HostRowDelegate::sideMargin, 0, -HostRowDelegate::sideMargin,
                         -HostRowDelegate::rowGap);
}

} // namespace

HostRowDelegate::HostRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent) {}

QRect HostRowDelegate::aiMarkRect(const QRect& row) {
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. For a row at x 8, 284
    // wide and 51 high, the mark starts at 292 - 10 - 18 = 264 and lies (51 - 18) / 2 = 16 below
    // the row's top.
    return QRect(row.right() + 1 - padX - markSize, row.top() + (row.height() - markSize) / 2, markSize,
                 markSize);
}

// Fills the mutable cache for the const methods, so each of them must call this before it reads a
// cached height.
void HostRowDelegate::_measure() const {
    // Measured again only when the interface font changes: a list of thousands of rows asks for every row.
    const QString family = Theme::font(12).family();
    if (family == _measuredFamily)
        return;
    _measuredFamily = family;
    _titleHeight = labelHeight(titleFont(), false);
    _subtitleHeight = labelHeight(subtitleFont(), true);
    // A title of 18 and a subtitle of 15 need 18 + 2 + 15 = 35, more than the tile's 30, so the
    // row is 8 + 35 + 8 = 51 high.
    _hostHeight = padY + std::max(tileSize, _titleHeight + textGap + _subtitleHeight) + padY;
    _headingHeight = headingHeight();
}

QSize HostRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    _measure();
    // The width is left at 0 because the texts are elided to the space there is. The height
    // includes the gap that rowRect removes again, so 51 is reported as 53.
    return {0, (isHeading(index) ? _headingHeight : _hostHeight) + rowGap};
}

void HostRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    // The pen, brush, font and render hint set below must not leak into the next row, so both ways
    // out of this method restore the painter.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = rowRect(option.rect);
    if (isHeading(index)) {
        const int lineHeight = std::max(headingTile, QFontMetrics(headingFont()).height());
        const QRect line(row.left() + padX, row.top() + headingTop, row.width() - 2 * padX, lineHeight);
        icons::paint(
            *painter,
            QRect(line.left(), line.top() + (lineHeight - headingTile) / 2, headingTile, headingTile),
            QStringLiteral("folder"), 14, Theme::muted());
        const QRect text = line.adjusted(headingTile + headingGap, 0, 0, 0);
        painter->setFont(headingFont());
        painter->setPen(Theme::onSurface());
        painter->drawText(
            text, Qt::AlignLeft | Qt::AlignVCenter,
            painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        painter->restore();
        return;
    }
    const bool hovered = option.state & QStyle::State_MouseOver;
    // The widget in the option may be null, so it is tested before its focus is asked for.
    const bool focused =
        (option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus();
    if (hovered || focused) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::hover());
        painter->drawRoundedRect(QRectF(row), 7, 7);
    }
    const QColor primary = Theme::primary();
    const QRect tile(row.left() + padX, row.top() + (row.height() - tileSize) / 2, tileSize, tileSize);
    QColor tint = primary;
    tint.setAlpha(31);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    painter->drawRoundedRect(QRectF(tile), 7, 7);
    icons::paint(*painter, tile, QStringLiteral("server"), 17, primary);

    const bool ai = index.data(HostListModel::aiRole).toBool();
    const int textLeft = tile.right() + 1 + gap;
    // In a row at x 8 and 284 wide the texts start at 58. They end at 282 without the mark, 224
    // wide, and at 254 with it, 196 wide.
    const int textRight = (ai ? aiMarkRect(row).left() - gap : row.right() + 1 - padX);
    // In a very narrow panel the right edge can fall left of the texts' start; the width then
    // stays 0.
    const int width = std::max(0, textRight - textLeft);
    const QFontMetrics titleMetrics(titleFont());
    const QFontMetrics subtitleMetrics(subtitleFont());
    _measure();
    const int textsHeight = _titleHeight + textGap + _subtitleHeight;
    // Centres the two lines as one block: in a row of 46 set by the tile, texts of 26 start 10
    // below the top. They never start less than padY below it.
    const int top = row.top() + std::max(padY, (row.height() - textsHeight) / 2);
    painter->setFont(titleFont());
    painter->setPen(Theme::onSurface());
    painter->drawText(QRect(textLeft, top, width, _titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(index.data().toString(), Qt::ElideRight, width));
    painter->setFont(subtitleFont());
    painter->setPen(Theme::muted());
    painter->drawText(QRect(textLeft, top + _titleHeight + textGap, width, _subtitleHeight),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      subtitleMetrics.elidedText(index.data(HostListModel::subtitleRole).toString(),
                                                 Qt::ElideRight, width));
    if (ai)
        icons::paint(*painter, aiMarkRect(row), QStringLiteral("sparkle"), 14, primary);
    painter->restore();
}

bool HostRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Headings and other help events go to the base class.
    if (!event || event->type() != QEvent::ToolTip || !index.isValid() || isHeading(index))
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QRect row = rowRect(option.rect);
    // The tooltip gives the whole name, which the row may have elided; over the mark it tells the
    // kind of AI access instead.
    QString tip = index.data().toString();
    if (index.data(HostListModel::aiRole).toBool() && aiMarkRect(row).contains(event->pos())) {
        tip = index.data(HostListModel::aiReadOnlyRole).toBool()
                  ? QStringLiteral("AI access enabled (read-only)")
                  : QStringLiteral("AI access enabled");
    }
    QToolTip::showText(event->globalPos(), tip, view);
    return true;
}

} // namespace brisklane
