/*
 * Draws a transfer queue as painted rows under a header with totals, and turns clicks back into
 * calls on the queue. The list view keeps no copy of the items: painting, hit testing and the size
 * hint read the queue afresh, and share actionsFor() and actionRect() so that a button is hit
 * where it was drawn. A click leaves the list as a signal with the item's id, which the panel maps
 * to a queue method. The queue's signals lead back to _refresh(), at once or through a timer. Both
 * classes hold the queue by reference, so it has to outlive them.
 */
#include "sftp/transfer_panel.h"

#include "sftp/sftp_format.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace brisklane {

namespace {

using State = TransferQueue::State;
using Action = TransferListView::Action;

constexpr int padding = 12;
// Each row reserves two of these squares at its right end, whether or not it has two actions.
constexpr int actionBox = 24;
// Rows shown before the list starts to scroll: with a rowHeight of 40 the scroll area grows to 160
// pixels at most.
constexpr int visibleRows = 4;

QString iconOf(Action action) {
    switch (action) {
    case Action::pause:
        return QStringLiteral("pause");
    case Action::resume:
        return QStringLiteral("play");
    case Action::retry:
        return QStringLiteral("refresh");
    case Action::cancel:
        return QStringLiteral("x");
    }
    // Reached only by a value outside the enumeration, since each enumerator returns above.
    return {};
}

QPushButton* textButton(const QString& text, const QString& name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setProperty("variant", QStringLiteral("text"));
    button->setStyleSheet(QStringLiteral("min-height: 20px; padding: 0 8px; font-size: 11px;"));
    return button;
}

} // namespace

