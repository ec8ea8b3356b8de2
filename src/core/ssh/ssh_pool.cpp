/*
 * Keeps connections to saved hosts for reuse, runs commands over them and reaches hosts through
 * jump hosts. A request takes the live connection from one map, else joins the attempt held in a
 * second map, else starts an attempt that fills in the options from the store, connects, pins a
 * new host key and records the connection. A host behind a jump host sends the same request for
 * that jump host first, so a chain is built from its far end by recursion. Channels open in
 * detached tasks, which lets the caller limit its wait. The maps have no lock, and the pool may be
 * destroyed while a coroutine is suspended, so members are touched only after a check that it
 * still exists.
 */
#include "ssh/ssh_pool.h"

#include "diagnostics/crash_log.h"
#include "error.h"
#include "platform/paths.h"
#include "platform/sockets.h"
#include "platform/ssh_agent.h"
#include "ssh/host_key_mismatch.h"
#include "ssh/sign_in_refused.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/utf8_decoder.h"
#include "storage/app_store.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QPointer>
#include <QPromise>
#include <QSet>

namespace brisklane {

// A channel opened apart from the caller so that the caller can stop waiting for it when its time-out runs
// out. A channel that opens after that is closed at once (a command is killed first).
class ChannelOpening : public QObject {
    Q_OBJECT

public:
    using Open = std::function<QCoro::Task<std::unique_ptr<SshChannel>>()>;

    // The task runs at once up to its first suspension, so the opening may already be settled when
    // this returns. The shared pointer held by the task keeps the result object alive even when
    // the caller has stopped waiting.
    static void start(Open open, bool isCommand, std::shared_ptr<ChannelOpening> opening) {
        CrashLog::detach(_run(std::move(open), isCommand, std::move(opening)),
                         QStringLiteral("Opening a channel"));
    }

