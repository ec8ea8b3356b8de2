/*
 * Connects a channel object, used from one thread, with the SSH session that lives on the I/O
 * loop. Commands travel to the loop as jobs that work on the shared core; events come back through
 * the core's inbox, from which `_drain` moves them into a private backlog and emits them as
 * signals in short slices. The core's mutex guards the inbox, `owner` and `notifyPending`, while
 * `_paused`, `_finished` and the backlog have no lock and belong to the channel's thread.
 */
#include "ssh/ssh_channel.h"

#include "ssh/ssh_connection.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace brisklane {

namespace {

// Time spent handing out data in one turn of the event loop, so that a slow consumer of a fast channel cannot
// hold the UI thread; the rest follows on the next turn.
constexpr qint64 drainSliceNs = 4'000'000;

} // namespace

// Events already taken from the inbox but not yet emitted; they stay here in order across a pause
// or the end of a slice.
struct SshChannel::Backlog {
    std::deque<SshChannelCore::Event> events;
};

SshChannel::SshChannel(std::shared_ptr<SshConnection> connection, std::shared_ptr<SshChannelCore> core)
    : _connection(std::move(connection))
    , _core(std::move(core))
    , _backlog(std::make_unique<Backlog>())
    , _drainTimer(std::make_unique<QTimer>()) {
    // Data is handed out from a zero timer, not from the posted wake-up itself: timers take turns, so a
    // channel that never runs dry cannot keep the event loop from the window's other timers.
    _drainTimer->setSingleShot(true);
    _drainTimer->setInterval(0);
    connect(_drainTimer.get(), &QTimer::timeout, this, [this] { _drain(); });
    // Done last, because `_deliver` starts the timer of whatever owner it finds.
    std::lock_guard lock(_core->mutex);
    _core->owner = this;
}

SshChannel::~SshChannel() {
    {
        std::lock_guard lock(_core->mutex);
        // From here on `_deliver` finds no owner and leaves the destroyed channel alone.
        _core->owner = nullptr;
    }
    if (!_finished)
        close();
}

void SshChannel::_post(std::function<void(SshChannelCore&)> action) {
    // The job holds the core and not the channel, so it may run after the channel is gone. Without
    // a session or once the core has finished, the action is dropped silently.
    _connection->ioLoop().postJob([core = _core, action = std::move(action)](ssh_session session) {
        if (session && core->channel && !core->finished)
            action(*core);
    });
}

void SshChannel::write(const QByteArray& bytes) {
    if (bytes.isEmpty() || _finished)
        return;
    // Raised before the job is posted, so that `bytesToWrite` includes bytes the loop has not
    // picked up yet.
    _core->pendingWrite += bytes.size();
    _post([bytes](SshChannelCore& core) { core.outbox.push_back(bytes); });
}

qint64 SshChannel::bytesToWrite() const {
    return _core->pendingWrite;
}

void SshChannel::sendEof() {
    _post([](SshChannelCore& core) { core.eofRequested = true; });
}

void SshChannel::resizePty(int columns, int rows) {
    _post(
        [columns, rows](SshChannelCore& core) { ssh_channel_change_pty_size(core.channel, columns, rows); });
}

void SshChannel::sendSignal(const QByteArray& name) {
    // The name is captured by value, because the job runs after the caller's array may be gone.
    _post([name](SshChannelCore& core) { ssh_channel_request_send_signal(core.channel, name.constData()); });
}

void SshChannel::close() {
    _post([](SshChannelCore& core) { core.closeRequested = true; });
}

void SshChannel::pause() {
    // `_drain` tests this before each event, so a slot that pauses the channel gets no further
    // signal until `resume`.
    _paused = true;
}

void SshChannel::resume() {
    if (!_paused)
        return;
    _paused = false;
    // Delivered from the event loop, so that a caller that resumes and then waits for a signal sees it.
    _drainTimer->start();
}

