/*
 * Each transfer is a coroutine paired with a Run record that is kept apart from its item's state.
 * _pump starts queued items while slots are free, _start books the run and launches _run, and
 * _finish takes the run off the list, settles the item and pumps again. Pausing and cancelling set
 * the state at once but only flag the run, which holds its slot until the transfer has wound down.
 * State and run can therefore disagree for a while, and _hasRun keeps an item from being run twice
 * at the same time.
 */
#include "sftp/transfer_queue.h"

#include "error.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace brisklane {

namespace {

// Raised by a progress report to end a transfer that was paused or cancelled.
struct Stopped {};

} // namespace

// Shared by the queue, the coroutine and its callbacks, so the stop flag can still be read after
// the queue is gone.
struct TransferQueue::Run {
    int id = 0;
    bool stop = false;
    QElapsedTimer clock;
    qint64 base = 0; // bytes already at the destination when the run began
    qint64 last = 0; // bytes at the last report
};

TransferQueue::TransferQueue(SftpOps ops, QObject* parent)
    : QObject(parent)
    , _ops(std::move(ops)) {}

// A suspended coroutine keeps its Run alive, so its next progress report still sees the flag and
// ends the transfer.
TransferQueue::~TransferQueue() {
    for (const std::shared_ptr<Run>& run : _runs)
        run->stop = true;
}

int TransferQueue::add(Direction direction, QString localPath, QString remotePath, qint64 size) {
    Item item;
    item.id = _nextId++;
    item.direction = direction;
    // A download added without a size keeps -1 until its first progress report brings the total.
    if (size < 0 && direction == Direction::upload)
        size = QFileInfo(localPath).size();
    item.size = size;
    // Must come before the paths are moved into the item. For /srv/logs/a.txt the name is a.txt.
    item.name = direction == Direction::upload ? QFileInfo(localPath).fileName()
                                               : remotePath.section(QLatin1Char('/'), -1);
    item.localPath = std::move(localPath);
    item.remotePath = std::move(remotePath);
    _items.append(std::move(item));
    // Read before the signal and _pump, since whatever they set off may change the list.
    const int id = _items.last().id;
    Q_EMIT itemsChanged();
    _pump();
    return id;
}

// Lowering the limit stops nothing: with 5 running and a new limit of 2, the next item starts only
// when 4 of them have ended.
void TransferQueue::setLimit(int limit) {
    _limit = std::clamp(limit, 1, maxLimit);
    _pump();
}

const TransferQueue::Item* TransferQueue::item(int id) const {
    for (const Item& item : _items) {
        if (item.id == id)
            return &item;
    }
    return nullptr;
}

// The pointer goes into _items, so it must not be kept across a change of the list.
TransferQueue::Item* TransferQueue::_find(int id) {
    return const_cast<Item*>(item(id));
}

bool TransferQueue::_hasRun(int id) const {
    return std::any_of(_runs.begin(), _runs.end(),
                       [id](const std::shared_ptr<Run>& run) { return run->id == id; });
}

std::optional<qint64> TransferQueue::secondsFor(qint64 bytes, double speed) {
    if (speed <= 0)
        return std::nullopt;
    // Rounded up, so that 1000 bytes at 300 per second give 4 seconds, not 3.
    return qint64(std::ceil(double(std::max<qint64>(bytes, 0)) / speed));
}

TransferQueue::Totals TransferQueue::totals() const {
    Totals totals;
    qint64 left = 0;
    for (const Item& item : _items) {
        ++totals.count;
        if (item.size >= 0)
            totals.bytes += item.size;
        totals.done += item.done;
        if (item.state == State::done)
            ++totals.finished;
        else if (item.state == State::failed)
            ++totals.failed;
        else if (item.state == State::queued || item.state == State::running) {
            ++totals.active;
            // An unknown size of -1 comes out negative here and adds nothing to the time left.
            left += std::max<qint64>(item.size - item.done, 0);
        }
    }
    // The speed is an average over the whole busy period: 2,000,000 bytes in 4000 ms make 500,000
    // per second. Before the first millisecond has passed there is nothing to divide by, and no
    // time left is given.
    if (totals.active > 0 && _busy.isValid() && _busy.elapsed() > 0) {
        totals.speed = double(_busyBytes) * 1000.0 / double(_busy.elapsed());
        totals.secondsLeft = secondsFor(left, totals.speed);
    }
    return totals;
}

// Paused items do not count, but an item just paused or cancelled keeps the queue from being idle
// until its run has left _runs.
bool TransferQueue::idle() const {
    return _runs.isEmpty() && std::none_of(_items.begin(), _items.end(),
                                           [](const Item& item) { return item.state == State::queued; });
}

void TransferQueue::_setState(Item& item, State state) {
    item.state = state;
    if (state != State::running)
        item.speed = 0;
    Q_EMIT itemChanged(item.id);
}

void TransferQueue::pause(int id) {
    Item* item = _find(id);
    if (!item || (item->state != State::queued && item->state != State::running))
        return;
    // This only asks the run to stop. It stays in _runs until _finish, so no slot is free yet and
    // there is no call to _pump.
    for (const std::shared_ptr<Run>& run : _runs) {
        if (run->id == id)
            run->stop = true;
    }
    _setState(*item, State::paused);
}

void TransferQueue::resume(int id) {
    Item* item = _find(id);
    if (!item || item->state != State::paused)
        return;
    // If the paused transfer is still winding down, _pump passes the item over, and the _pump in
    // _finish can pick it up later.
    _setState(*item, State::queued);
    _pump();
}

void TransferQueue::cancel(int id) {
    Item* item = _find(id);
    if (!item || item->state == State::done || item->state == State::failed ||
        item->state == State::cancelled)
        return;
    for (const std::shared_ptr<Run>& run : _runs) {
        if (run->id == id)
            run->stop = true;
    }
    _setState(*item, State::cancelled);
    _pump();
}

