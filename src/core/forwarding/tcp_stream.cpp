/*
 * Drives one non-blocking socket from two event-loop notifiers, one for each direction. The read
 * notifier follows `setReading` until the peer's stream ends or an error occurs; the write
 * notifier is on only while queued bytes wait for the kernel. `write` and the write notifier share
 * `_onWritable`, which empties the queue in order and carries out a postponed shutdown. An error
 * ends both directions through `_fail`, while the descriptor stays open until `close`.
 */
#include "forwarding/tcp_stream.h"

#include "forwarding/socket_error.h"

#include <QCoroFuture>
#include <QPromise>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brisklane {

TcpStream::TcpStream(int descriptor, QObject* parent)
    : QObject(parent)
    , _fd(descriptor) {
    ::fcntl(_fd, F_SETFL, ::fcntl(_fd, F_GETFL) | O_NONBLOCK);
    // Without this, small writes such as single keystrokes could be held back until earlier data
    // is acknowledged.
    const int on = 1;
    ::setsockopt(_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    _readNotifier = std::make_unique<QSocketNotifier>(_fd, QSocketNotifier::Read);
    // A new notifier starts enabled; nothing may be read before the owner calls
    // `setReading(true)`.
    _readNotifier->setEnabled(false);
    connect(_readNotifier.get(), &QSocketNotifier::activated, this, [this] { _onReadable(); });
    _writeNotifier = std::make_unique<QSocketNotifier>(_fd, QSocketNotifier::Write);
    // An idle socket is nearly always writable, so an enabled notifier would fire on every turn of
    // the event loop.
    _writeNotifier->setEnabled(false);
    connect(_writeNotifier.get(), &QSocketNotifier::activated, this, [this] { _onWritable(); });
}

TcpStream::~TcpStream() {
    close();
}

QCoro::Task<std::unique_ptr<TcpStream>> TcpStream::connectTo(QString host, int port,
                                                             std::chrono::milliseconds timeout) {
    // QTcpSocket resolves the name and tries each address; the connected descriptor is then taken over.
    QTcpSocket socket;
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    // Connection, error and time-out can each arrive, and a promise may finish only once, so the
    // first one settles the result.
    auto settle = [promise](bool connected) {
        if (promise->future().isFinished())
            return;
        promise->addResult(connected);
        promise->finish();
    };
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&socket, &QTcpSocket::connected, &socket, [settle] { settle(true); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [settle] { settle(false); });
    QObject::connect(&timer, &QTimer::timeout, &socket, [settle] { settle(false); });
    timer.start(timeout);
    socket.connectToHost(host, quint16(port));
    const bool connected = co_await future;
    if (!connected) {
        const QString where = host + QLatin1Char(':') + QString::number(port);
        // A failed attempt leaves the socket unconnected; one still resolving or connecting here
        // was cut off by the timer.
        if (socket.state() != QAbstractSocket::UnconnectedState)
            throw SocketError(QStringLiteral("Could not connect to ") + where + QStringLiteral(": timed out"),
                              ETIMEDOUT);
        throw SocketError(
            QStringLiteral("Could not connect to ") + where + QStringLiteral(": ") + socket.errorString(), 0);
    }
    // The duplicate refers to the same connection, so it stays up when Qt's descriptor is closed.
    const int descriptor = ::fcntl(int(socket.socketDescriptor()), F_DUPFD_CLOEXEC, 0);
    socket.abort(); // closes Qt's copy of the descriptor only
    if (descriptor < 0)
        throw SocketError(QStringLiteral("Could not take over a connected socket: ") +
                              QString::fromLocal8Bit(std::strerror(errno)),
                          errno);
    co_return std::make_unique<TcpStream>(descriptor);
}

// After the peer's end the socket stays readable with nothing to deliver, so the notifier must not
// be switched on again.
void TcpStream::setReading(bool on) {
    _reading = on;
    if (_fd >= 0 && !_readEnded && !_failed)
        _readNotifier->setEnabled(on);
}

void TcpStream::_onReadable() {
    if (_fd < 0 || !_reading)
        return;
    // One chunk for each activation: the notifier fires again while data remains, and a listener
    // can turn reading off in between. With 300 KiB waiting, at least three turns are needed.
    QByteArray buffer(readChunkBytes, Qt::Uninitialized);
    const ssize_t got = ::recv(_fd, buffer.data(), size_t(buffer.size()), 0);
    if (got > 0) {
        buffer.truncate(got);
        Q_EMIT dataReceived(buffer);
        return;
    }
    if (got == 0) {
        _readEnded = true;
        _readNotifier->setEnabled(false);
        Q_EMIT readFinished();
        return;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return;
    _fail(errno);
}

bool TcpStream::write(const QByteArray& bytes) {
    if (_fd < 0 || _failed || _shutdownRequested)
        return false;
    if (bytes.isEmpty())
        return true;
    _queue.push_back(bytes);
    _queued += bytes.size();
    // With older chunks still queued, the write notifier is already on and will reach this one in
    // order. Sending here can emit `bytesWritten` or `errorOccurred` before `write` returns.
    if (_queue.size() == 1)
        _onWritable(); // send at once what the kernel takes
    return !_failed;
}

void TcpStream::_onWritable() {
    if (_fd < 0)
        return;
    qint64 written = 0;
    while (!_queue.empty()) {
        const QByteArray& front = _queue.front();
        // MSG_NOSIGNAL: a peer that is gone gives EPIPE, not a signal that ends the process.
        const ssize_t sent =
            ::send(_fd, front.constData() + _frontOffset, size_t(front.size() - _frontOffset), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            _fail(errno);
            return;
        }
        written += sent;
        _queued -= sent;
        // The kernel may take only part of a chunk: if 60 of 100 bytes go out, the offset becomes
        // 60 and the next send starts there.
        _frontOffset += sent;
        if (_frontOffset >= front.size()) {
            _queue.pop_front();
            _frontOffset = 0;
        }
    }
    _writeNotifier->setEnabled(!_queue.empty());
    if (_queue.empty() && _shutdownRequested && !_writeShut) {
        _writeShut = true;
        ::shutdown(_fd, SHUT_WR);
    }
    // Emitted last, so that a listener sees the updated `bytesToWrite` and may write again.
    if (written > 0)
        Q_EMIT bytesWritten(written);
}

void TcpStream::shutdownWrite() {
    if (_fd < 0 || _shutdownRequested)
        return;
    // Set even while bytes are queued: it refuses further writes at once, and `_onWritable` shuts
    // the sending half down after the last byte.
    _shutdownRequested = true;
    if (_queue.empty() && !_failed) {
        _writeShut = true;
        ::shutdown(_fd, SHUT_WR);
    }
}

void TcpStream::_fail(int error) {
    if (_failed)
        return;
    _failed = true;
    _readNotifier->setEnabled(false);
    _writeNotifier->setEnabled(false);
    _queue.clear();
    _queued = 0;
    Q_EMIT errorOccurred(QString::fromLocal8Bit(std::strerror(error)));
}

void TcpStream::close() {
    if (_fd < 0)
        return;
    // The notifiers go off before the descriptor is closed, since the system may give its number
    // to another socket.
    _readNotifier->setEnabled(false);
    _writeNotifier->setEnabled(false);
    ::close(_fd);
    _fd = -1;
    _queue.clear();
    _queued = 0;
}

} // namespace brisklane