void SshChannel::relay(int descriptor, std::shared_ptr<std::atomic<qint64>> deliveredAtNs) {
    // The relay works on its own copy, so the caller may close the original at once; close-on-exec
    // keeps the copy out of started programs. If no copy can be made, the channel resumes and
    // delivers through signals.
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        resume();
        return;
    }
    QPointer<SshChannel> self(this);
    SshIoLoop* loop = &_connection->ioLoop();
    loop->postJob([core = _core, own, self, loop, deliveredAtNs](ssh_session session) {
        // Once `startRelay` is called the copy is the loop's; if the channel has already ended, it
        // is closed here so that it does not leak.
        if (session && core->channel && !core->finished) {
            core->deliveredAtNs = deliveredAtNs;
            loop->startRelay(*core, own);
        } else
            ::close(own);
        // Resuming comes after the relay attempt, whether or not it started. The channel may have
        // been destroyed meanwhile, hence the guarded pointer.
        loop->post([self] {
            if (self)
                self->resume();
        });
    });
}

void SshChannel::_deliver(const std::shared_ptr<SshChannelCore>& core) {
    SshChannel* owner;
    {
        std::lock_guard lock(core->mutex);
        // Must run on the channel's thread: `owner` is used after the lock is released, and a
        // QTimer may only be started from its own thread.
        owner = core->owner;
        if (!owner)
            core->notifyPending = false;
    }
    if (owner)
        owner->_drainTimer->start();
}

void SshChannel::_drain() {
    // A slot may run a nested event loop in which the timer fires again; a second drain inside the
    // first would emit events out of order.
    if (_paused || _draining)
        return;
    _draining = true;
    QPointer<SshChannel> self(this);
    bool wakeLoop = false;
    QElapsedTimer slice;
    slice.start();
    auto sliceOver = [&] { return slice.nsecsElapsed() >= drainSliceNs; };
    for (;;) {
        if (sliceOver()) {
            _drainTimer->start();
            break;
        }
        if (_backlog->events.empty()) {
            std::lock_guard lock(_core->mutex);
            // Cleared under the same lock as the test of the inbox, so an event is either seen
            // here or added after the flag was reset.
            _core->notifyPending = false;
            if (_core->inbox.empty())
                break;
            // Swapping keeps the lock short, and no slot runs while it is held.
            _backlog->events.swap(_core->inbox);
            _core->inboxBytes = 0;
            // Remembered until the lock is released; the loop is woken at the end, now that the
            // inbox has room.
            wakeLoop = wakeLoop || _core->stalled[0] || _core->stalled[1];
        }
        while (!_backlog->events.empty() && !sliceOver()) {
            if (_paused) {
                // Reset by hand on this way out, or no later drain would start. The timer stays
                // off, since `resume` starts it.
                _draining = false;
                if (wakeLoop)
                    _connection->ioLoop().wake();
                return;
            }
            // Taken off the queue before any signal, because a slot may destroy the channel and
            // the backlog with it.
            SshChannelCore::Event event = std::move(_backlog->events.front());
            _backlog->events.pop_front();
            switch (event.kind) {
            case SshChannelCore::EventKind::data:
                Q_EMIT dataReceived(event.bytes, event.isStderr);
                break;
            case SshChannelCore::EventKind::exitStatus:
                // Stored without a signal of its own; slots can read it when a later event is
                // emitted.
                _exitStatus = event.value;
                break;
            case SshChannelCore::EventKind::exitSignal:
                _exitSignal = event.bytes;
                break;
            case SshChannelCore::EventKind::written:
                Q_EMIT bytesWritten(event.value);
                break;
            case SshChannelCore::EventKind::endOfData:
                Q_EMIT endOfData();
                break;
            case SshChannelCore::EventKind::finished:
                // Set before the signal, so that a slot that destroys the channel does not queue
                // another close and a late `write` is ignored.
                _finished = true;
                Q_EMIT finished();
                break;
            }
            // After that no member may be touched, not even to reset `_draining`.
            if (!self)
                return; // a slot destroyed the channel
        }
    }
    _draining = false;
    if (wakeLoop)
        _connection->ioLoop().wake();
}

} // namespace brisklane