    // True once `channel` or `error` is filled in. Callers test this rather than the outcome of
    // their wait, because it alone tells a result from a time-out.
    bool settled = false;
    // Set by a caller that gives up. It does not interrupt the open; it is read when the open
    // succeeds and decides what becomes of the channel.
    bool abandoned = false;
    std::unique_ptr<SshChannel> channel;
    std::exception_ptr error;

Q_SIGNALS:
    // Emitted once the result is in place. A signal is not remembered, so whoever waits for it
    // must check `settled` first.
    void done();

private:
    // Parameters are taken by value because they must live in the coroutine frame. `open` holds
    // the captured connection, which has to stay alive while the open it started is suspended.
    static QCoro::Task<void> _run(Open open, bool isCommand, std::shared_ptr<ChannelOpening> opening) {
        try {
            auto opened = open(); // not a temporary of the co_await (GCC 12)
            std::unique_ptr<SshChannel> channel = co_await std::move(opened);
            // Nobody is left to take the channel, so it ends here, with `settled` still false and
            // no signal sent.
            if (opening->abandoned) {
                // Closing a channel does not by itself guarantee that the remote process ends,
                // hence the signal before the close.
                if (isCommand)
                    channel->sendSignal("KILL");
                channel->close();
                co_return;
            }
            opening->channel = std::move(channel);
        } catch (...) {
            // Kept for the waiting coroutine, which rethrows it where it can add context; thrown
            // from here it would reach only the detached task.
            opening->error = std::current_exception();
        }
        // The result is stored first, then the flag, then the signal: the waiter may resume from
        // within the emit and reads both.
        opening->settled = true;
        Q_EMIT opening->done();
    }
};

SshPool::SshPool(AppStore& store, Timeouts timeouts, QObject* parent)
    : QObject(parent)
    , _store(store)
    , _timeouts(timeouts) {}

SshPool::~SshPool() = default;

SshPool& SshPool::instance() {
    static SshPool pool(AppStore::instance());
    return pool;
}

// An entry alone is not enough: a connection may be closed already while its `closed` signal has
// yet to remove it from the map.
bool SshPool::isConnected(const QString& hostId) const {
    const auto it = _clients.find(hostId);
    return it != _clients.end() && !it->second->isClosed();
}

QCoro::Task<std::shared_ptr<SshConnection>> SshPool::client(QString hostId, Asking asking) {
    if (isConnected(hostId)) {
        // A copy: QCoro's return_value moves from a non-const lvalue, which would empty the map entry.
        std::shared_ptr<SshConnection> live = _clients.at(hostId);
        co_return live;
    }

    QFuture<std::shared_ptr<SshConnection>> attempt;
    // Callers that ask during an attempt share its future, and so its connection or its exception.
    // The attempt keeps the `asking` of the caller that started it.
    if (const auto pending = _pending.find(hostId); pending != _pending.end()) {
        attempt = pending->second;
    } else {
        auto promise = std::make_shared<QPromise<std::shared_ptr<SshConnection>>>();
        promise->start();
        attempt = promise->future();
        // Must be stored before the attempt starts: the attempt may fail without ever suspending,
        // as for an unknown host, and erase its entry. Storing afterwards would leave a finished
        // attempt in the map for later callers to join.
        _pending[hostId] = attempt;
        // Runs on by itself; ends by finishing the promise.
        CrashLog::detach(_runAttempt(hostId, promise, asking), QStringLiteral("Connecting"));
    }
    // Waits on the local copy of the future, which stays valid after the attempt has erased its
    // map entry.
    co_return co_await attempt;
}

QCoro::Task<void> SshPool::_runAttempt(QString hostId,
                                       std::shared_ptr<QPromise<std::shared_ptr<SshConnection>>> promise,
                                       Asking asking) {
    // Becomes null if the pool is destroyed while the connect is suspended; the promise is still
    // completed for those who wait.
    QPointer<SshPool> self(this);
    try {
        auto connecting = _connect(hostId, asking); // not a temporary of the co_await (GCC 12)
        auto connection = co_await std::move(connecting);
        // Erased before the outcome is published, so that a caller who wakes up and asks again
        // does not join an attempt that is over.
        if (self)
            self->_pending.erase(hostId);
        promise->addResult(connection);
    } catch (...) {
        if (self)
            self->_pending.erase(hostId);
        promise->setException(std::current_exception());
    }
    promise->finish();
}

QCoro::Task<std::shared_ptr<SshConnection>> SshPool::_connect(QString hostId, Asking asking) {
    const Host* found = _store.hostById(hostId);
    if (!found)
        throw Error(QStringLiteral("Unknown host ") + hostId);
    // A copy, since the store's record may change or go away during the waits below.
    const Host host = *found;
    // The whole chain is checked before connecting. With A through B and B through A, the attempt
    // for B would otherwise join the pending attempt for A, which is itself waiting for B.
    const QString chainProblem =
        jumpChainProblem(host, [this](const QString& id) -> const Host* { return _store.hostById(id); });
    if (!chainProblem.isEmpty())
        throw Error(chainProblem);

    SshConnectOptions options;
    options.hostName = host.name;
    options.host = host.host;
    options.port = host.port;
    options.username = host.username;
    options.authType = host.authType;
    // A saved password goes with every kind of sign-in: a server may ask for it after a key.
    if (host.password)
        options.password = host.password->toUtf8();
    // Passphrase and certificate belong to the key and are passed on only along with it.
    if (host.authType == AuthType::publicKey && host.privateKey && !host.privateKey->isEmpty()) {
        options.privateKey = host.privateKey->toUtf8();
        if (host.privateKeyPassphrase)
            options.passphrase = host.privateKeyPassphrase->toUtf8();
        if (host.certificate)
            options.certificate = host.certificate->trimmed().toUtf8();
    }
    options.pinnedFingerprint = host.hostKeyFingerprint;
    // An empty saved fingerprint counts as none; left in place it would be a pin instead of a
    // first use.
    if (options.pinnedFingerprint && options.pinnedFingerprint->isEmpty())
        options.pinnedFingerprint.reset();
    options.keepAliveSeconds = host.keepAliveInterval;
    options.connectTimeout = _timeouts.connect;
    options.handshakeTimeout = _timeouts.handshake;
    {
        const platform::SshAgentLocation agent = platform::sshAgentLocation();
        options.agentAddress = agent.address;
        options.agentMissing = agent.missing;
    }
    if (asking == Asking::mayAsk)
        options.promptAsker = _promptAsker;

    QPointer<SshPool> self(this);
    std::unique_ptr<SshChannel> carrier;
    if (host.jumpHostId && !host.jumpHostId->isEmpty()) {
        auto finding = _openWay(host, asking); // not a temporary of the co_await (GCC 12)
        carrier = co_await std::move(finding);
        // The pool may have gone during the wait. Throwing here also destroys the carrier channel,
        // which nothing uses yet.
        if (!self)
            throw Error(QStringLiteral("The SSH connection to ") + host.host + QStringLiteral(" was closed"));
        // The session's socket is one end of a pair; the jump connection's I/O thread relays the other end
        // to the channel, both ways.
        QString why;
        const auto pair = platform::connectedSocketPair(&why);
        if (!pair)
            throw Error(QStringLiteral("Could not make a socket pair for the connection to ") + host.host +
                        QStringLiteral(": ") + why);
        // Starts at the present time because the silence check measures from it; zero would date
        // the last received bytes to the clock's epoch.
        options.receivedAtNs =
            std::make_shared<std::atomic<qint64>>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      std::chrono::steady_clock::now().time_since_epoch())
                                                      .count());
        carrier->relay(int((*pair)[0]), options.receivedAtNs);
        platform::closeSocket((*pair)[0]); // the channel keeps a duplicate
        // This end is not closed here: the connection's loop owns it.
        options.socket = int((*pair)[1]);
    }

    auto opening = SshConnection::open(std::move(options)); // not a temporary of the co_await (GCC 12)
    std::shared_ptr<SshConnection> connection = co_await std::move(opening);
    // The connection's bytes run through the carrier, so it is handed over instead of being
    // destroyed when this function returns.
    if (carrier)
        connection->carryOver(std::move(carrier));
    // Without the pool there is nowhere to pin or record, but the waiting caller still gets its
    // connection.
    if (!self)
        co_return connection;

    // Pin on first use, once authentication succeeded; the live host may have changed meanwhile.
    if (!host.hostKeyFingerprint || host.hostKeyFingerprint->isEmpty()) {
        // A host deleted meanwhile is not pinned. Otherwise only the fingerprint is set on a copy
        // of the current record, so edits made during the handshake survive.
        if (Host* live = _store.hostById(hostId)) {
            Host pinned = *live;
            pinned.hostKeyFingerprint = connection->hostKeyFingerprint();
            auto saving = _store.upsertHost(std::move(pinned));
            co_await std::move(saving);
            if (!self)
                co_return connection;
        }
    }

    _clients[hostId] = connection;
    // The slot is stored with the connection's own signal, so a shared pointer captured there
    // would keep the connection alive through itself.
    std::weak_ptr<SshConnection> weak = connection;
    connect(connection.get(), &SshConnection::closed, this, [this, hostId, weak] {
        const auto it = _clients.find(hostId);
        // Compares the connection and not just the host: a late signal from an old connection must
        // not remove the one that replaced it.
        if (it != _clients.end() && it->second == weak.lock())
            _clients.erase(it);
    });
    // The connection may have closed before the slot was connected, for instance while the pin was
    // being saved; no signal would then remove the entry.
    if (connection->isClosed())
        _clients.erase(hostId);
    co_return connection;
}

