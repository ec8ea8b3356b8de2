/*
 * Runs SSH port forwards: local and dynamic tunnels listen on this PC, while for a remote tunnel
 * the server is asked to listen. Starting a tunnel records it as running under a fresh epoch
 * number, then sets up its listener or server-side forward. A connection that arrives gets its
 * other half (an SSH channel, or a socket dialled from here), and the pair becomes a tracked
 * `_Conn` that relays the bytes. The work is done in coroutines, so the service may be gone or the
 * tunnel stopped or restarted when one resumes; they check a QPointer and the epoch before going
 * on. A remote tunnel whose connection is lost is opened again after a countdown, and teardown
 * undoes what a tunnel holds in one place.
 */
#include "forwarding/forward_service.h"

#include "diagnostics/crash_log.h"
#include "error.h"
#include "forwarding/forward_conn.h"
#include "forwarding/socket_error.h"
#include "forwarding/socks5_parser.h"
#include "forwarding/tcp_listener.h"
#include "forwarding/tcp_stream.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"
#include "storage/app_store.h"

#include <QCoroFuture>
#include <QHostAddress>
#include <QHostInfo>
#include <QPointer>
#include <QPromise>
#include <QSet>

#include <vector>

namespace brisklane {

namespace {

// A destination named by a SOCKS client, as the tunnel's error text shows it: control characters (a client
// can put any byte into a name) are written as \xNN instead of being put into the text.
QString shownDestination(const QString& host) {
    QString shown;
    shown.reserve(host.size());
    // A newline (0x0a) becomes "a" in base 16, is padded to "0a" and shows as \x0a, so the escape
    // has two digits even for small values.
    for (const QChar c : host) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            shown +=
                QStringLiteral("\\x") + QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

// `hostId` is taken by value because the coroutine can outlive the caller's string; the pool is a
// reference and must outlive the task.
QCoro::Task<std::shared_ptr<SshConnection>> connectThrough(SshPool& pool, QString hostId) {
    auto connecting = pool.client(hostId); // not a temporary of the co_await (GCC 12)
    co_return co_await std::move(connecting);
}

QCoro::Task<std::unique_ptr<SshChannel>> openChannelThrough(SshPool& pool, QString hostId, QString host,
                                                            int port) {
    auto connecting = pool.client(hostId);
    // The frame holds this shared pointer until the channel is open, so the connection cannot be
    // destroyed during the second wait.
    std::shared_ptr<SshConnection> connection = co_await std::move(connecting);
    // The originator is not known to the server in any useful way; the loopback address and port 0 say so.
    auto opening = connection->openDirectTcpip(host, port, QStringLiteral("127.0.0.1"), 0);
    co_return co_await std::move(opening);
}

// Cancels a server-side forward without waiting for or reporting the answer.
QCoro::Task<void> cancelQuietly(std::shared_ptr<SshConnection> connection, int port) {
    // The task is detached by its caller, so a failure has nobody waiting for it and ends here.
    // The `connection` parameter keeps the connection alive until the request is answered.
    try {
        auto cancelling = connection->cancelForward(QString(), port);
        co_await std::move(cancelling);
    } catch (...) {
        // The forward ends with the connection anyway.
    }
}

// The address a listener binds to: an address text as it is, a name through the resolver.
QCoro::Task<QHostAddress> bindAddress(QString text, QObject* context) {
    QHostAddress address;
    if (address.setAddress(text))
        co_return address;
    // QPromise can only be moved, so the callback shares it through a pointer, which also keeps it
    // alive until the lookup reports.
    auto promise = std::make_shared<QPromise<QHostInfo>>();
    QFuture<QHostInfo> future = promise->future();
    promise->start();
    QHostInfo::lookupHost(text, context, [promise](const QHostInfo& info) {
        promise->addResult(info);
        promise->finish();
    });
    const QHostInfo info = co_await future;
    // A lookup can succeed with no addresses, and constFirst() needs a non-empty list, so both
    // cases fail. The system code 0 keeps `_describe` from reading this as a port in use.
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
        throw SocketError(QStringLiteral("Could not resolve the bind address ") + text +
                              QStringLiteral(": ") + info.errorString(),
                          0);
    co_return info.addresses().constFirst();
}

} // namespace

// A server-side forward held for a remote tunnel.
struct ForwardService::_RemoteForward {
    // Sharing ownership keeps the connection alive for as long as the tunnel holds its forward.
    std::shared_ptr<SshConnection> connection;
    int port = 0; // as bound by the server
    // The subscription to the connection's `closed` signal. It is cut before a deliberate close,
    // so that stopping a tunnel does not start a reconnect countdown.
    QMetaObject::Connection lossWatch;
};

// One SOCKS5 conversation before it is relayed.
struct ForwardService::_Socks5Handshake {
    PortForward forward;
    // The tunnel's epoch when the client was accepted. It is compared again once the channel is
    // open, so a client accepted before a restart is not relayed by the new run.
    quint64 epoch = 0;
    std::unique_ptr<TcpStream> socket;
    std::unique_ptr<QObject> subscription; // context of the handshake's handlers on the socket
    Socks5Parser parser;
    QTimer wait; // the wait for the next piece of the handshake
};

// The pool is reached only through the two callables built here. They capture it by reference, so
// it must outlive the service.
ForwardService::ForwardService(AppStore& store, SshPool& pool, Options options, QObject* parent)
    : QObject(parent)
    , _store(store)
    , _options(options)
    , _openTunnelChannel([&pool](QString hostId, QString host, int port) {
        return openChannelThrough(pool, std::move(hostId), std::move(host), port);
    })
    , _connectHost([&pool](QString hostId) { return connectThrough(pool, std::move(hostId)); }) {
    connect(&_store, &AppStore::changed, this, &ForwardService::_pruneDeleted);
}

ForwardService::ForwardService(AppStore& store, SshPool& pool, QObject* parent)
    : ForwardService(store, pool, Options(), parent) {}

// Teardown closes the tunnels' connections while the service is still a live QObject, so their
// `onClose` callbacks still find it.
ForwardService::~ForwardService() {
    // The ids are copied first because `_teardown` erases from `_running`, which would invalidate
    // a loop over it.
    std::vector<QString> ids;
    for (const auto& [id, forward] : _running)
        ids.push_back(id);
    for (const QString& id : ids)
        _teardown(id);
    // `_teardown` does not touch handshakes, so they are dropped here. One that is waiting for its
    // channel is also held by its coroutine, which sees that the service is gone and returns.
    _handshakes.clear();
}

ForwardService& ForwardService::instance() {
    static ForwardService service(AppStore::instance(), SshPool::instance());
    return service;
}

int ForwardService::retryDelaySeconds(int attempt) {
    return reconnectDelaySeconds(attempt);
}

// An id may be missing or may still map to an empty set after its last connection closed; both
// give 0.
int ForwardService::openConnections(const QString& id) const {
    const auto it = _conns.find(id);
    return it == _conns.end() ? 0 : int(it->second.size());
}

std::optional<QString> ForwardService::errorOf(const QString& id) const {
    const auto it = _errors.find(id);
    if (it == _errors.end())
        return std::nullopt;
    return it->second;
}

// The id alone is not enough: if a tunnel with epoch 3 is stopped and started again as epoch 4
// during a wait, the id is running again, but the coroutine holding 3 must not act for the new
// run.
bool ForwardService::_isCurrent(const QString& id, quint64 epoch) const {
    const auto it = _epochs.find(id);
    return it != _epochs.end() && it->second == epoch && _running.count(id) != 0;
}

// Coroutines call this before their first wait to remember which run they belong to. An id that is
// not running gives 0.
quint64 ForwardService::_epochOf(const QString& id) const {
    const auto it = _epochs.find(id);
    return it == _epochs.end() ? 0 : it->second;
}

// A failure is not thrown to the caller: it is stored as the tunnel's error text, which `errorOf`
// returns, and the tunnel is taken down.
QCoro::Task<void> ForwardService::start(PortForward f) {
    QPointer<ForwardService> self(this);
    // Starting a running tunnel restarts it. The old run goes first, so that its listener has
    // given up the port before the new one binds.
    if (_running.count(f.id) != 0) {
        auto stopping = stop(f.id);
        co_await std::move(stopping);
        if (!self)
            co_return;
    }
    _errors.erase(f.id);
    // The entry and the epoch are set before the first wait, so a stop during connecting can
    // remove them and the check after the wait notices.
    _running[f.id] = f;
    const quint64 epoch = ++_lastEpoch;
    _epochs[f.id] = epoch;

    std::exception_ptr failure;
    try {
        if (f.type == ForwardType::remote) {
            auto starting = _startRemote(f);
            co_await std::move(starting);
        } else {
            // The host is connected before anything listens: a host that cannot be reached fails the start.
            auto connecting = _connectHost(f.hostId);
            co_await std::move(connecting);
            if (self && _isCurrent(f.id, epoch)) {
                auto binding = _bind(f);
                co_await std::move(binding);
            }
        }
    } catch (...) {
        // The exception is kept rather than handled here, because the check that the service still
        // exists must come before any member is used.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // A failure of a run that was stopped or replaced meanwhile is dropped. `_teardown` leaves
    // `_errors` alone, so the text stored just before it stays visible.
    if (failure && _isCurrent(f.id, epoch)) {
        _errors[f.id] = _describe(failure, f);
        _teardown(f.id);
    }
    Q_EMIT changed();
}

// Nothing is awaited here and a QCoro task runs at once up to its first suspension, so the tunnel
// is already down when the call returns. `id` is a copy because teardown erases the map entries a
// reference could point into.
QCoro::Task<void> ForwardService::stop(QString id) {
    _teardown(id);
    _errors.erase(id);
    Q_EMIT changed();
    co_return;
}

void ForwardService::startAuto() {
    for (const PortForward& f : _store.forwards) {
        // The tasks are detached, so one slow host does not hold up the tunnels after it.
        if (f.autoStart)
            CrashLog::detach(start(f), QStringLiteral("Starting a tunnel"));
    }
}

// An exception from resolving or listening goes up to `start`, which turns it into the tunnel's
// error; `_servers` is not touched before the listener is up.
QCoro::Task<void> ForwardService::_bind(PortForward f) {
    QPointer<ForwardService> self(this);
    const quint64 epoch = _epochOf(f.id);
    auto resolving = bindAddress(f.bindHost, this);
    const QHostAddress address = co_await std::move(resolving);
    if (!self || !_isCurrent(f.id, epoch))
        co_return;
    auto server = std::make_unique<TcpListener>();
    server->listenOn(address, f.bindPort);
    // The handler holds a copy of the forward, so connections accepted later still use the
    // settings the tunnel was started with.
    connect(server.get(), &TcpListener::accepted, this, [this, f](qintptr descriptor) {
        auto socket = std::make_unique<TcpStream>(int(descriptor));
        if (f.type == ForwardType::dynamic)
            _socks5(f, std::move(socket));
        else
            CrashLog::detach(_onLocal(f, std::move(socket)), QStringLiteral("A tunnel connection"));
    });
    _servers[f.id] = std::move(server);
}

// Handles one client of a local tunnel: opens a channel to the fixed target, then joins the two.
// The client's socket lives in this frame until the `_Conn` takes it over.
QCoro::Task<void> ForwardService::_onLocal(PortForward f, std::unique_ptr<TcpStream> socket) {
    QPointer<ForwardService> self(this);
    const quint64 epoch = _epochOf(f.id);
    std::unique_ptr<SshChannel> channel;
    std::exception_ptr failure;
    try {
        auto opening = _openTunnelChannel(f.hostId, f.targetHost, f.targetPort);
        channel = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // One failed channel closes this client only; the listener stays up and the next client gets a
    // new attempt.
    if (failure) {
        socket.reset();
        if (_isCurrent(f.id, epoch))
            _setError(f.id, QStringLiteral("Last connection failed: ") + _describe(failure, f));
        co_return;
    }
    if (!_isCurrent(f.id, epoch))
        co_return; // stopped meanwhile: the channel and the socket go with this frame
    _clearError(f.id);
    // Tracking comes before `pipe`, because relaying can close the connection at once, and
    // `onClose` must be set by then for it to leave the set.
    auto conn = _track(f.id, std::make_shared<_Conn>(std::move(socket), std::move(channel)));
    conn->pipe();
}

// Begins the SOCKS5 conversation of a dynamic tunnel's client. `_handshakes` owns it while the
// handlers feed it; it leaves the set through `_socks5Abort` or when `_socks5Connect` hands its
// socket to a `_Conn`.
void ForwardService::_socks5(PortForward f, std::unique_ptr<TcpStream> socket) {
    auto handshake = std::make_shared<_Socks5Handshake>();
    handshake->forward = std::move(f);
    handshake->epoch = _epochOf(handshake->forward.id);
    handshake->socket = std::move(socket);
    handshake->subscription = std::make_unique<QObject>();
    _handshakes.insert(handshake);

    // Raw pointers in the handlers: the handshake owns the objects they are connected through.
    _Socks5Handshake* raw = handshake.get();
    // Returns null once the handshake has left the set, which makes late events harmless. The
    // shared pointer it returns keeps the handshake alive while a handler runs, even if that
    // handler removes it.
    auto find = [this, raw]() -> std::shared_ptr<_Socks5Handshake> {
        for (const auto& candidate : _handshakes) {
            if (candidate.get() == raw)
                return candidate;
        }
        return nullptr;
    };
    QObject* context = handshake->subscription.get();
    connect(raw->socket.get(), &TcpStream::dataReceived, context, [this, find](const QByteArray& bytes) {
        if (auto found = find())
            _socks5Step(found, bytes);
    });
    // The client ending its stream or failing in the middle of the handshake ends the conversation.
    auto ended = [this, find] {
        if (auto found = find())
            _socks5Abort(found);
    };
    connect(raw->socket.get(), &TcpStream::readFinished, context, ended);
    connect(raw->socket.get(), &TcpStream::errorOccurred, context, ended);
    raw->wait.setSingleShot(true);
    raw->wait.setInterval(_options.socksWait);
    connect(&raw->wait, &QTimer::timeout, context, ended);
    raw->wait.start();
    raw->socket->setReading(true);
}

void ForwardService::_socks5Step(const std::shared_ptr<_Socks5Handshake>& handshake,
                                 const QByteArray& bytes) {
    Socks5Step step = handshake->parser.feed(bytes);
    // The reply is queued before the step is acted on, so with `abort` the client still gets its
    // answer before the socket closes.
    if (!step.reply.isEmpty())
        handshake->socket->write(step.reply); // a failed write shows as an error event
    switch (step.kind) {
    case Socks5Step::Kind::needMore:
        handshake->wait.start(); // each wait for more bytes has its own time limit
        return;
    case Socks5Step::Kind::abort:
        _socks5Abort(handshake);
        return;
    case Socks5Step::Kind::connect:
        handshake->wait.stop();
        // Nothing more is read until the relay takes over; what the client sends meanwhile waits in the
        // kernel.
        handshake->socket->setReading(false);
        // Bytes the client sent right behind its request travel along as `leftover` and are the
        // first to go into the channel.
        CrashLog::detach(_socks5Connect(handshake, step.host, step.port, step.leftover),
                         QStringLiteral("A tunnel connection"));
        return;
    }
}

// Can run again on the same handshake: the released members are null by then and erasing a missing
// entry does nothing. Callers pass their own shared pointer, not the set's element, as the erase
// would otherwise destroy the object in use.
void ForwardService::_socks5Abort(const std::shared_ptr<_Socks5Handshake>& handshake) {
    handshake->wait.stop();
    if (handshake->subscription) {
        QObject::disconnect(handshake->socket.get(), nullptr, handshake->subscription.get(), nullptr);
        QObject::disconnect(&handshake->wait, nullptr, handshake->subscription.get(), nullptr);
        // Deletion is deferred because this can run inside a signal of the socket or the timer.
        handshake->subscription.release()->deleteLater();
    }
    if (handshake->socket) {
        handshake->socket->shutdownWrite(); // a reply already queued still goes out before the end
        handshake->socket->close();
        handshake->socket.release()->deleteLater();
    }
    _handshakes.erase(handshake);
}

QCoro::Task<void> ForwardService::_socks5Connect(std::shared_ptr<_Socks5Handshake> handshake, QString host,
                                                 int port, QByteArray pending) {
    QPointer<ForwardService> self(this);
    const PortForward f = handshake->forward;
    std::unique_ptr<SshChannel> channel;
    std::exception_ptr failure;
    try {
        // The name goes to the SSH library as a C string, which would end at the NUL: "127.0.0.1\0.example"
        // would reach 127.0.0.1.
        if (host.contains(QChar(0)))
            throw Error(QStringLiteral("The destination name holds a NUL byte"));
        auto opening = _openTunnelChannel(f.hostId, host, port);
        channel = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    // The socket is null if the client failed while the channel was opening, as `_socks5Abort`
    // released it. A channel opened in the meantime goes with this frame.
    if (!self || !handshake->socket)
        co_return;
    if (failure) {
        // The client gets the same reply code whatever went wrong; the actual reason goes into the
        // tunnel's error text.
        handshake->socket->write(Socks5Parser::reply(Socks5Parser::replyHostUnreachable));
        _setError(f.id, QStringLiteral("Last connection to ") + shownDestination(host) + QLatin1Char(':') +
                            QString::number(port) + QStringLiteral(" failed: ") + _describe(failure, f));
        _socks5Abort(handshake);
        co_return;
    }
    if (!_isCurrent(f.id, handshake->epoch)) {
        channel.reset();
        _socks5Abort(handshake); // stopped meanwhile: no reply
        co_return;
    }
    _clearError(f.id);
    // The success reply is queued before relaying begins, so it precedes the destination's bytes.
    // If part of it is still unsent, `pipe` sees that in `bytesToWrite()` and relays in chunks
    // instead of handing over the descriptor.
    handshake->socket->write(Socks5Parser::reply(Socks5Parser::replySucceeded));
    handshake->wait.stop();
    QObject::disconnect(&handshake->wait, nullptr, handshake->subscription.get(), nullptr);
    auto conn = _track(
        f.id, std::make_shared<_Conn>(std::move(handshake->socket), std::move(channel), std::move(pending)));
    // The old handlers stay connected until `pipe` drops them, but once the handshake is erased
    // their lookup finds nothing, so they cannot take relay events for handshake ones.
    auto subscription = std::move(handshake->subscription);
    _handshakes.erase(handshake);
    conn->pipe(std::move(subscription));
}

// Serves both the first start and each retry. Failures are thrown, since `start` reports them
// while `_retryRemote` begins another countdown.
QCoro::Task<void> ForwardService::_startRemote(PortForward f) {
    QPointer<ForwardService> self(this);
    const quint64 epoch = _epochOf(f.id);
    auto connecting = _connectHost(f.hostId);
    std::shared_ptr<SshConnection> connection = co_await std::move(connecting);
    if (!self)
        co_return;

    // One handler per connection serves all remote tunnels on it; channels are matched by their port.
    SshConnection* raw = connection.get();
    // The handler captures the raw pointer, since a shared one would make the connection keep
    // itself alive. It is set before the request, so it is in place when the server starts to
    // forward.
    connection->setForwardHandler([self, raw](std::unique_ptr<SshChannel> channel, int port, QString, int) {
        if (self)
            self->_onForwardedChannel(raw, std::move(channel), port);
    });

    // Bind address "": the server listens where its own configuration allows; `bindHost` is not sent.
    int bound = 0;
    bool refused = false;
    try {
        auto listening = connection->listenForward(QString(), f.bindPort);
        bound = co_await std::move(listening);
    } catch (...) {
        // If the connection is still open, the server itself said no, which gets its own message;
        // if it has closed, the original error tells more and is passed on.
        if (!connection->isClosed())
            refused = true;
        else
            throw;
    }
    if (refused)
        throw Error(QStringLiteral("Server refused remote forward on port ") + QString::number(f.bindPort));
    if (!self)
        co_return;

    auto forward = std::make_shared<_RemoteForward>();
    forward->connection = connection;
    // The bound port can differ from the requested one: asked for port 0, an SSH server picks a
    // free port. Matching channels and cancelling both need the real number.
    forward->port = bound;
    if (!_isCurrent(f.id, epoch)) {
        // The server is already listening, but `_teardown` could not see a forward that was not in
        // the map yet, so it is cancelled here.
        _closeRemote(forward); // stopped while this was under way
        co_return;
    }
    _remoteForwards[f.id] = forward;
    _clearError(f.id);
    std::weak_ptr<_RemoteForward> weak = forward;
    // Acts only if the map still holds this very forward. The signal and the deferred call below
    // may both arrive; the first erases the entry and the second finds nothing, so one loss starts
    // one countdown.
    auto lost = [this, f, weak] {
        const auto held = weak.lock();
        const auto it = _remoteForwards.find(f.id);
        if (!held || _running.count(f.id) == 0 || it == _remoteForwards.end() || it->second != held)
            return;
        QObject::disconnect(held->lossWatch);
        _remoteForwards.erase(it);
        _scheduleRemoteRetry(f, 0);
    };
    forward->lossWatch = connect(connection.get(), &SshConnection::closed, this, lost);
    // A connection that closed before the watch was set will not signal again. The call is
    // deferred so that the retry starts from the event loop, not inside this coroutine.
    if (connection->isClosed())
        QTimer::singleShot(0, this, lost); // ended before the watch was set
}

void ForwardService::_onForwardedChannel(SshConnection* connection, std::unique_ptr<SshChannel> channel,
                                         int port) {
    for (const auto& [id, forward] : _remoteForwards) {
        // Both must match, as two servers can forward the same port number. `_running.at` finds
        // the id because `_teardown` removes a tunnel from both maps in one go.
        if (forward->connection.get() == connection && forward->port == port) {
            CrashLog::detach(_dialRemote(_running.at(id), std::move(channel)),
                             QStringLiteral("A tunnel connection"));
            return;
        }
    }
    // No tunnel holds this forward any more: the channel closes as it goes.
}

// The far half of a remote tunnel: the server has accepted a client, and the target is dialled
// from this PC while the channel waits in the frame.
QCoro::Task<void> ForwardService::_dialRemote(PortForward f, std::unique_ptr<SshChannel> channel) {
    QPointer<ForwardService> self(this);
    const quint64 epoch = _epochOf(f.id);
    std::unique_ptr<TcpStream> socket;
    bool failed = false;
    try {
        auto connecting = TcpStream::connectTo(f.targetHost, f.targetPort, _options.dialTimeout);
        socket = co_await std::move(connecting);
    } catch (...) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed) {
        // Dropping the channel closes it, so the client on the server side is not left waiting for
        // a target that did not answer.
        channel.reset();
        _setError(f.id, QStringLiteral("Could not reach ") + f.targetHost + QLatin1Char(':') +
                            QString::number(f.targetPort) + QStringLiteral(" from this PC"));
        co_return;
    }
    if (!_isCurrent(f.id, epoch))
        co_return;
    auto conn = _track(f.id, std::make_shared<_Conn>(std::move(socket), std::move(channel)));
    conn->pipe();
}

// The watch goes first, so a later loss of the connection does not bring a stopped tunnel back. On
// a closed connection there is nothing left to cancel.
void ForwardService::_closeRemote(const std::shared_ptr<_RemoteForward>& forward) {
    QObject::disconnect(forward->lossWatch);
    if (!forward->connection->isClosed())
        CrashLog::detach(cancelQuietly(forward->connection, forward->port),
                         QStringLiteral("Closing a remote tunnel"));
}

// `attempt` counts from 0 for the first countdown after a loss. The tunnel stays in `_running`
// with the same epoch throughout, so a stop still ends the cycle.
void ForwardService::_scheduleRemoteRetry(PortForward f, int attempt) {
    const int delay = retryDelaySeconds(attempt);
    _setError(f.id, QStringLiteral("Connection lost, reconnecting in ") + QString::number(delay) +
                        QStringLiteral("s\u2026"));
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    // With a `retryUnit` of one second, a delay of 5 waits the 5 seconds that the text announces.
    timer->setInterval(_options.retryUnit * delay);
    connect(timer.get(), &QTimer::timeout, this, [this, f, attempt] {
        CrashLog::detach(_retryRemote(f, attempt), QStringLiteral("Opening a remote tunnel again"));
    });
    timer->start();
    // The old timer is released before its slot is overwritten; assigning over it would delete it
    // on the spot, perhaps inside its own signal.
    if (auto old = _retryTimers.find(f.id); old != _retryTimers.end()) {
        old->second->stop();
        old->second.release()->deleteLater();
    }
    _retryTimers[f.id] = std::move(timer);
    Q_EMIT changed();
}

QCoro::Task<void> ForwardService::_retryRemote(PortForward f, int attempt) {
    QPointer<ForwardService> self(this);
    if (auto it = _retryTimers.find(f.id); it != _retryTimers.end()) {
        it->second.release()->deleteLater(); // this runs inside its timeout signal
        _retryTimers.erase(it);
    }
    if (_running.count(f.id) == 0)
        co_return;
    const quint64 epoch = _epochOf(f.id);
    bool failed = false;
    try {
        auto starting = _startRemote(f);
        co_await std::move(starting);
    } catch (...) {
        failed = true; // not shown: the next countdown replaces it
    }
    if (!self)
        co_return;
    Q_EMIT changed();
    // Another failure lengthens the count, not the epoch: attempt 0 is followed by 1, then 2, with
    // no limit here until it succeeds or the tunnel is stopped. A later loss begins at 0 again.
    if (failed && _isCurrent(f.id, epoch))
        _scheduleRemoteRetry(f, attempt + 1);
}

// Errors for a tunnel that is not running are ignored, so a connection that fails late does not
// put back a text that `stop` has just erased.
void ForwardService::_setError(const QString& id, const QString& text) {
    if (_running.count(id) == 0)
        return;
    _errors[id] = text;
    Q_EMIT changed();
}

// Signals only when there was a text to remove, so a healthy tunnel does not cause a `changed`
// here for each new connection.
void ForwardService::_clearError(const QString& id) {
    if (_errors.erase(id) != 0)
        Q_EMIT changed();
}

QString ForwardService::_describe(const std::exception_ptr& error, const PortForward& f) const {
    // Rethrowing is how the stored exception gets its type back for the handlers below. Error must
    // come before std::exception, which it derives from: its QString is ready to show, while
    // `what()` is bytes that need decoding.
    try {
        std::rethrow_exception(error);
    } catch (const SocketError& socketError) {
        // With `bindPort` 8080, code 98 gives "Port 8080 is already in use on this PC". Remote
        // tunnels are left out because their port is bound on the server.
        const int code = socketError.osCode;
        // Address in use on macOS, Linux and Windows.
        if (f.type != ForwardType::remote && (code == 48 || code == 98 || code == 10048))
            return QStringLiteral("Port ") + QString::number(f.bindPort) +
                   QStringLiteral(" is already in use on this PC");
        return socketError.message();
    } catch (const Error& other) {
        return other.message();
    } catch (const std::exception& other) {
        return QString::fromLocal8Bit(other.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

// Puts the connection into the tunnel's set, which owns it from here on, and arranges for it to
// leave the set when it closes.
std::shared_ptr<ForwardService::_Conn> ForwardService::_track(const QString& id,
                                                              std::shared_ptr<_Conn> conn) {
    _conns[id].insert(conn);
    std::weak_ptr<_Conn> weak = conn;
    QPointer<ForwardService> self(this);
    // The callback holds a weak pointer, because a shared one stored inside the connection would
    // keep it alive for good. After a teardown the id is gone from `_conns`, and only the signal
    // remains to be sent.
    conn->onClose = [self, id, weak] {
        if (!self)
            return;
        if (const auto held = weak.lock()) {
            if (auto it = self->_conns.find(id); it != self->_conns.end())
                it->second.erase(held);
        }
        Q_EMIT self->changed();
    };
    Q_EMIT changed();
    return conn;
}

void ForwardService::_teardown(const QString& id) {
    // These two go first: they make `_isCurrent` false for suspended coroutines, and whatever the
    // closing below triggers already sees the tunnel as stopped. `_errors` is left to the callers,
    // as `start` wants to keep its text and `stop` does not.
    _running.erase(id);
    _epochs.erase(id);
    if (auto it = _retryTimers.find(id); it != _retryTimers.end()) {
        it->second->stop();
        it->second.release()->deleteLater();
        _retryTimers.erase(it);
    }
    if (auto it = _servers.find(id); it != _servers.end()) {
        // Closing at once frees the port for a restart; only the deletion of the object waits for
        // the event loop.
        it->second->close();
        it->second.release()->deleteLater();
        _servers.erase(it);
    }
    if (auto it = _remoteForwards.find(id); it != _remoteForwards.end()) {
        const auto forward = it->second;
        _remoteForwards.erase(it);
        _closeRemote(forward);
    }
    if (auto it = _conns.find(id); it != _conns.end()) {
        // Each `close()` runs `onClose`, which erases from the set stored under this id. Moving
        // the set out and removing the entry first keeps that from changing the set being looped
        // over.
        const auto conns = std::move(it->second);
        _conns.erase(it);
        for (const auto& conn : conns)
            conn->close();
    }
}

// Only ids are compared, so a tunnel that was edited but not deleted keeps running with the
// settings it was started with.
void ForwardService::_pruneDeleted() {
    QSet<QString> stored;
    for (const PortForward& f : _store.forwards)
        stored.insert(f.id);
    // Collected first, because `stop` erases from `_running` before it returns.
    std::vector<QString> gone;
    for (const auto& [id, forward] : _running) {
        if (!stored.contains(id))
            gone.push_back(id);
    }
    for (const QString& id : gone)
        CrashLog::detach(stop(id), QStringLiteral("Stopping a tunnel"));
}

} // namespace brisklane
