#include "ssh/ssh_connection.h"

#include "ssh/ssh_channel.h"

#include <QTimer>

namespace brisklane {

SshConnection::SshConnection(SshConnectOptions options)
    : _loop(std::make_unique<SshIoLoop>(this, std::move(options))) {}

SshConnection::~SshConnection() {
    // Joins the I/O thread, which ends the session; queued calls to this object are dropped with it.
    _loop.reset();
}

QCoro::Task<std::shared_ptr<SshConnection>> SshConnection::open(SshConnectOptions options) {
    const auto handshakeTimeout = options.handshakeTimeout;
    std::shared_ptr<SshConnection> connection(new SshConnection(std::move(options)));
    SshIoLoop* loop = connection->_loop.get();

    // The handshake time-out runs on this thread from the moment TCP is connected; when it fires it cuts the
    // socket under the blocked handshake. The I/O thread only posts the start (dropped if the object is
    // gone).
    SshConnection* raw = connection.get();
    raw->_handshakeTimer.setSingleShot(true);
    raw->_handshakeTimer.setInterval(handshakeTimeout);
    QObject::connect(&raw->_handshakeTimer, &QTimer::timeout, raw, [loop] { loop->abortHandshake(); });
    // While the user answers a question of the server (a one-time code) the time-out waits.
    loop->onAskingUser = [loop, raw](bool waiting) {
        loop->post([raw, waiting] {
            if (waiting)
                raw->_handshakeTimer.stop();
            else
                raw->_handshakeTimer.start();
        });
    };

    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    loop->postJob([loop, promise, raw](ssh_session) {
        try {
            promise->addResult(
                loop->handshake([loop, raw] { loop->post([raw] { raw->_handshakeTimer.start(); }); }));
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    const QString fingerprint = co_await future;
    raw->_handshakeTimer.stop();

    connection->_fingerprint = fingerprint;
    std::weak_ptr<SshConnection> weak = connection;
    loop->onClosed = [weak] {
        if (auto self = weak.lock())
            Q_EMIT self->closed();
    };
    loop->onForwardedChannel = [weak](std::shared_ptr<SshChannelCore> core, int port, QString originator,
                                      int originatorPort) {
        auto self = weak.lock();
        if (!self)
            return;
        auto channel = std::make_unique<SshChannel>(self, std::move(core));
        if (self->_forwardHandler)
            self->_forwardHandler(std::move(channel), port, std::move(originator), originatorPort);
    };
    // The I/O thread checks the server's silence between jobs; this timer checks it while a job blocks there.
    raw->_aliveTimer.setInterval(1000);
    QObject::connect(&raw->_aliveTimer, &QTimer::timeout, raw, [loop] { loop->checkAlive(); });
    raw->_aliveTimer.start();
    // The loop may have ended between the handshake and here (server gone at once).
    if (loop->closed)
        QTimer::singleShot(0, connection.get(), [weak] {
            if (auto self = weak.lock())
                Q_EMIT self->closed();
        });
    co_return connection;
}

void SshConnection::close() {
    _loop->requestStop();
}

void SshConnection::carryOver(std::unique_ptr<SshChannel> channel) {
    _carrier = std::move(channel);
    // The jump host's connection ended or its channel closed: this connection has lost its way.
    std::weak_ptr<SshConnection> weak = weak_from_this();
    QObject::connect(_carrier.get(), &SshChannel::finished, this, [weak] {
        if (auto self = weak.lock())
            self->_loop->cut(QStringLiteral("the connection through its jump host ended"));
    });
}

QCoro::Task<std::unique_ptr<SshChannel>>
SshConnection::_openChannel(std::function<void(ssh_session, SshChannelCore&)> open) {
    SshIoLoop* loop = _loop.get();
    // Tasks and functions are made before the co_await, never as temporaries inside it: GCC 12 destroys
    // temporaries of a co_await expression twice.
    std::function<std::shared_ptr<SshChannelCore>(ssh_session)> job = [loop, open](ssh_session session) {
        auto created = std::make_shared<SshChannelCore>();
        created->channel = ssh_channel_new(session);
        if (!created->channel)
            throw Error(QStringLiteral("Could not create an SSH channel: ") +
                        QString::fromUtf8(ssh_get_error(session)));
        created->installCallbacks(*loop);
        try {
            open(session, *created);
        } catch (...) {
            ssh_remove_channel_callbacks(created->channel, &created->callbacks);
            ssh_channel_free(created->channel);
            created->channel = nullptr;
            throw;
        }
        loop->adopt(created);
        return created;
    };
    auto opening = runOnIoThread(std::move(job));
    auto core = co_await std::move(opening);
    co_return std::make_unique<SshChannel>(shared_from_this(), std::move(core));
}

namespace {

// Throws Error(what: why) when a libssh call failed. Why: the server did not answer in the session's time-out
// (libssh sets no error text for that), or libssh's own error text. (When the connection was cut under the
// call, runOnIoThread gives the cut's reason instead.)
void check(int rc, ssh_session session, const char* what) {
    if (rc == SSH_OK)
        return;
    QString why;
    if (rc == SSH_AGAIN)
        why = QStringLiteral("the server did not answer in ") +
              QString::number(SshIoLoop::blockingTimeoutSeconds) + QStringLiteral(" seconds");
    else
        why = QString::fromUtf8(ssh_get_error(session));
    if (why.isEmpty())
        why = QStringLiteral("the SSH library gave no reason");
    throw Error(QString::fromLatin1(what) + QStringLiteral(": ") + why);
}

} // namespace

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::openShell(QByteArray term, int columns, int rows) {
    return _openChannel([term, columns, rows](ssh_session session, SshChannelCore& core) {
        check(ssh_channel_open_session(core.channel), session, "Could not open a session channel");
        check(ssh_channel_request_pty_size(core.channel, term.constData(), columns, rows), session,
              "The server refused a pseudo-terminal");
        check(ssh_channel_request_shell(core.channel), session, "The server refused a shell");
    });
}

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::openExec(QString command) {
    return _openChannel([command = command.toUtf8()](ssh_session session, SshChannelCore& core) {
        check(ssh_channel_open_session(core.channel), session, "Could not open a session channel");
        check(ssh_channel_request_exec(core.channel, command.constData()), session,
              "The server refused to run the command");
    });
}

QCoro::Task<std::unique_ptr<SshChannel>> SshConnection::openDirectTcpip(QString host, int port,
                                                                        QString originHost, int originPort) {
    return _openChannel([host = host.toUtf8(), port, originHost = originHost.toUtf8(),
                         originPort](ssh_session session, SshChannelCore& core) {
        check(ssh_channel_open_forward(core.channel, host.constData(), port, originHost.constData(),
                                       originPort),
              session, "The server refused the forwarded connection");
    });
}

QCoro::Task<int> SshConnection::listenForward(QString address, int port) {
    SshIoLoop* loop = _loop.get();
    return runOnIoThread<int>([loop, address = address.toUtf8(), port](ssh_session session) {
        int bound = 0;
        loop->settleKeepAlive(session);
        check(ssh_channel_listen_forward(session, address.isEmpty() ? nullptr : address.constData(), port,
                                         &bound),
              session, "The server refused the remote forward");
        ++loop->listeningForwards;
        return bound != 0 ? bound : port;
    });
}

QCoro::Task<void> SshConnection::cancelForward(QString address, int port) {
    SshIoLoop* loop = _loop.get();
    return runOnIoThread<void>([loop, address = address.toUtf8(), port](ssh_session session) {
        --loop->listeningForwards;
        loop->settleKeepAlive(session);
        check(ssh_channel_cancel_forward(session, address.isEmpty() ? nullptr : address.constData(), port),
              session, "The server refused to cancel the remote forward");
    });
}

} // namespace brisklane