// Gives a channel from the jump host's server to the target. Requires `jumpHostId` to be set,
// which the caller has checked. The jump connection comes from `client`, so it is shared with
// other users of that host.
QCoro::Task<std::unique_ptr<SshChannel>> SshPool::_openWay(Host host, Asking asking) {
    const Host* jump = _store.hostById(*host.jumpHostId);
    if (!jump)
        throw Error(QStringLiteral("The jump host of ") + host.name +
                    QStringLiteral(" is no longer a saved host: choose another one in its settings"));
    // Copied before the first wait, after which `jump` may no longer be valid.
    const QString jumpName = jump->name;
    const QString target = host.host + QLatin1Char(':') + QString::number(host.port);

    std::shared_ptr<SshConnection> via;
    try {
        auto connecting = client(*host.jumpHostId, asking); // not a temporary of the co_await (GCC 12)
        via = co_await std::move(connecting);
    } catch (const HostKeyMismatch&) {
        throw; // its text tells the user what to do, and it is the jump host's key that changed
    } catch (const SignInRefused& error) {
        // Rethrown as the same type, so a refused sign-in can still be told from other failures.
        // Each hop adds its prefix: for a target through B through A, a refusal by A reads "Jump
        // host B: Jump host A: ...".
        throw SignInRefused(QStringLiteral("Jump host ") + jumpName + QStringLiteral(": ") + error.message());
    } catch (const Error& error) {
        throw Error(QStringLiteral("Jump host ") + jumpName + QStringLiteral(": ") + error.message());
    }

    // The jump host's server connects to the target; that counts as this connection's TCP connect.
    auto opening = std::make_shared<ChannelOpening>();
    ChannelOpening::start(
        [via, address = host.host, port = host.port] {
            return via->openDirectTcpip(address, port, QStringLiteral("127.0.0.1"), 0);
        },
        false, opening);
    // If the open has already ended, `done` has been emitted and waiting for it would last the
    // full time-out.
    if (!opening->settled) {
        auto opened = qCoro(opening.get(), &ChannelOpening::done, _timeouts.connect);
        co_await std::move(opened);
    }
    const QString failed =
        QStringLiteral("Could not connect to ") + target + QStringLiteral(" through jump host ") + jumpName;
    if (!opening->settled) {
        // From here the detached task closes the channel should it still open.
        opening->abandoned = true;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(_timeouts.connect).count();
        throw Error(failed + QStringLiteral(": timed out after ") + QString::number(seconds) +
                    QStringLiteral(" seconds"));
    }
    if (opening->error) {
        try {
            // Only an `Error` gets the target and jump host put before its text; other exceptions
            // pass through unchanged.
            std::rethrow_exception(opening->error);
        } catch (const Error& error) {
            throw Error(failed + QStringLiteral(": ") + error.message());
        }
    }
    co_return std::move(opening->channel);
}

