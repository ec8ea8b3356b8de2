#include "forwarding/forward_conn.h"

#include "forwarding/tcp_stream.h"
#include "ssh/ssh_channel.h"

namespace brisklane {

ForwardService::_Conn::_Conn(std::unique_ptr<TcpStream> socket_, std::unique_ptr<SshChannel> channel_,
                             QByteArray pending_)
    : socket(std::move(socket_))
    , channel(std::move(channel_))
    , pending(std::move(pending_)) {}

ForwardService::_Conn::~_Conn() {
    onClose = nullptr;
    close();
}

void ForwardService::_Conn::pipe(std::unique_ptr<QObject> existing) {
    if (closed)
        return;
    existing.reset(); // the earlier handlers go before ours come
    _context = std::make_unique<QObject>();
    QObject* context = _context.get();

    if (!pending.isEmpty()) {
        channel->write(pending);
        pending.clear();
    }

    // Channel to socket.
    QObject::connect(channel.get(), &SshChannel::dataReceived, context,
                     [this](const QByteArray& bytes, bool) { _fromChannel(bytes); });
    QObject::connect(channel.get(), &SshChannel::finished, context, [this] {
        _channelEnded = true;
        socket->setReading(false);
        if (socket->bytesToWrite() == 0)
            close(); // else once the socket has written what is queued (_socketDrained)
    });
    // The server side has finished sending: end the socket's sending half once what is queued is written,
    // and keep relaying the local peer's bytes.
    QObject::connect(channel.get(), &SshChannel::endOfData, context, [this] { socket->shutdownWrite(); });
    QObject::connect(socket.get(), &TcpStream::bytesWritten, context, [this](qint64) { _socketDrained(); });

    // Socket to channel.
    QObject::connect(socket.get(), &TcpStream::dataReceived, context,
                     [this](const QByteArray& bytes) { _fromSocket(bytes); });
    QObject::connect(socket.get(), &TcpStream::readFinished, context, [this] {
        // The local peer has finished sending: end the channel's input only, and keep relaying its answer.
        _socketEnded = true;
        channel->sendEof();
    });
    QObject::connect(socket.get(), &TcpStream::errorOccurred, context, [this](const QString&) { close(); });
    QObject::connect(channel.get(), &SshChannel::bytesWritten, context,
                     [this](qint64) { _channelDrained(); });

    // Both directions run on the connection's I/O thread. Bytes this side still has queued for the socket (a
    // SOCKS5 reply the kernel did not take at once) must go first: then the bytes are relayed here.
    if (socket->bytesToWrite() == 0) {
        _relayed = true;
        socket->setReading(false);
        channel->relay(socket->descriptor());
    } else {
        socket->setReading(channel->bytesToWrite() < highWaterBytes);
        channel->resume();
    }
}

void ForwardService::_Conn::_fromChannel(const QByteArray& bytes) {
    if (!socket->write(bytes)) {
        close();
        return;
    }
    if (socket->bytesToWrite() >= highWaterBytes)
        channel->pause(); // the SSH window closes behind the channel's own bounded buffer
}

void ForwardService::_Conn::_fromSocket(const QByteArray& bytes) {
    channel->write(bytes);
    if (channel->bytesToWrite() >= highWaterBytes)
        socket->setReading(false);
}

void ForwardService::_Conn::_socketDrained() {
    const qint64 queued = socket->bytesToWrite();
    if (_channelEnded) {
        if (queued == 0)
            close();
        return;
    }
    if (channel->isPaused() && queued <= lowWaterBytes)
        channel->resume();
    // The channel's progress reports wait while it is paused; its queue size is read directly.
    _channelDrained();
}

void ForwardService::_Conn::_channelDrained() {
    // While relayed, the I/O thread reads the socket; reading it here too would take bytes out of order
    // (and an end of stream the relay then never sees).
    if (!_relayed && !_socketEnded && !_channelEnded && !socket->isReading() &&
        channel->bytesToWrite() <= lowWaterBytes)
        socket->setReading(true);
}

void ForwardService::_Conn::close() {
    if (closed)
        return;
    closed = true;
    // Held until the end: `onClose` drops the owner's reference.
    std::shared_ptr<_Conn> self;
    if (onClose)
        self = shared_from_this();

    if (_context) {
        // The handlers go first; a handler that called close() returns at once afterwards.
        if (channel)
            QObject::disconnect(channel.get(), nullptr, _context.get(), nullptr);
        if (socket)
            QObject::disconnect(socket.get(), nullptr, _context.get(), nullptr);
        _context.release()->deleteLater();
    }
    if (channel) {
        channel->sendEof();
        // Destroying the channel closes it. Later, as this may run inside one of its own signals.
        channel.release()->deleteLater();
    }
    if (socket) {
        socket->close();
        socket.release()->deleteLater();
    }
    if (auto callback = std::move(onClose)) {
        onClose = nullptr;
        callback();
    }
}

} // namespace brisklane
