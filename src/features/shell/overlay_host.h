#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;

namespace brisklane {

// A dialog shown by OverlayHost: a panel-coloured card with a border and rounded corners. It ends once, with
// a text result or none (cancelled, dismissed, or destroyed before an answer), emits `finished` and deletes
// itself later. The result is kept here, in the base, so that it is still readable when the card is being
// destroyed.
class OverlayCard : public QFrame {
    Q_OBJECT

public:
    explicit OverlayCard(QWidget* parent = nullptr);
    ~OverlayCard() override;

    void finish(std::optional<QString> result);
    // What a click outside the card or Escape does: end with none.
    virtual void dismiss() { finish(std::nullopt); }

    bool isFinished() const { return _finished; }
    const std::optional<QString>& result() const { return _result; }

    // The widget that gets the keyboard focus when the card opens.
    void setInitialFocus(QWidget* widget) { _initialFocus = widget; }
    QWidget* initialFocus() const { return _initialFocus; }

    // The size the card asks for before the window limits it (its size hint when not set).
    void setPreferredSize(QSize size) { _preferredSize = size; }
    QSize preferredSize() const { return _preferredSize.isValid() ? _preferredSize : sizeHint(); }

    // Where the card sits in the free height, from -1 (top) to 1 (bottom); 0, the middle, by default.
    void setVerticalAlignment(qreal alignment) { _verticalAlignment = alignment; }
    qreal verticalAlignment() const { return _verticalAlignment; }

Q_SIGNALS:
    void finished();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab cycle through the card's own widgets only.
    bool focusNextPrevChild(bool next) override;

private:
    std::optional<QString> _result;
    bool _finished = false;
    QPointer<QWidget> _initialFocus;
    QSize _preferredSize;
    qreal _verticalAlignment = 0;
};

// The in-window place for modal dialogs and notices, owned by the app frame. Dialogs cover the content area
// (never the title bar) with a scrim and show their card in the middle; the newest card takes the input, and
// a click on the scrim dismisses it. Notices appear at the bottom of the content area for four seconds.
class OverlayHost : public QWidget {
    Q_OBJECT

public:
    // Covers `area` and follows its size; `area` owns the host.
    explicit OverlayHost(QWidget* area);
    ~OverlayHost() override;

    // Shows the card on top of any other; the host takes ownership.
    void open(OverlayCard* card);
    OverlayCard* top() const;
    int openCount() const { return int(_cards.size()); }

    // A one-line message at the bottom for `noticeDuration`, replacing the one shown.
    void showNotice(const QString& text, bool error = false);
    // A notice with one action (e.g. "Open file") and a close button. It stays until one of them is pressed
    // or another notice takes its place; the action runs once and closes the notice.
    void showActionNotice(const QString& text, const QString& actionLabel, std::function<void()> action);
    QString noticeText() const;
    bool noticeVisible() const;
    void setNoticeDuration(std::chrono::milliseconds duration) { _noticeDuration = duration; }

    static constexpr std::chrono::milliseconds defaultNoticeDuration{4000};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void _closed(OverlayCard* card);
    void _layout();

    std::vector<QPointer<OverlayCard>> _cards;
    QPointer<QWidget> _focusBefore;
    QFrame* _notice = nullptr;
    QLabel* _noticeLabel = nullptr;
    QPushButton* _noticeAction = nullptr;
    QPushButton* _noticeClose = nullptr;
    std::function<void()> _noticeCallback;
    QTimer* _noticeTimer = nullptr;
    std::chrono::milliseconds _noticeDuration = defaultNoticeDuration;
};

} // namespace brisklane
