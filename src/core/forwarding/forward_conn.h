#pragma once

#include "forwarding/forward_service.h"

#include <QByteArray>
#include <QObject>

#include <functional>
#include <memory>

namespace brisklane {

// One relayed connection: a TCP socket on this PC joined to an SSH forward channel.
//
// Data flow: both directions run on the connection's I/O thread (SshChannel::relay): the channel's bytes go
// to the socket straight from libssh's buffer, and the socket is read into the channel as far as the SSH
// window allows; a socket that does not take bytes holds the window back, so the server stops sending, and a
// closed window leaves the socket unread, so TCP holds the local peer back. Only when bytes were still queued
// for the socket as the relay began (a SOCKS5 reply) are they moved here instead, chunk by chunk, each
// direction bounded: when `highWaterBytes` wait towards one side, the other side is no longer read until the
// queue is down to `lowWaterBytes`.
//
// Ends: the local peer ending its sending half only ends the channel's input (EOF); the connection stays up
// until the channel side ends, so that the answer still reaches the peer. When the channel ends, what is
// queued for the socket is written out first, then the connection closes. Any error closes it.
//
// Owned by the service's connection set through a shared pointer; `onClose` runs once, when it closes.
class ForwardService::_Conn : public std::enable_shared_from_this<ForwardService::_Conn> {
public:
    static constexpr qint64 highWaterBytes = 1 << 20;
    static constexpr qint64 lowWaterBytes = 256 * 1024;

    // `pending`: bytes the client sent before the channel existed; they go to the channel first.
    _Conn(std::unique_ptr<TcpStream> socket, std::unique_ptr<SshChannel> channel, QByteArray pending = {});
    ~_Conn();
    _Conn(const _Conn&) = delete;
    _Conn& operator=(const _Conn&) = delete;

    // Starts relaying. `existing`: the context of an earlier subscription to the socket (the SOCKS5
    // handshake's); its handlers are dropped for the relay's. The socket's unread bytes stay queued in the
    // kernel, so nothing read earlier or later is lost or read twice.
    void pipe(std::unique_ptr<QObject> existing = nullptr);
    // Closes both sides once; runs `onClose`.
    void close();

    std::unique_ptr<TcpStream> socket;
    std::unique_ptr<SshChannel> channel;
    QByteArray pending;
    std::function<void()> onClose;
    bool closed = false;

private:
    void _fromChannel(const QByteArray& bytes);
    void _fromSocket(const QByteArray& bytes);
    void _socketDrained();
    void _channelDrained();

    std::unique_ptr<QObject> _context; // receiver of every relay connection; dropped on close
    bool _channelEnded = false;
    bool _socketEnded = false;
    bool _relayed = false; // the I/O thread moves the bytes both ways: this side never reads the socket
};

} // namespace brisklane