TransferListView::TransferListView(TransferQueue& queue, QWidget* parent)
    : QWidget(parent)
    , _queue(queue) {
    setObjectName(QStringLiteral("TransferList"));
    setAccessibleName(QStringLiteral("Transfers"));
    // The colours are read from Theme while painting, so a repaint is all a theme change needs.
    connect(&Theme::instance(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

// A state may have two actions at most. Painting and hit testing start at slot 2 minus the count,
// so a third action would land in slot -1, on top of the text.
QList<Action> TransferListView::actionsFor(State state) {
    switch (state) {
    case State::queued:
    case State::running:
        return {Action::pause, Action::cancel};
    case State::paused:
        return {Action::resume, Action::cancel};
    case State::failed:
    case State::cancelled:
        return {Action::retry};
    case State::done:
        return {};
    }
    return {};
}

// Slots are numbered 0 and 1 from the left, and the last one reaches 4 pixels into the right
// padding. At a width of 400, right is 392, so slot 0 starts at x 344 and slot 1 at 368; in row 1
// both start at y 48 (40 plus half of the 16 pixels left over).
QRect TransferListView::actionRect(int row, int index) const {
    const int right = width() - padding + 4;
    return QRect(right - (2 - index) * actionBox, row * rowHeight + (rowHeight - actionBox) / 2, actionBox,
                 actionBox);
}

QString TransferListView::detailFor(const TransferQueue::Item& item) {
    const auto percent = [&item] {
        // The test keeps a zero or negative size out of the division; such items show no
        // percentage. The value is rounded, so 996 of 1000 bytes already reads "100%" while the
        // item is still running.
        return item.size > 0 ? QString::number(std::llround(double(item.done) * 100 / double(item.size))) +
                                   QStringLiteral("% · ")
                             : QString();
    };
    // With a negative size there is no total to show, only the bytes moved so far.
    const QString bytes =
        item.size >= 0 ? sftpformat::size(item.done) + QStringLiteral(" of ") + sftpformat::size(item.size)
                       : sftpformat::size(item.done);
    QString text;
    switch (item.state) {
    case State::queued:
        text = QStringLiteral("Waiting");
        break;
    case State::running:
        text = percent() + bytes;
        // Without a speed both the rate and the time left are dropped.
        if (item.speed > 0) {
            text += QStringLiteral(" · ") + sftpformat::size(qint64(item.speed)) + QStringLiteral("/s");
            // The estimate may be absent, and with a negative size the difference passed in is no
            // real remainder, hence both tests.
            if (const auto left = TransferQueue::secondsFor(item.size - item.done, item.speed);
                left && item.size >= 0)
                text += QStringLiteral(" · ") + sftpformat::duration(*left) + QStringLiteral(" left");
        }
        break;
    case State::paused:
        text = QStringLiteral("Paused · ") + percent() + bytes;
        break;
    case State::done:
        // The larger number wins, so an item with size -1 and 500 bytes moved reports 500 bytes.
        text = QStringLiteral("Done · ") + sftpformat::size(std::max<qint64>(item.size, item.done));
        break;
    case State::failed:
        text = QStringLiteral("Failed: ") + item.error;
        break;
    case State::cancelled:
        text = QStringLiteral("Cancelled · ") + bytes;
        break;
    }
    // The note follows the text of whatever state the item is in, a failure's error included.
    if (!item.note.isEmpty())
        text += QStringLiteral(" · ") + item.note;
    return text;
}

QSize TransferListView::sizeHint() const {
    return QSize(400, int(_queue.items().size()) * rowHeight);
}

void TransferListView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect dirty = event->rect();
    const QList<TransferQueue::Item>& items = _queue.items();
    // Only rows that touch the dirty rectangle are painted: one from y 50 to 130 gives rows 1 to
    // 3. For an empty queue last is -1 and the loop does not run.
    const int first = std::max(0, dirty.top() / rowHeight);
    const int last = std::min(int(items.size()) - 1, dirty.bottom() / rowHeight);
    const QFont nameFont = Theme::font(12);
    const QFont detailFont = Theme::font(11);
    for (int row = first; row <= last; ++row) {
        const TransferQueue::Item& item = items[row];
        const int top = row * rowHeight;
        const QList<Action> actions = actionsFor(item.state);
        // Room for two buttons is taken off even when the row shows fewer, so names and bars end
        // at the same x in each row.
        const int textRight = width() - padding - 2 * actionBox - 4;
        const QRect icon(padding, top + 4, 16, 16);
        icons::paint(painter, icon,
                     item.direction == TransferQueue::Direction::upload ? QStringLiteral("upload")
                                                                        : QStringLiteral("download"),
                     14, item.state == State::failed ? Theme::error() : Theme::muted());
        const int left = padding + 16 + 8;
        painter.setFont(nameFont);
        painter.setPen(Theme::onSurface());
        const QRect nameRect(left, top + 3, std::max(0, textRight - left), 18);
        // Eliding in the middle keeps the end of a long name readable, where the file extension
        // is.
        painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(nameFont).elidedText(item.name, Qt::ElideMiddle, nameRect.width()));

        // The bar: the track in the border colour, the part done in the primary colour (the error colour for
        // a failed item, muted while it does not move).
        const QRectF track(left, top + 23, std::max(0, textRight - left), 3);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::border());
        painter.drawRoundedRect(track, 1.5, 1.5);
        // A finished item gets a full bar whatever its counts say, which also covers empty files.
        // The clamp keeps the bar inside its track if more bytes were moved than the size
        // announced: 1200 of 1000 draws as 1.0.
        const double fraction = item.state == State::done ? 1.0
                                : item.size > 0 ? std::clamp(double(item.done) / double(item.size), 0.0, 1.0)
                                                : 0.0;
        if (fraction > 0) {
            painter.setBrush(item.state == State::failed                                 ? Theme::error()
                             : item.state == State::running || item.state == State::done ? Theme::primary()
                                                                                         : Theme::muted());
            painter.drawRoundedRect(
                QRectF(track.left(), track.top(), track.width() * fraction, track.height()), 1.5, 1.5);
        }
        painter.setFont(detailFont);
        painter.setPen(item.state == State::failed ? Theme::error() : Theme::muted());
        const QRect detailRect(left, top + 26, std::max(0, textRight - left), 14);
        painter.drawText(
            detailRect, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(detailFont).elidedText(detailFor(item), Qt::ElideRight, detailRect.width()));

        // Aligns the buttons to the right: a single action goes into slot 1, and slot 0 stays
        // empty. mousePressEvent() has to use the same offset.
        const int offset = 2 - int(actions.size());
        for (int i = 0; i < actions.size(); ++i)
            icons::paint(painter, actionRect(row, offset + i), iconOf(actions[i]), 14, Theme::muted());
    }
}

void TransferListView::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const int row = at.y() / rowHeight;
    const QList<TransferQueue::Item>& items = _queue.items();
    // A press below the last row gives an index past the end, and an empty queue rejects row 0
    // here too.
    if (event->button() != Qt::LeftButton || row < 0 || row >= items.size())
        return;
    const QList<Action> actions = actionsFor(items[row].state);
    const int offset = 2 - int(actions.size());
    for (int i = 0; i < actions.size(); ++i) {
        if (actionRect(row, offset + i).contains(at)) {
            // The id goes out instead of the row, because rows can shift. The receiver may change
            // the queue that items refers to, so nothing is read from it after the signal.
            Q_EMIT actionRequested(items[row].id, actions[i]);
            return;
        }
    }
}

