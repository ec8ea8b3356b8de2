/*
 * Moves pieces from a producer through a bounded queue to a thread that writes them to the device.
 * One mutex guards the queue, the flags and the error text, and one condition variable announces
 * every change. The device write itself runs unlocked, so the producer can go on queuing.
 */
#include "sftp/background_writer.h"

#include "error.h"

namespace brisklane {

BackgroundWriter::BackgroundWriter(QIODevice& sink)
    : _sink(sink)
    , _thread([this] { _run(); }) {}

BackgroundWriter::~BackgroundWriter() {
    stop();
}

void BackgroundWriter::_throwIfFailed() const {
    if (!_error.isEmpty())
        throw Error(QStringLiteral("Could not write the local file: ") + _error);
}

void BackgroundWriter::write(QByteArray piece) {
    std::unique_lock lock(_mutex);
    _changed.wait(lock, [this] { return _queued < queueLimit || !_error.isEmpty() || _stopping; });
    _throwIfFailed();
    if (_stopping)
        throw Error(QStringLiteral("The transfer was stopped"));
    // The limit is tested before adding: with 7 MiB counted, a 4 MiB piece still enters and makes
    // 11.
    _queued += piece.size();
    _queue.push_back(std::move(piece));
    _changed.notify_all();
}

void BackgroundWriter::finish() {
    {
        std::unique_lock lock(_mutex);
        // An empty queue is not enough, as the last piece leaves it before being written;
        // `_writing` covers that gap.
        _changed.wait(lock,
                      [this] { return (_queue.empty() && !_writing) || !_error.isEmpty() || _stopping; });
    }
    stop();
    std::lock_guard lock(_mutex);
    _throwIfFailed();
}

void BackgroundWriter::stop() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
        _queue.clear();
        _queued = 0;
    }
    _changed.notify_all();
    // A thread cannot join itself, and a second call finds nothing left to join.
    if (_thread.joinable() && _thread.get_id() != std::this_thread::get_id())
        _thread.join();
}

void BackgroundWriter::_run() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _changed.wait(lock, [this] { return !_queue.empty() || _stopping; });
        if (_stopping)
            return;
        QByteArray piece = std::move(_queue.front());
        _queue.pop_front();
        _writing = true;
        lock.unlock();

        QString error;
        for (qsizetype done = 0; done < piece.size();) {
            const qint64 written = _sink.write(piece.constData() + done, piece.size() - done);
            // Zero counts as failure too, or the loop would never end. A short write just
            // continues from `done`.
            if (written <= 0) {
                error = _sink.errorString();
                if (error.isEmpty())
                    error = QStringLiteral("the device took no more bytes");
                break;
            }
            done += written;
        }

        lock.lock();
        _writing = false;
        if (_stopping)
            continue; // the queue is gone; the wait above returns at once
        // Counted down only after writing, so the piece in progress still uses up the limit.
        _queued -= piece.size();
        if (!error.isEmpty() && _error.isEmpty()) {
            _error = error;
            _queue.clear();
            _queued = 0;
        }
        _changed.notify_all();
    }
}

} // namespace brisklane
