/*
 * Draws and handles the mouse for a single tab of the strip, and holds no link to what the tab
 * opens. Setters store new state and ask for a repaint, paintEvent builds the whole look from that
 * state, and mouse releases turn into signals that the owner must act on. Emitting a signal
 * changes nothing here: the tab looks selected only once setActive is called. closeButtonRect and
 * closeButtonVisible serve both painting and clicking, so the drawn button and its click area
 * agree.
 */
#include "shell/editor_tab.h"

#include "theme/icons.h"
#include "theme/theme.h"

#include <QMouseEvent>
#include <QPainter>

namespace brisklane {

namespace {

constexpr int closeSize = 18;
constexpr int padding = 12;

} // namespace

EditorTab::EditorTab(const QString& title, bool active, bool sftp, QWidget* parent)
    : QWidget(parent)
    , _title(title)
    , _active(active)
    , _sftp(sftp) {
    setObjectName(QStringLiteral("EditorTab"));
    setAccessibleName(title);
    // Without tracking, moves would arrive only while a mouse button is held, and the close button
    // could not highlight on hover.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    setMinimumWidth(minWidth);
    setMaximumWidth(maxWidth);
    // Painting uses this font while sizeHint measures with its own Theme::font(13), so both sizes
    // must change together.
    setFont(Theme::font(13));
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

QSize EditorTab::sizeHint() const {
    // Everything but the title takes 12 + 16 + 8 + 8 + 18 + 8 = 70, so a title 100 wide asks for
    // 170, one of 50 is raised to 140 and one of 200 is cut to 240.
    const int text = QFontMetrics(Theme::font(13)).horizontalAdvance(_title);
    return {std::clamp(padding + 16 + 8 + text + 8 + closeSize + 8, minWidth, maxWidth), 42};
}

void EditorTab::setTitle(const QString& title) {
    if (_title == title)
        return;
    _title = title;
    setAccessibleName(title);
    // The width hint depends on the title, so the layout has to ask for it again; a repaint alone
    // would keep the old width.
    updateGeometry();
    update();
}

void EditorTab::setActive(bool active) {
    if (_active == active)
        return;
    _active = active;
    update();
}

void EditorTab::setBroadcast(bool broadcast) {
    if (_broadcast == broadcast)
        return;
    _broadcast = broadcast;
    update();
}

void EditorTab::setSftp(bool sftp) {
    if (_sftp == sftp)
        return;
    _sftp = sftp;
    update();
}

QRect EditorTab::closeButtonRect() const {
    return {width() - 8 - closeSize, (height() - closeSize) / 2, closeSize, closeSize};
}

bool EditorTab::closeButtonVisible() const {
    return _active || underMouse();
}

void EditorTab::enterEvent(QEnterEvent* event) {
    update();
    QWidget::enterEvent(event);
}

void EditorTab::leaveEvent(QEvent* event) {
    // No more moves arrive once the pointer is outside, and an active tab goes on showing its
    // close button, which would otherwise stay highlighted.
    _closeHovered = false;
    update();
    QWidget::leaveEvent(event);
}

void EditorTab::mouseMoveEvent(QMouseEvent* event) {
    const bool over = closeButtonRect().contains(event->position().toPoint());
    if (over != _closeHovered) {
        _closeHovered = over;
        update();
    }
}

void EditorTab::mousePressEvent(QMouseEvent* event) {
    // QWidget's own handler ignores a press, which would pass it on to the parent; the tab keeps
    // it and acts on the release.
    event->accept();
}

void EditorTab::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // Dragging off the tab before letting go cancels the click.
    if (!rect().contains(at))
        return;
    if (event->button() == Qt::MiddleButton) {
        Q_EMIT closeRequested();
    } else if (event->button() == Qt::RightButton) {
        Q_EMIT contextMenuRequested(event->globalPosition().toPoint());
    } else if (event->button() == Qt::LeftButton) {
        // While the close button is hidden its area counts as part of the tab, so a click there
        // selects.
        if (closeButtonVisible() && closeButtonRect().contains(at))
            Q_EMIT closeRequested();
        else
            Q_EMIT selectRequested();
    }
}

void EditorTab::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_active)
        painter.fillRect(rect(), Theme::base());
    else if (underMouse())
        painter.fillRect(rect(), Theme::hover());
    if (_active)
        painter.fillRect(QRect(0, 0, width(), 2), Theme::primary());
    painter.fillRect(QRect(width() - 1, 0, 1, height()), Theme::border());

    // Broadcast wins over both the active tint and the folder or terminal icon.
    const QColor tint = _broadcast ? Theme::broadcast() : _active ? Theme::primary() : Theme::muted();
    const QString icon = _broadcast ? QStringLiteral("broadcast")
                         : _sftp    ? QStringLiteral("folder")
                                    : QStringLiteral("terminal");
    icons::paint(painter, QRect(padding, (height() - 16) / 2, 16, 16), icon, 15, tint);
    const int textLeft = padding + 16 + 8;
    // Room for the close button is kept even while it is hidden, so the title does not shift or
    // change its ellipsis on hover. In a tab 170 wide the title runs from 36 to 138.
    const int textRight = width() - 8 - closeSize - 6;
    painter.setFont(font());
    painter.setPen(_active ? Theme::onSurface() : Theme::muted());
    const QRect textRect(textLeft, 0, std::max(0, textRight - textLeft), height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(_title, Qt::ElideRight, textRect.width()));
    if (closeButtonVisible()) {
        const QRect close = closeButtonRect();
        if (_closeHovered) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::selected());
            painter.drawRoundedRect(QRectF(close), 4, 4);
        }
        icons::paint(painter, close, QStringLiteral("x"), 14,
                     _closeHovered ? Theme::onSurface() : Theme::muted());
    }
}

} // namespace brisklane
