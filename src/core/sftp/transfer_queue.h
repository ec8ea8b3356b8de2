#pragma once

#include "sftp/sftp_ops.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace brisklane {

// File transfers of one host that run a few at a time.
//
// Items are single files, uploads or downloads, started in the order they were added while fewer than
// `limit` run (many small files move much faster several at once: each file costs round trips to open and
// close it). Every item reports its bytes, speed and time left; the queue sums them up.
//
// Pausing or cancelling an item stops its transfer at its next progress report and keeps the partial copy,
// so that resuming (and retrying a failed or cancelled item) continues it where it stopped: SftpOps'
// resume transfers check the partial copy first and start over, saying why in `note`, when it does not
// match. An item's first run writes over the destination from the start.
//
// Lives on the UI thread; transfers still running when it goes are stopped.
class TransferQueue : public QObject {
    Q_OBJECT

public:
    static constexpr int defaultLimit = 3;
    static constexpr int maxLimit = 16;

    enum class Direction { upload, download };
    enum class State { queued, running, paused, done, failed, cancelled };

    struct Item {
        int id = 0;
        Direction direction = Direction::download;
        QString localPath;
        QString remotePath;
        QString name;     // what the panel shows: the file name
        qint64 size = -1; // -1 while unknown
        qint64 done = 0;  // bytes of the file at the destination
        State state = State::queued;
        QString error;        // why it failed
        QString note;         // why it started over instead of continuing a partial copy
        double speed = 0;     // bytes per second of the current run
        bool started = false; // has run before: later runs continue the partial copy
    };

    struct Totals {
        int count = 0;
        int finished = 0; // done
        int failed = 0;
        int active = 0; // queued or running
        qint64 bytes = 0;
        qint64 done = 0;
        double speed = 0;                  // of the running items together
        std::optional<qint64> secondsLeft; // of the queued and running items, at the current speed
    };

    explicit TransferQueue(SftpOps ops, QObject* parent = nullptr);
    ~TransferQueue() override;

    // Adds an item and starts it when there is room; gives its id. `size` -1 when not known yet.
    int add(Direction direction, QString localPath, QString remotePath, qint64 size = -1);
    // How many items run at once (1 to maxLimit).
    void setLimit(int limit);
    int limit() const { return _limit; }

    const QList<Item>& items() const { return _items; }
    const Item* item(int id) const;
    Totals totals() const;
    // Nothing queued or running.
    bool idle() const;

    // A queued or running item waits until it is resumed.
    void pause(int id);
    void resume(int id);
    // A queued, running or paused item ends as cancelled.
    void cancel(int id);
    void cancelAll();
    // A failed or cancelled item is queued again.
    void retry(int id);
    void retryFailed();
    // Removes the items that are done, failed or cancelled.
    void clearFinished();

    // Seconds left for `bytes` at `speed` bytes per second; none without a speed.
    static std::optional<qint64> secondsFor(qint64 bytes, double speed);

Q_SIGNALS:
    // An item's progress or state changed.
    void itemChanged(int id);
    // Items were added or removed.
    void itemsChanged();
    // The last queued or running item ended.
    void drained();

private:
    struct Run;
    Item* _find(int id);
    bool _hasRun(int id) const;
    void _pump();
    void _start(Item& item);
    QCoro::Task<void> _run(std::shared_ptr<Run> run, Item what);
    void _finish(const std::shared_ptr<Run>& run, std::optional<QString> error, bool stopped);
    void _setState(Item& item, State state);

    SftpOps _ops;
    QList<Item> _items;
    QList<std::shared_ptr<Run>> _runs;
    int _limit = defaultLimit;
    int _nextId = 1;
    QElapsedTimer _busy;   // since the queue last had work after being idle
    qint64 _busyBytes = 0; // bytes moved since then
};

} // namespace brisklane