TransferPanel::TransferPanel(TransferQueue& queue, QWidget* parent)
    : QWidget(parent)
    , _queue(queue) {
    setObjectName(QStringLiteral("TransferPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 1, 0, 0); // the top line
    column->setSpacing(0);
    auto* header = new QHBoxLayout();
    header->setContentsMargins(10, 2, 6, 2);
    header->setSpacing(2);
    auto* title = new QLabel(QStringLiteral("Transfers"), this);
    title->setFont(Theme::font(11, QFont::DemiBold));
    _summary = new QLabel(this);
    _summary->setObjectName(QStringLiteral("TransferSummary"));
    _summary->setTextFormat(Qt::PlainText);
    _summary->setFont(Theme::font(11));
    _summary->setProperty("tone", QStringLiteral("muted"));
    // Ignoring the label's own width keeps a long summary from widening the panel; the label gets
    // what the title and the buttons leave over.
    _summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _retryFailed = textButton(QStringLiteral("Retry failed"), QStringLiteral("RetryFailedButton"), this);
    _clear = textButton(QStringLiteral("Clear finished"), QStringLiteral("ClearFinishedButton"), this);
    _cancelAll = textButton(QStringLiteral("Cancel all"), QStringLiteral("CancelAllButton"), this);
    header->addWidget(title);
    header->addSpacing(8);
    header->addWidget(_summary, 1);
    header->addWidget(_retryFailed);
    header->addWidget(_clear);
    header->addWidget(_cancelAll);
    column->addLayout(header);

    _scroll = new QScrollArea(this);
    // The list follows the width of the scroll area, but not below the minimum height that
    // _refresh() sets; that difference is what makes it scroll.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent, as setWidget() hands its ownership to the scroll area.
    _list = new TransferListView(queue);
    _scroll->setWidget(_list);
    column->addWidget(_scroll);

    connect(_retryFailed, &QPushButton::clicked, &_queue, &TransferQueue::retryFailed);
    connect(_clear, &QPushButton::clicked, &_queue, &TransferQueue::clearFinished);
    connect(_cancelAll, &QPushButton::clicked, &_queue, &TransferQueue::cancelAll);
    connect(_list, &TransferListView::actionRequested, this, [this](int id, Action action) {
        switch (action) {
        case Action::pause:
            _queue.pause(id);
            break;
        case Action::resume:
            _queue.resume(id);
            break;
        case Action::retry:
            _queue.retry(id);
            break;
        case Action::cancel:
            _queue.cancel(id);
            break;
        }
    });
    connect(&_queue, &TransferQueue::itemsChanged, this, &TransferPanel::_refresh);
    connect(&_queue, &TransferQueue::itemChanged, this, &TransferPanel::_later);
    // Progress arrives per acknowledged piece; the panel shows it at most ten times a second.
    _repaint.setSingleShot(true);
    _repaint.setInterval(100);
    connect(&_repaint, &QTimer::timeout, this, &TransferPanel::_refresh);
    // The queue may already hold items, and the visibility and heights are set nowhere else.
    _refresh();
}

QString TransferPanel::summary(const TransferQueue::Totals& totals) {
    QString text = QString::number(totals.finished) + QStringLiteral(" of ") + QString::number(totals.count) +
                   QStringLiteral(" done");
    if (totals.failed > 0)
        text += QStringLiteral(" · ") + QString::number(totals.failed) + QStringLiteral(" failed");
    text += QStringLiteral(" · ") + sftpformat::size(totals.done) + QStringLiteral(" of ") +
            sftpformat::size(totals.bytes);
    // The time left is nested here so that it can't appear without a speed.
    if (totals.active > 0 && totals.speed > 0) {
        text += QStringLiteral(" · ") + sftpformat::size(qint64(totals.speed)) + QStringLiteral("/s");
        if (totals.secondsLeft)
            text +=
                QStringLiteral(" · ") + sftpformat::duration(*totals.secondsLeft) + QStringLiteral(" left");
    }
    return text;
}

void TransferPanel::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    // The layout's top margin of 1 keeps the child widgets off this line; without it they would
    // cover it.
    painter.fillRect(QRect(0, 0, width(), 1), Theme::border());
}

QString TransferPanel::summaryText() const {
    return _summary->text();
}

// A running timer is left alone. Starting it again would restart its interval, and changes coming
// less than 100 ms apart would then put off the refresh for as long as they last.
void TransferPanel::_later() {
    if (!_repaint.isActive())
        _repaint.start();
}

// Takes everything from the queue and adds nothing to earlier results, so an extra call, such as a
// timer still pending after an immediate refresh, does no harm.
void TransferPanel::_refresh() {
    const TransferQueue::Totals totals = _queue.totals();
    setVisible(totals.count > 0);
    _summary->setText(summary(totals));
    _retryFailed->setVisible(totals.failed > 0);
    // Shown as soon as one item is not active: 5 items with 3 active show it, 5 with 5 active do
    // not.
    _clear->setVisible(totals.count > totals.active);
    _cancelAll->setVisible(totals.active > 0);
    const int rows = int(_queue.items().size());
    // Both heights are needed: with 10 rows the list asks for 400 pixels inside a scroll area of
    // 160, with 2 rows both are 80 and nothing scrolls.
    _list->setMinimumHeight(rows * TransferListView::rowHeight);
    _scroll->setFixedHeight(std::min(rows, visibleRows) * TransferListView::rowHeight);
    _list->update();
}

} // namespace brisklane
