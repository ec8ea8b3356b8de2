/*
 * Draws the window's minimise, maximise or restore, and close buttons and carries out their
 * clicks. WinButton paints one button from its glyph and mouse state. WindowButtons lays out three
 * of them and acts on whichever window it sits in. It filters that window's events from the first
 * show on, and _sync copies the window's maximised state into both the middle button and the flag
 * its click reads.
 */
#include "shell/window_buttons.h"

#include "theme/app_theme.h"
#include "theme/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace brisklane {

WinButton::WinButton(Glyph glyph, QWidget* parent)
    : QAbstractButton(parent)
    , _glyph(glyph) {
    setFixedSize(46, 44);
    // Without this, clicking a window button could take the keyboard focus away from the widget
    // being worked in.
    setFocusPolicy(Qt::NoFocus);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void WinButton::setGlyph(Glyph glyph) {
    if (_glyph == glyph)
        return;
    _glyph = glyph;
    update();
}

void WinButton::enterEvent(QEnterEvent* event) {
    update();
    QAbstractButton::enterEvent(event);
}

void WinButton::leaveEvent(QEvent* event) {
    update();
    QAbstractButton::leaveEvent(event);
}

void WinButton::paintGlyph(QPainter& painter, QPointF o, Glyph glyph, const QColor& color) {
    // Saved and restored around the drawing, so the caller's pen, brush and render hints come back
    // unchanged.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Lines on half pixels stay crisp at 1x.
    o += QPointF(0.5, 0.5);
    painter.setPen(QPen(color, 1.0));
    painter.setBrush(Qt::NoBrush);
    switch (glyph) {
    case Glyph::minimize:
        painter.drawLine(o + QPointF(0, 5), o + QPointF(10, 5));
        break;
    case Glyph::maximize:
        // One less on each side makes room for the pen: with the box at 0, the outline runs from
        // 0.5 to 9.5 and its 1-wide stroke covers 0 to 10.
        painter.drawRoundedRect(QRectF(o, QSizeF(10, 10)).adjusted(0, 0, -1, -1), 1.5, 1.5);
        break;
    case Glyph::restore: {
        // The front window spans 0 to 7 across and 2 to 9 down. The path for the back one starts
        // on the front's top edge at (2, 2), goes round the upper right and ends on its right edge
        // at (7, 7). It stays open, so the covered part is not drawn.
        painter.drawRoundedRect(QRectF(o + QPointF(0, 2), o + QPointF(8, 10)).adjusted(0, 0, -1, -1), 1.5,
                                1.5);
        QPainterPath back;
        back.moveTo(o + QPointF(2, 2));
        back.lineTo(o + QPointF(2, 1));
        back.quadTo(o + QPointF(2, 0), o + QPointF(3, 0));
        back.lineTo(o + QPointF(8, 0));
        back.quadTo(o + QPointF(9, 0), o + QPointF(9, 1));
        back.lineTo(o + QPointF(9, 6));
        back.quadTo(o + QPointF(9, 7), o + QPointF(8, 7));
        back.lineTo(o + QPointF(7, 7));
        painter.drawPath(back);
        break;
    }
    case Glyph::close:
        painter.drawLine(o, o + QPointF(9, 9));
        painter.drawLine(o + QPointF(9, 0), o + QPointF(0, 9));
        break;
    }
    painter.restore();
}

void WinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool isClose = _glyph == Glyph::close;
    const bool hovered = underMouse();
    QColor background = Qt::transparent;
    // Pressed is tested before hovered, because the mouse is usually over the button while it is
    // held down.
    if (isDown())
        background = isClose ? Theme::color(AppTheme::closePressed) : Theme::selected();
    else if (hovered)
        background = isClose ? Theme::color(AppTheme::closeHover) : Theme::hover();
    painter.fillRect(rect(), background);
    const QColor glyphColor = isClose && (hovered || isDown()) ? QColor(Qt::white) : Theme::onSurface();
    // Integer division keeps the glyph's origin on whole pixels, as the half-pixel shift in
    // paintGlyph needs: 46 x 44 gives (18, 17).
    paintGlyph(painter, QPointF((width() - 10) / 2, (height() - 10) / 2), _glyph, glyphColor);
}

WindowButtons::WindowButtons(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("WindowButtons"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _minimize = new WinButton(WinButton::Glyph::minimize, this);
    _minimize->setObjectName(QStringLiteral("MinimizeButton"));
    _minimize->setAccessibleName(QStringLiteral("Minimize"));
    _maximize = new WinButton(WinButton::Glyph::maximize, this);
    _maximize->setObjectName(QStringLiteral("MaximizeButton"));
    _maximize->setAccessibleName(QStringLiteral("Maximize"));
    _close = new WinButton(WinButton::Glyph::close, this);
    _close->setObjectName(QStringLiteral("CloseButton"));
    _close->setAccessibleName(QStringLiteral("Close"));
    row->addWidget(_minimize);
    row->addWidget(_maximize);
    row->addWidget(_close);
    // The window is looked up at the click, so the row may be built before it is placed in its
    // final window.
    connect(_minimize, &QAbstractButton::clicked, this, [this] { window()->showMinimized(); });
    connect(_maximize, &QAbstractButton::clicked, this, [this] {
        if (_maximized)
            window()->showNormal();
        else
            window()->showMaximized();
    });
    connect(_close, &QAbstractButton::clicked, this, [this] { window()->close(); });
}

// The final top-level window may not be known in the constructor, so the filter is installed on
// show, and moved if the row now sits in another window. The _sync at the end picks up state
// changes from before the filter was there.
void WindowButtons::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_watched != window()) {
        if (_watched)
            _watched->removeEventFilter(this);
        _watched = window();
        _watched->installEventFilter(this);
    }
    _sync();
}

bool WindowButtons::eventFilter(QObject* watched, QEvent* event) {
    // This event arrives after the state has changed, so _sync already reads the new value.
    if (watched == _watched && event->type() == QEvent::WindowStateChange)
        _sync();
    return QWidget::eventFilter(watched, event);
}

// Glyph, accessible name and _maximized change together, so the middle button does what it shows.
void WindowButtons::_sync() {
    _maximized = window()->isMaximized();
    _maximize->setGlyph(_maximized ? WinButton::Glyph::restore : WinButton::Glyph::maximize);
    _maximize->setAccessibleName(_maximized ? QStringLiteral("Restore") : QStringLiteral("Maximize"));
}

} // namespace brisklane
