#pragma once

#include "sftp/transfer_queue.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;

namespace brisklane {

// The rows of a transfer queue, painted: per item its direction, name, a progress bar and a line with the
// bytes, speed and time left (or its state, error or note), and at the right end the buttons that apply:
// pause or resume, retry, cancel.
class TransferListView : public QWidget {
    Q_OBJECT

public:
    static constexpr int rowHeight = 40;
    enum class Action { pause, resume, retry, cancel };

    explicit TransferListView(TransferQueue& queue, QWidget* parent = nullptr);

    // The buttons a row shows for its item's state, left to right, and where the row's buttons are.
    static QList<Action> actionsFor(TransferQueue::State state);
    QRect actionRect(int row, int index) const;
    // The detail line of an item: "42% · 1.2 MB of 3.0 MB · 2.0 MB/s · 1s left", or its state.
    static QString detailFor(const TransferQueue::Item& item);

    QSize sizeHint() const override;

Q_SIGNALS:
    void actionRequested(int id, TransferListView::Action action);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TransferQueue& _queue;
};

// The transfer queue of an SFTP pane, below its listing: a header with the totals (files done, bytes, speed
// and time left) and "Retry failed", "Clear finished" and "Cancel all", and the items' rows. Hidden while
// the queue is empty; repaints a few times a second while items move.
class TransferPanel : public QWidget {
    Q_OBJECT

public:
    explicit TransferPanel(TransferQueue& queue, QWidget* parent = nullptr);

    // "3 of 10 done · 1 failed · 4.0 MB of 12.0 MB · 2.0 MB/s · 4s left"
    static QString summary(const TransferQueue::Totals& totals);
    QString summaryText() const;
    TransferListView* list() const { return _list; }
    QPushButton* retryFailedButton() const { return _retryFailed; }
    QPushButton* clearButton() const { return _clear; }
    QPushButton* cancelAllButton() const { return _cancelAll; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _refresh();
    void _later();

    TransferQueue& _queue;
    QLabel* _summary;
    QPushButton* _retryFailed;
    QPushButton* _clear;
    QPushButton* _cancelAll;
    QScrollArea* _scroll;
    TransferListView* _list;
    QTimer _repaint;
};

} // namespace brisklane
