#pragma once

#include "error.h"
#include "ssh/ssh_io_loop.h"

#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <type_traits>

namespace brisklane {

class SshChannel;

// One authenticated SSH connection and the I/O thread it owns.
//
// Threading: libssh sessions are not thread-safe, so every libssh call of this session runs on the
// connection's own I/O thread (SshIoLoop); nothing here calls libssh on the UI thread. The UI thread uses the
// async API below: each operation is posted to the I/O thread as a job and completes a QCoro::Task when the
// job is done; incoming bytes and channel ends come back as queued signals of SshChannel. Jobs run one at a
// time in the order posted; a job may block (the session is in blocking mode, which libssh's SFTP needs), and
// while it waits libssh still feeds the other channels. `runOnIoThread` is the general door for later users
// (SFTP, forwards): the function gets the session on the I/O thread and its result or error comes back.
//
// Lifetime: held by shared pointers (the pool, and every SshChannel of it). The object and its thread go when
// the last holder lets go; `closed` is emitted once when the connection ends for any reason.
class SshConnection : public QObject, public std::enable_shared_from_this<SshConnection> {
    Q_OBJECT

public:
    // Connects, checks the host key against `options.pinnedFingerprint` before any authentication request,
    // and authenticates. Throws Error (connect failure, time-out, authentication refused, bad key) or
    // HostKeyMismatch. The handshake time-out starts once TCP is connected.
    static QCoro::Task<std::shared_ptr<SshConnection>> open(SshConnectOptions options);
    ~SshConnection() override;

    // Fingerprint text of the server's host key, as checked during the handshake.
    const QString& hostKeyFingerprint() const { return _fingerprint; }
    bool isClosed() const { return _loop->closed; }
    // Why the connection ended (lost, closed by the server, closed here), for error texts.
    QString closeReason() const { return _loop->closeReason(); }
    // Ends the connection: every channel finishes and `closed` is emitted.
    void close();
    // Keeps the jump host's channel that carries this connection's bytes for as long as this connection
    // lives (and with it the jump host's connection); when it finishes, this connection ends.
    void carryOver(std::unique_ptr<SshChannel> channel);

    // A shell with a pseudo-terminal of type `term` and the given size.
    QCoro::Task<std::unique_ptr<SshChannel>> openShell(QByteArray term, int columns, int rows);
    // A command without a pseudo-terminal; the text goes to the server unchanged.
    QCoro::Task<std::unique_ptr<SshChannel>> openExec(QString command);
    // A direct-tcpip channel to host:port as seen from the server.
    QCoro::Task<std::unique_ptr<SshChannel>> openDirectTcpip(QString host, int port, QString originHost,
                                                             int originPort);
    // Asks the server to listen on address:port (port 0: any) and gives the port it bound. Connections to
    // it arrive through the forward handler.
    QCoro::Task<int> listenForward(QString address, int port);
    QCoro::Task<void> cancelForward(QString address, int port);
    using ForwardHandler = std::function<void(std::unique_ptr<SshChannel> channel, int port,
                                              QString originator, int originatorPort)>;
    // Receives channels the server opens for remote forwards; without a handler they are closed.
    void setForwardHandler(ForwardHandler handler) { _forwardHandler = std::move(handler); }

    // Runs `function` on the I/O thread with the session and gives its result; its exception becomes the
    // task's error, or the connection's close reason when the connection was cut. Fails with Error when the
    // connection is gone. The function must not keep the session.
    template <typename T>
    QCoro::Task<T> runOnIoThread(std::function<T(ssh_session)> function);

    SshIoLoop& ioLoop() { return *_loop; }

Q_SIGNALS:
    void closed();

private:
    explicit SshConnection(SshConnectOptions options);
    QCoro::Task<std::unique_ptr<SshChannel>>
    _openChannel(std::function<void(ssh_session, SshChannelCore&)> open);

    std::unique_ptr<SshIoLoop> _loop;
    QString _fingerprint;
    QTimer _handshakeTimer;
    QTimer _aliveTimer; // checks, beside the I/O thread, that a blocked job still hears from the server
    ForwardHandler _forwardHandler;
    std::unique_ptr<SshChannel> _carrier; // the jump host's channel under this connection, if any
};

template <typename T>
QCoro::Task<T> SshConnection::runOnIoThread(std::function<T(ssh_session)> function) {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    _loop->postJob([promise, loop = _loop.get(), function = std::move(function)](ssh_session session) {
        try {
            if (!session)
                throw Error(loop->closeReason());
            if constexpr (std::is_void_v<T>)
                function(session);
            else
                promise->addResult(function(session));
        } catch (...) {
            // A connection that was cut (found lost, or closed here) is the cause of whatever failed under
            // it.
            if (auto reason = loop->lostReason())
                promise->setException(std::make_exception_ptr(Error(*reason)));
            else
                promise->setException(std::current_exception());
        }
        promise->finish();
    });
    if constexpr (std::is_void_v<T>)
        co_await future;
    else
        co_return co_await future;
}

} // namespace brisklane
