/*
 * Paints a button that looks like a search field; it takes no text itself and only reports clicks
 * like any QAbstractButton. Nothing drawn is cached: each paint reads the theme, focus, hover and
 * enabled state afresh, so the other methods only have to request a repaint.
 */
#include "shell/search_pill.h"

#include "theme/icons.h"
#include "theme/theme.h"

#include <QPainter>

namespace brisklane {

SearchPill::SearchPill(QWidget* parent)
    : QAbstractButton(parent) {
    setObjectName(QStringLiteral("SearchPill"));
    setText(QStringLiteral("Search hosts and commands"));
    setAccessibleName(text());
    setMinimumWidth(160);
    setMaximumWidth(420);
    setFixedHeight(30);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // A repaint is enough after a theme change, as the colours and fonts are fetched in
    // paintEvent.
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void SearchPill::enterEvent(QEnterEvent* event) {
    // Hover has no state of its own; paintEvent asks underMouse(), so entering and leaving must
    // each trigger a repaint.
    update();
    QAbstractButton::enterEvent(event);
}

void SearchPill::leaveEvent(QEvent* event) {
    update();
    QAbstractButton::leaveEvent(event);
}

void SearchPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1 wide pen is centred on its path; the half-pixel inset keeps the whole outline inside the
    // widget and sharp.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(hasFocus() ? Theme::primary() : Theme::border(), 1));
    painter.setBrush(isEnabled() && underMouse() ? Theme::hover() : Theme::panel());
    painter.drawRoundedRect(box, 8, 8);

    icons::paint(painter, QRect(10, (height() - 16) / 2, 16, 16), QStringLiteral("search"), 16,
                 Theme::muted());

    const QFont keyFont = Theme::font(11);
    const QString keys = QStringLiteral("Ctrl Shift P");
    // Measured from the font, with 6 of padding on each side of the keys.
    const int keyWidth = QFontMetrics(keyFont).horizontalAdvance(keys) + 12;
    const QRectF cap(width() - 8 - keyWidth, (height() - 18) / 2.0, keyWidth, 18);
    painter.setPen(QPen(Theme::border(), 1));
    painter.setBrush(Theme::selected());
    painter.drawRoundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter.setFont(keyFont);
    painter.setPen(Theme::muted());
    painter.drawText(cap, Qt::AlignCenter, keys);

    const QFont textFont = Theme::font(13);
    painter.setFont(textFont);
    painter.setPen(isEnabled() ? Theme::muted() : Theme::faint());
    // The text starts at 34 (icon at 10, 16 wide, gap of 8) and ends 8 before the key cap. With a
    // width of 420 and a cap of 80, the cap starts at 332 and the text gets 290. The max keeps a
    // narrow widget from giving a negative width.
    const QRect textRect(34, 0, std::max(0, int(cap.left()) - 8 - 34), height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(textFont).elidedText(text(), Qt::ElideRight, textRect.width()));
}

} // namespace brisklane