void TransferQueue::cancelAll() {
    // The ids are collected first because cancel emits signals and pumps while the loop is under
    // way.
    QList<int> ids;
    for (const Item& item : _items)
        ids.append(item.id);
    for (const int id : ids)
        cancel(id);
}

void TransferQueue::retry(int id) {
    Item* item = _find(id);
    if (!item || (item->state != State::failed && item->state != State::cancelled))
        return;
    item->error.clear();
    _setState(*item, State::queued);
    _pump();
}

void TransferQueue::retryFailed() {
    QList<int> ids;
    for (const Item& item : _items) {
        if (item.state == State::failed)
            ids.append(item.id);
    }
    for (const int id : ids)
        retry(id);
}

void TransferQueue::clearFinished() {
    const qsizetype before = _items.size();
    _items.removeIf([this](const Item& item) {
        // A cancelled item whose transfer has not ended yet stays in the list until a later call.
        return !_hasRun(item.id) &&
               (item.state == State::done || item.state == State::failed || item.state == State::cancelled);
    });
    if (_items.size() != before)
        Q_EMIT itemsChanged();
}

void TransferQueue::_pump() {
    for (Item& item : _items) {
        if (_runs.size() >= _limit)
            return;
        if (item.state == State::queued && !_hasRun(item.id))
            _start(item);
    }
}

void TransferQueue::_start(Item& item) {
    // With no other run in progress the average begins anew, so idle time does not drag the speed
    // down.
    if (_runs.isEmpty()) {
        _busy.start();
        _busyBytes = 0;
    }
    auto run = std::make_shared<Run>();
    run->id = item.id;
    run->base = item.started ? item.done : 0;
    run->last = run->base;
    run->clock.start();
    _runs.append(run);
    // Copied before `started` is set: _run tells by the old value whether to write from the start
    // or to continue a partial copy.
    const Item copy = item;
    item.started = true;
    if (!copy.started)
        item.done = 0;
    _setState(item, State::running);
    _run(run, copy);
}

QCoro::Task<void> TransferQueue::_run(std::shared_ptr<Run> run, Item what) {
    // The queue may be destroyed while the coroutine is suspended, so the queue is reached through
    // this guarded pointer and the operations are copied into the frame.
    QPointer<TransferQueue> self(this);
    SftpOps ops = _ops;
    SftpOps::Progress progress = [self, run](qint64 done, qint64 total) {
        // The exception leaves the transfer through the progress callback and is caught at the end
        // of _run.
        if (run->stop || !self)
            throw Stopped{};
        Item* item = self->_find(run->id);
        if (!item)
            throw Stopped{};
        // Only growth counts: going from 500 to 800 adds 300, and a report that falls back adds 0.
        self->_busyBytes += std::max<qint64>(done - run->last, 0);
        run->last = done;
        item->done = done;
        item->size = total;
        const qint64 elapsed = run->clock.elapsed();
        // Bytes that were there before the run are left out: with a base of 600, reaching 1000
        // after 2000 ms is 200 per second.
        if (elapsed > 0)
            item->speed = double(done - run->base) * 1000.0 / double(elapsed);
        Q_EMIT self->itemChanged(run->id);
    };
    SftpOps::StartReport onStart = [self, run](SftpOps::ResumeStart start) {
        if (!self)
            return;
        Item* item = self->_find(run->id);
        if (!item)
            return;
        // The resume may begin elsewhere than _start assumed, at 0 when it starts over, so the
        // base and the clock are set again.
        run->base = start.from;
        run->last = start.from;
        run->clock.restart();
        item->done = start.from;
        item->note = start.restartReason.isEmpty() ? QString()
                                                   : QStringLiteral("Started over: ") + start.restartReason;
        Q_EMIT self->itemChanged(run->id);
    };

    std::optional<QString> error;
    bool stopped = false;
    try {
        const bool upload = what.direction == Direction::upload;
        if (what.started && upload) {
            auto moving = ops.resumeUpload(what.localPath, what.remotePath, progress, onStart);
            co_await std::move(moving);
        } else if (what.started) {
            auto moving = ops.resumeDownload(what.remotePath, what.localPath, progress, onStart);
            co_await std::move(moving);
        } else if (upload) {
            auto moving = ops.uploadFile(what.localPath, what.remotePath, progress);
            co_await std::move(moving);
        } else {
            auto moving = ops.downloadFile(what.remotePath, what.localPath, progress);
            co_await std::move(moving);
        }
    } catch (const Stopped&) {
        stopped = true;
    } catch (const Error& failure) {
        error = failure.message();
    }
    // A stop asked for after the last report is not thrown, so the flag is checked too. The user's
    // choice then wins over success or failure.
    if (self)
        self->_finish(run, std::move(error), stopped || run->stop);
}

void TransferQueue::_finish(const std::shared_ptr<Run>& run, std::optional<QString> error, bool stopped) {
    // The run has to go first: _pump counts slots by this list and skips an item that still has a
    // run.
    _runs.removeOne(run);
    if (Item* item = _find(run->id)) {
        if (stopped) {
            // paused, cancelled or queued again meanwhile: the state the user chose stays
            item->speed = 0;
            Q_EMIT itemChanged(item->id);
        } else if (error) {
            item->error = *error;
            _setState(*item, State::failed);
        } else {
            // The last report may have fallen short of the size, or there may have been none, so a
            // finished item is filled up here.
            if (item->size >= 0)
                item->done = item->size;
            _setState(*item, State::done);
        }
    }
    _pump();
    // Checked after _pump, so a queued item that has just taken the slot holds the signal back.
    if (idle())
        Q_EMIT drained();
}

} // namespace brisklane
