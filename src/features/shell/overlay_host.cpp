/*
 * Shows modal cards over a scrim, and short notices, within one area widget. Opening a card adopts
 * it, shows the host and moves the keyboard focus in; when the card ends, its finished signal
 * makes the host drop it and give the focus to the next card, or back to the widget that had it
 * before. The notice is a child of the area, not of the host, so it can show while the host is
 * hidden. One layout pass places both cards and notice, so a change of text, buttons or size has
 * to run it.
 */
#include "shell/overlay_host.h"

#include "theme/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

namespace brisklane {

namespace {

constexpr int noticeBottom = 40; // clears the status bar
constexpr int noticeMaxWidth = 560;

} // namespace

OverlayCard::OverlayCard(QWidget* parent)
    : QFrame(parent) {
    setObjectName(QStringLiteral("OverlayCard"));
    setAttribute(Qt::WA_StyledBackground);
    // The card itself must be able to hold the focus: it gets it when no initial widget is set,
    // and Escape would not reach it otherwise.
    setFocusPolicy(Qt::StrongFocus);
}

OverlayCard::~OverlayCard() {
    // An awaiting caller must always get an answer, also when the window goes away first.
    if (!_finished) {
        // Set before the signal, so top() already skips this card while listeners run. The result
        // stays empty, which reads as no answer.
        _finished = true;
        Q_EMIT finished();
    }
}

// Only the first call counts, so a second click or a late Escape cannot change the answer. The
// result is stored before the signal because listeners read it from the card, and deletion waits
// for the event loop because the call may come from a handler of the card or of one of its
// children.
void OverlayCard::finish(std::optional<QString> result) {
    if (_finished)
        return;
    _finished = true;
    _result = std::move(result);
    hide();
    Q_EMIT finished();
    deleteLater();
}

void OverlayCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Walks Qt's focus ring once, from the card back to itself, and keeps the card's own visible,
// enabled widgets that accept Tab. Doing this here instead of in the base class keeps the focus
// from leaving for the window behind the scrim.
bool OverlayCard::focusNextPrevChild(bool next) {
    QList<QWidget*> chain;
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            chain.append(w);
    }
    if (chain.isEmpty())
        return false;
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    const qsizetype count = chain.size();
    // Adding count - 1 steps back without going negative: with three widgets, Shift+Tab on the
    // first gives (0 + 2) % 3 = 2, the last. When the focus is on none of them, for example on the
    // card itself, either direction starts at the first.
    const qsizetype target = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
    chain[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

OverlayHost::OverlayHost(QWidget* area)
    : QWidget(area) {
    setObjectName(QStringLiteral("OverlayHost"));
    hide();
    area->installEventFilter(this);

    _notice = new QFrame(area);
    _notice->setObjectName(QStringLiteral("Notice"));
    // A plain notice lets clicks through to what it covers; showActionNotice turns this off so
    // that its buttons work.
    _notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(_notice);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(6);
    _noticeLabel = new QLabel(_notice);
    _noticeLabel->setObjectName(QStringLiteral("NoticeText"));
    _noticeLabel->setFont(Theme::font(13));
    _noticeLabel->setWordWrap(true);
    _noticeLabel->setTextFormat(Qt::PlainText);
    row->addWidget(_noticeLabel);
    _noticeAction = new QPushButton(_notice);
    _noticeAction->setObjectName(QStringLiteral("NoticeAction"));
    _noticeAction->setProperty("variant", QStringLiteral("text"));
    _noticeAction->setCursor(Qt::PointingHandCursor);
    _noticeAction->hide();
    row->addWidget(_noticeAction);
    _noticeClose = new QPushButton(QStringLiteral("\u00D7"), _notice);
    _noticeClose->setObjectName(QStringLiteral("NoticeClose"));
    _noticeClose->setProperty("variant", QStringLiteral("text"));
    _noticeClose->setAccessibleName(QStringLiteral("Dismiss"));
    _noticeClose->setToolTip(QStringLiteral("Dismiss"));
    _noticeClose->setCursor(Qt::PointingHandCursor);
    _noticeClose->setFixedWidth(36);
    _noticeClose->hide();
    row->addWidget(_noticeClose);
    connect(_noticeAction, &QPushButton::clicked, this, [this] {
        // The callback is taken out and the notice hidden before the action runs, so an action
        // that shows a notice of its own does not have it hidden or its callback cleared
        // afterwards.
        std::function<void()> action = std::exchange(_noticeCallback, nullptr);
        _notice->hide();
        if (action)
            action();
    });
    connect(_noticeClose, &QPushButton::clicked, this, [this] {
        _noticeCallback = nullptr;
        _notice->hide();
    });
    _notice->hide();
    _noticeTimer = new QTimer(this);
    _noticeTimer->setSingleShot(true);
    connect(_noticeTimer, &QTimer::timeout, _notice, &QWidget::hide);
    _layout();
}

OverlayHost::~OverlayHost() {
    // Cards still open are destroyed after this body, as children, and say so: by then the host's own members
    // are gone, so it must not hear them.
    for (const QPointer<OverlayCard>& card : _cards) {
        if (card)
            disconnect(card, nullptr, this, nullptr);
    }
}

// The newest card that is still alive and unfinished. Finished cards are passed over because they
// can still be in the list while their signal is being delivered.
OverlayCard* OverlayHost::top() const {
    for (auto it = _cards.rbegin(); it != _cards.rend(); ++it) {
        if (*it && !(*it)->isFinished())
            return it->data();
    }
    return nullptr;
}

void OverlayHost::open(OverlayCard* card) {
    // Remembered only for the first card of a stack, so that closing the last one returns to the
    // page and not to a widget of another card.
    if (!top())
        _focusBefore = QApplication::focusWidget();
    card->setParent(this);
    _cards.emplace_back(card);
    card->installEventFilter(this);
    connect(card, &OverlayCard::finished, this, [this, card] { _closed(card); });
    show();
    raise();
    // Raising the host has just covered the notice with the scrim, so it is lifted again.
    _notice->raise();
    _layout();
    card->show();
    card->raise();
    QWidget* focus = card->initialFocus() ? card->initialFocus() : card;
    focus->setFocus(Qt::PopupFocusReason);
}

void OverlayHost::_closed(OverlayCard* card) {
    std::erase_if(_cards, [card](const QPointer<OverlayCard>& c) { return !c || c == card; });
    // With another card left, the focus goes to that card and not to its initial widget; the next
    // Tab then enters its first field.
    if (OverlayCard* next = top()) {
        next->setFocus(Qt::PopupFocusReason);
        return;
    }
    hide();
    if (_focusBefore)
        _focusBefore->setFocus(Qt::PopupFocusReason);
}

void OverlayHost::showNotice(const QString& text, bool error) {
    // Undoes whatever an earlier action notice left behind: its callback, its buttons and its hold
    // on the mouse.
    _noticeCallback = nullptr;
    _noticeAction->hide();
    _noticeClose->hide();
    _notice->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    _noticeLabel->setText(text);
    _notice->setProperty("error", error);
    // A style sheet rule that depends on a property is not evaluated again when the property
    // changes, so the style is reapplied by hand.
    _notice->style()->unpolish(_notice);
    _notice->style()->polish(_notice);
    _notice->show();
    _notice->raise();
    _layout();
    _noticeTimer->start(_noticeDuration);
}

void OverlayHost::showActionNotice(const QString& text, const QString& actionLabel,
                                   std::function<void()> action) {
    showNotice(text);
    // showNotice has just started the timer, which would hide the notice before the user had
    // chosen.
    _noticeTimer->stop();
    _noticeCallback = std::move(action);
    _noticeAction->setText(actionLabel);
    _noticeAction->show();
    _noticeClose->show();
    _notice->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    _layout();
}

QString OverlayHost::noticeText() const {
    return _noticeLabel->text();
}

bool OverlayHost::noticeVisible() const {
    return _notice->isVisible();
}

void OverlayHost::_layout() {
    QWidget* area = parentWidget();
    setGeometry(area->rect());
    for (const QPointer<OverlayCard>& card : _cards) {
        if (!card)
            continue;
        QSize size = card->preferredSize().expandedTo(card->minimumSizeHint());
        // Keeps at least 16 free on every side, even if the card then gets less than its minimum
        // size hint.
        size = size.boundedTo(area->size() - QSize(32, 32));
        // The alignment splits the free height: a card 200 high in a host of 600 has its top at 0
        // for -1, at 200 for 0 and at 400 for 1.
        const int top = qRound((height() - size.height()) * (1 + card->verticalAlignment()) / 2);
        card->setGeometry(QRect(QPoint((width() - size.width()) / 2, top), size));
    }
    // One line when it fits, wrapped at the widest width otherwise.
    const int maxWidth = std::max(120, std::min(noticeMaxWidth, area->width() - 48));
    const int textWidth = _noticeLabel->fontMetrics().horizontalAdvance(_noticeLabel->text()) + 2;
    int buttons = 0;
    for (QPushButton* b : {_noticeAction, _noticeClose}) {
        // isHidden tells whether the button itself was hidden; isVisible would also be false
        // whenever the notice is not on screen.
        if (!b->isHidden())
            buttons += b->sizeHint().width() + 6;
    }
    // 32 is the row's left and right margins, and the 20 below its top and bottom ones. A text 200
    // wide without buttons gives 202 + 32 = 234, so it stays on one line.
    const int width = std::min(maxWidth, textWidth + 32 + buttons);
    _noticeLabel->setFixedWidth(width - 32 - buttons);
    const int height = std::max(_noticeLabel->heightForWidth(width - 32 - buttons) + 20,
                                buttons ? _noticeAction->sizeHint().height() + 20 : 0);
    _notice->setGeometry((area->width() - width) / 2, area->height() - height - noticeBottom, width, height);
}

bool OverlayHost::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _layout();
    // A card's layout asks for this when its contents change size, so an open card grows or
    // shrinks in place. The event is only observed and still reaches the card.
    if (event->type() == QEvent::LayoutRequest &&
        std::any_of(_cards.begin(), _cards.end(),
                    [watched](const QPointer<OverlayCard>& c) { return c.data() == watched; }))
        _layout();
    return QWidget::eventFilter(watched, event);
}

void OverlayHost::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, Theme::instance().current().isDark() ? 140 : 90));
}

void OverlayHost::mousePressEvent(QMouseEvent* event) {
    // Presses that a card ignores climb to the host as well, so the position is checked to keep a
    // click on the card's empty parts from dismissing it.
    if (OverlayCard* card = top(); card && !card->geometry().contains(event->position().toPoint()))
        card->dismiss();
}

} // namespace brisklane
