/*
 * Builds the frameless main window from a title bar, a stack with the current screen and an
 * overlay on the content area, and handles edge resizing itself. The event filter sits on the
 * application because child widgets cover the edges and would receive the mouse events first.
 * Closing takes two passes: the first close event is ignored and starts a coroutine that asks the
 * guard and awaits the handler, and the second, which that coroutine queues, is accepted because
 * _closeAllowed is set.
 */
#include "shell/app_frame.h"

#include "shell/overlay_host.h"
#include "shell/title_bar.h"
#include "shell/user_task.h"
#include "theme/theme.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace brisklane {

AppFrame::AppFrame(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("AppFrame"));
    setWindowTitle(QStringLiteral("Brisklane"));
    setMinimumSize(720, 420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _titleBar = new TitleBar(this);
    column->addWidget(_titleBar);
    _content = new QWidget(this);
    _content->setObjectName(QStringLiteral("ContentArea"));
    auto* contentColumn = new QVBoxLayout(_content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    _stack = new QStackedWidget(_content);
    contentColumn->addWidget(_stack);
    column->addWidget(_content, 1);
    _overlay = new OverlayHost(_content);
    qApp->installEventFilter(this);
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

AppFrame::~AppFrame() {
    qApp->removeEventFilter(this);
}

void AppFrame::setScreen(QWidget* screen) {
    QWidget* before = _stack->currentWidget();
    _stack->addWidget(screen);
    _stack->setCurrentWidget(screen);
    // The new screen is current before the old one leaves, so the stack doesn't fall empty in
    // between. Passing the screen already shown changes nothing.
    if (before && before != screen) {
        _stack->removeWidget(before);
        // removeWidget() does not delete, and the delayed deletion lets a screen ask for its own
        // replacement from one of its signal handlers.
        before->deleteLater();
    }
}

QWidget* AppFrame::screen() const {
    return _stack->currentWidget();
}

void AppFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::base());
    if (!_painted) {
        _painted = true;
        // Reported once the paint has reached the window, not while it is still being drawn.
        QTimer::singleShot(0, this, &AppFrame::firstFramePainted);
    }
}

void AppFrame::closeEvent(QCloseEvent* event) {
    if (_closeAllowed || (!_closeHandler && !_closeGuard)) {
        event->accept();
        return;
    }
    event->ignore();
    // Further close events while the guard or the handler runs are ignored without starting a
    // second run. The flag is cleared only when the guard refuses, so the user can try again.
    if (!_closing) {
        _closing = true;
        startUserTask(_runCloseHandler(), QStringLiteral("Closing the window"), this);
    }
}

QCoro::Task<void> AppFrame::_runCloseHandler() {
    // The frame may be destroyed during either wait, so this pointer is tested after each one
    // before a member is touched.
    QPointer<AppFrame> self(this);
    if (_closeGuard) {
        bool go = true;
        try {
            go = co_await _closeGuard();
        } catch (...) {
            // a guard that fails does not keep the window
        }
        if (!self)
            co_return;
        if (!go) {
            _closing = false;
            co_return;
        }
    }
    try {
        if (_closeHandler)
            co_await _closeHandler();
    } catch (...) {
        // The handler reports its own failures; the window closes regardless.
    }
    if (!self)
        co_return;
    _closeAllowed = true;
    // A handler that finished at once is still inside the close event, where a second close is ignored.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

Qt::Edges AppFrame::_edgesAt(QPoint globalPosition) const {
    if (isMaximized() || isFullScreen())
        return {};
    const QPoint p = mapFromGlobal(globalPosition);
    if (!rect().contains(p))
        return {};
    Qt::Edges edges;
    // With a width of 720 and a margin of 5, x from 0 to 4 is the left edge and 715 to 719 the
    // right. Near a corner two flags are set, which gives the diagonal cursors and a resize in
    // both directions.
    if (p.x() < resizeMargin)
        edges |= Qt::LeftEdge;
    if (p.x() >= width() - resizeMargin)
        edges |= Qt::RightEdge;
    if (p.y() < resizeMargin)
        edges |= Qt::TopEdge;
    if (p.y() >= height() - resizeMargin)
        edges |= Qt::BottomEdge;
    return edges;
}

bool AppFrame::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // The filter sees the events of the whole application. The type tests make the two casts below
    // valid; other windows, and the time while a popup is open, are left out.
    if ((type == QEvent::MouseMove || type == QEvent::MouseButtonPress) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this && !QApplication::activePopupWidget()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        const Qt::Edges edges = _edgesAt(mouse->globalPosition().toPoint());
        if (type == QEvent::MouseMove && !(mouse->buttons() & Qt::LeftButton)) {
            Qt::CursorShape shape = Qt::ArrowCursor;
            if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge))
                shape = Qt::SizeFDiagCursor;
            else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge))
                shape = Qt::SizeBDiagCursor;
            else if (edges & (Qt::LeftEdge | Qt::RightEdge))
                shape = Qt::SizeHorCursor;
            else if (edges & (Qt::TopEdge | Qt::BottomEdge))
                shape = Qt::SizeVerCursor;
            if (edges) {
                setCursor(shape);
                _cursorSet = true;
            } else if (_cursorSet) {
                // Done once on leaving an edge, and only after the cursor was set here.
                unsetCursor();
                _cursorSet = false;
            }
        }
        if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && edges &&
            windowHandle()) {
            // Returning true keeps the press from the widget under the edge. If the platform can't
            // start the resize, the press goes on as usual.
            if (windowHandle()->startSystemResize(edges))
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace brisklane
