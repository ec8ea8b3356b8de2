#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace brisklane {

// Writes pieces to a local device on a thread of its own, so that the thread that receives them (an SSH
// connection's I/O thread) goes on reading the network while the disk takes the previous pieces.
//
// At most `queueLimit` bytes wait; `write` then waits for the disk. The device is used by the writer thread
// only, from construction until `finish` or `stop` has returned.
class BackgroundWriter {
public:
    static constexpr qsizetype queueLimit = 8 << 20;

    explicit BackgroundWriter(QIODevice& sink);
    ~BackgroundWriter(); // stop()
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // Queues a piece. Throws Error when an earlier write has failed.
    void write(QByteArray piece);
    // Waits until every queued piece is written, then ends the thread. Throws Error when a write failed.
    void finish();
    // Drops what is queued, waits for the write in progress and ends the thread. Idempotent; any thread.
    void stop();

private:
    void _run();
    void _throwIfFailed() const; // under _mutex

    QIODevice& _sink;
    std::mutex _mutex;
    std::condition_variable _changed;
    std::deque<QByteArray> _queue;
    qsizetype _queued = 0;
    bool _writing = false;
    bool _stopping = false;
    QString _error; // the first failed write's text
    std::thread _thread;
};

} // namespace brisklane
