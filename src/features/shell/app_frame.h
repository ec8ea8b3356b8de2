#pragma once

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QStackedWidget;

namespace brisklane {

class OverlayHost;
class TitleBar;

// The application's one top-level window, without a system frame: our own title bar on top and, below it, the
// content area whose current screen (start-up question, damaged-vault message, lock screen or home shell)
// sits in a stack. Dialogs open in the content area's overlay, never over the title bar. The edges resize the
// window while it is not maximised.
class AppFrame : public QWidget {
    Q_OBJECT

public:
    explicit AppFrame(QWidget* parent = nullptr);
    ~AppFrame() override;

    TitleBar& titleBar() const { return *_titleBar; }
    OverlayHost& overlay() const { return *_overlay; }
    QWidget* contentArea() const { return _content; }

    // Shows `screen` in the content area; the frame takes it and deletes the screen shown before.
    void setScreen(QWidget* screen);
    QWidget* screen() const;

    // Runs before the window goes away when the user closes it; the window stays until it completes. Without
    // a handler the window closes at once.
    void setCloseHandler(std::function<QCoro::Task<void>()> handler) { _closeHandler = std::move(handler); }
    // Asked first when the user closes the window: false keeps it open (and the close handler does not run).
    void setCloseGuard(std::function<QCoro::Task<bool>()> guard) { _closeGuard = std::move(guard); }

    static constexpr int resizeMargin = 5;

Q_SIGNALS:
    // The first frame of the window has been painted.
    void firstFramePainted();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> _runCloseHandler();
    Qt::Edges _edgesAt(QPoint globalPosition) const;

    TitleBar* _titleBar;
    QWidget* _content;
    QStackedWidget* _stack;
    OverlayHost* _overlay;
    std::function<QCoro::Task<void>()> _closeHandler;
    std::function<QCoro::Task<bool>()> _closeGuard;
    bool _closing = false;
    bool _closeAllowed = false;
    bool _painted = false;
    bool _cursorSet = false;
};

} // namespace brisklane
