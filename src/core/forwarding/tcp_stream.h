#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>

namespace brisklane {

// One connected TCP socket on this PC, as a byte stream with both halves under the caller's control.
//
// Why not QTcpSocket: it closes the whole socket when the peer ends its sending half, which loses the answer
// that a half-closed client still waits for. Here the end of the peer's stream is only an event
// (`readFinished`), and our own sending half is ended separately (`shutdownWrite`).
//
// Data flow: while reading is on, every readable turn of the event loop gives at most `readChunkBytes` as
// `dataReceived`; with reading off nothing is taken from the kernel, so TCP flow control holds the peer back.
// `write` sends what the kernel takes at once and queues the rest, which goes out as the socket becomes
// writable, reported by `bytesWritten`; `bytesToWrite` is the queued amount, for callers that bound it.
//
// Owns the descriptor; destroying the object closes it. UI thread only.
class TcpStream : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype readChunkBytes = 128 * 1024;

    // Takes a connected socket descriptor; it is made non-blocking.
    explicit TcpStream(int descriptor, QObject* parent = nullptr);
    ~TcpStream() override;

    // Connects to host:port (a name is resolved here); throws SocketError on failure or after `timeout`.
    static QCoro::Task<std::unique_ptr<TcpStream>> connectTo(QString host, int port,
                                                             std::chrono::milliseconds timeout);

    void setReading(bool on);
    bool isReading() const { return _reading; }
    bool atEnd() const { return _readEnded; }

    // Queues bytes; false when the stream can no longer send (error, shut down or closed).
    bool write(const QByteArray& bytes);
    qint64 bytesToWrite() const { return _queued; }
    // Ends our sending half once the queue is written.
    void shutdownWrite();
    // Closes the descriptor at once; queued bytes are dropped.
    void close();
    bool isOpen() const { return _fd >= 0; }
    // The socket's descriptor (still owned by the stream), -1 once closed.
    int descriptor() const { return _fd; }

Q_SIGNALS:
    void dataReceived(const QByteArray& bytes);
    void readFinished();                     // the peer ended its sending half
    void errorOccurred(const QString& text); // the stream is broken; no more events follow
    void bytesWritten(qint64 count);

private:
    void _onReadable();
    void _onWritable();
    void _fail(int error);

    int _fd = -1;
    std::unique_ptr<QSocketNotifier> _readNotifier;
    std::unique_ptr<QSocketNotifier> _writeNotifier;
    bool _reading = false;
    bool _readEnded = false;
    bool _shutdownRequested = false;
    bool _writeShut = false;
    bool _failed = false;
    std::deque<QByteArray> _queue;
    qsizetype _frontOffset = 0;
    qint64 _queued = 0;
};

} // namespace brisklane