// Follows the jump hosts from `host` and gives the first problem as text for the user, or an empty
// string. Hosts come from `lookup`, and the pointers it gives must stay valid for the whole walk.
QString SshPool::jumpChainProblem(const Host& host,
                                  const std::function<const Host*(const QString&)>& lookup) {
    QStringList names{host.name};
    // Holds ids, since two hosts may share a name. The host itself is in from the start, so one
    // that jumps through itself is caught at the first step.
    QSet<QString> seen{host.id};
    const Host* at = &host;
    int hops = 0;
    while (at->jumpHostId && !at->jumpHostId->isEmpty()) {
        const Host* next = lookup(*at->jumpHostId);
        if (!next)
            return QStringLiteral("The jump host of ") + at->name +
                   QStringLiteral(" is no longer a saved host: choose another one in its settings");
        // Added before the loop check so that the text shows the repeated host: A through B
        // through A gives "A → B → A".
        names << next->name;
        if (seen.contains(next->id))
            return QStringLiteral("The jump hosts of ") + host.name +
                   QStringLiteral(" go round in a loop (") + names.join(QStringLiteral(" → ")) +
                   QStringLiteral("): choose another jump host in the host settings");
        // Counts before comparing, so a chain of exactly `maxJumpHosts` passes and the next hop
        // fails.
        if (++hops > maxJumpHosts)
            return host.name + QStringLiteral(" goes through more than ") + QString::number(maxJumpHosts) +
                   QStringLiteral(" jump hosts (") + names.join(QStringLiteral(" → ")) + QLatin1Char(')');
        seen.insert(next->id);
        at = next;
    }
    return {};
}

// Runs one command and collects its output. A time-out gives a result with exit code 124, the code
// the `timeout` tool uses; a failure to connect or to open the channel throws.
QCoro::Task<ExecResult> SshPool::exec(QString hostId, QString command, std::chrono::milliseconds timeout) {
    if (timeout < std::chrono::milliseconds(0) || timeout > maxExecTimeout)
        throw Error(
            QStringLiteral("A command time-out of ") +
            QString::number(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
            QStringLiteral(" seconds is out of range: it must lie between 0 and ") +
            QString::number(std::chrono::duration_cast<std::chrono::seconds>(maxExecTimeout).count()) +
            QStringLiteral(" seconds (about 24 days)"));
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
    const QString timedOutNote =
        QStringLiteral("\n[timed out after ") + QString::number(seconds) + QStringLiteral("s]");

    // Tasks are made before their co_await, never as temporaries inside it: GCC 12 destroys temporaries of a
    // co_await expression twice.
    auto connecting = client(hostId);
    std::shared_ptr<SshConnection> connection = co_await std::move(connecting);

    // Opening the channel counts against the time-out: a server that stopped answering holds the open until
    // the connection is found lost, which may take longer.
    QElapsedTimer clock;
    // Started only now, so time spent connecting or signing in is not charged to the command.
    clock.start();
    auto opening = std::make_shared<ChannelOpening>();
    ChannelOpening::start([connection, command] { return connection->openExec(command); }, true, opening);
    if (!opening->settled) {
        auto opened = qCoro(opening.get(), &ChannelOpening::done, timeout);
        co_await std::move(opened);
    }
    if (!opening->settled) {
        // The command may still start on the server later; the detached task then kills it and
        // closes the channel.
        opening->abandoned = true;
        co_return ExecResult{124, QString(),
                             QStringLiteral("The server did not start the command within the time-out") +
                                 timedOutNote};
    }
    if (opening->error)
        std::rethrow_exception(opening->error);
    std::unique_ptr<SshChannel> channel = std::move(opening->channel);
    // What the opening left over: with a time-out of 10000 ms and 2500 ms spent, 7500 ms remain.
    // The lower bound keeps the wait from going negative when the opening used it all.
    const auto left =
        std::max(std::chrono::milliseconds(0), timeout - std::chrono::milliseconds(clock.elapsed()));

    ExecResult result;
    // One decoder for each stream, because a multi-byte character may be split between two events
    // and its halves must not mix with bytes of the other stream.
    Utf8Decoder outDecoder;
    Utf8Decoder errDecoder;
    // The handler refers to locals of this coroutine, so it must be disconnected before they go
    // away.
    QObject::connect(channel.get(), &SshChannel::dataReceived, channel.get(),
                     [&](const QByteArray& bytes, bool isStderr) {
                         if (isStderr)
                             result.stderr += errDecoder.decode(bytes);
                         else
                             result.stdout += outDecoder.decode(bytes);
                     });
    // Comes after the handler is connected, so that output delivered from here on is collected.
    channel->resume();
    auto ending = qCoro(channel.get(), &SshChannel::finished, left);
    const bool ended = (co_await std::move(ending)).has_value();

    // Stop reading both streams before the buffers are handed out.
    QObject::disconnect(channel.get(), &SshChannel::dataReceived, channel.get(), nullptr);
    // Adds what the decoders still hold when the output stops in the middle of a character.
    result.stdout += outDecoder.finish();
    result.stderr += errDecoder.finish();
    if (!ended) {
        // Output received so far stays in the result, and the note is added to stderr after it.
        channel->sendSignal("KILL");
        channel->close();
        result.exitCode = 124;
        result.stderr += timedOutNote;
    } else if (!channel->exitStatus() && channel->exitSignal().isEmpty() && connection->isClosed()) {
        // The command's end was never reported: the connection ended under it.
        throw Error(connection->closeReason());
    } else {
        // -1 stands for an end without an exit status, as when a signal ended the command.
        result.exitCode = channel->exitStatus().value_or(-1);
    }
    co_return result;
}

// Makes the text one literal word for a POSIX shell. Within single quotes only the quote itself is
// special, so each one closes the string, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'. Empty text becomes '', which is still an argument.
QString SshPool::shQuote(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace brisklane

#include "ssh_pool.moc"
