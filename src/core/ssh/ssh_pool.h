#pragma once

#include "models/host.h"
#include "ssh/exec_result.h"
#include "ssh/ssh_prompt.h"

#include <QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>

namespace brisklane {

class AppStore;
class SshConnection;

// How long a connection attempt may take: TCP connect, then version exchange, key exchange and
// authentication.
struct SshTimeouts {
    std::chrono::milliseconds connect{15000};
    std::chrono::milliseconds handshake{30000};
};

// The one place where SSH connections are made: at most one authenticated connection per saved host, lent to
// every user of that host (terminals, tunnels, SFTP, AI tools), who open their channels on it.
//
// Data flow: `client` gives the live connection of a host, or joins the one attempt in flight for it
// (`_pending`), or starts `_connect`, which reads the host from the store, connects with its credentials,
// checks or pins its host key and files the connection in `_clients` until it ends. `exec` runs one command
// on that connection and collects its output.
//
// Jump hosts: a host with `jumpHostId` is reached through the pooled connection of that host (itself perhaps
// behind another, up to `maxJumpHosts`): a direct-tcpip channel of the jump host's connection carries the
// host's SSH session, whose socket is one end of a socket pair that the jump connection's I/O thread relays
// to the channel. Every hop is a connection of its own with its own host key check and credentials.
//
// Lives on the UI thread; the connections do their I/O on threads of their own (see SshConnection).
// Seconds before reconnect attempt `attempt` (0-based) after a lost connection: 2, 4, 8, 16, then 30 each
// time. Remote tunnels and terminals follow it.
constexpr int reconnectDelaySeconds(int attempt) {
    return attempt < 4 ? 2 << (attempt < 0 ? 0 : attempt) : 30;
}

class SshPool : public QObject {
    Q_OBJECT

public:
    using Timeouts = SshTimeouts;

    explicit SshPool(AppStore& store, SshTimeouts timeouts = SshTimeouts(), QObject* parent = nullptr);
    ~SshPool() override;

    // The process-wide pool over AppStore::instance().
    static SshPool& instance();
    // The store the hosts are read from (its settings included).
    AppStore& store() const { return _store; }

    // Whether a connection attempt may put the server's questions (one-time codes) to the user.
    enum class Asking { mayAsk, never };

    // The shared connection of the host, connecting if needed. Throws Error ("Unknown host <id>", connect
    // and authentication failures, the handshake time-out) or HostKeyMismatch. With `Asking::never` (calls
    // that no user made, such as AI tools) an attempt this call starts fails where a one-time code is asked
    // for; joining an attempt already in flight takes that attempt as it is.
    QCoro::Task<std::shared_ptr<SshConnection>> client(QString hostId, Asking asking = Asking::mayAsk);
    // True while `_clients` holds a connection for the host that has not closed. Never connects.
    bool isConnected(const QString& hostId) const;
    // The longest command time-out: Qt's timers count milliseconds in an int (about 24 days).
    static constexpr std::chrono::milliseconds maxExecTimeout{std::numeric_limits<int>::max()};

    // Runs one command on the host's shared connection, without a pseudo-terminal. After `timeout`, which
    // also covers opening the command's channel, the command gets SIGKILL and the result has exit code 124
    // and a note as the last line of stderr. Throws Error for a time-out outside 0..maxExecTimeout, when the
    // connection fails, or when it ends before the command's end is reported.
    QCoro::Task<ExecResult> exec(QString hostId, QString command,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(120));

    // Quotes one argument for a POSIX shell.
    static QString shQuote(const QString& text);

    // How many jump hosts a connection may go through.
    static constexpr int maxJumpHosts = 3;
    // Why the jump hosts of `host` cannot carry it (a missing host, a loop, too many), or empty. `lookup`
    // gives a saved host by id, or null.
    static QString jumpChainProblem(const Host& host,
                                    const std::function<const Host*(const QString&)>& lookup);

    // Who answers the keyboard-interactive questions that the saved credentials cannot (one-time codes). Set
    // by the window; without it such a question fails the connection attempt.
    void setPromptAsker(SshPromptAsker asker) { _promptAsker = std::move(asker); }

private:
    QCoro::Task<void> _runAttempt(QString hostId,
                                  std::shared_ptr<class QPromise<std::shared_ptr<SshConnection>>> promise,
                                  Asking asking);
    QCoro::Task<std::shared_ptr<SshConnection>> _connect(QString hostId, Asking asking);
    // Opens the channel of the jump host's connection that leads to `host`.
    QCoro::Task<std::unique_ptr<class SshChannel>> _openWay(Host host, Asking asking);

    AppStore& _store;
    Timeouts _timeouts;
    SshPromptAsker _promptAsker;
    std::map<QString, std::shared_ptr<SshConnection>> _clients;
    std::map<QString, QFuture<std::shared_ptr<SshConnection>>> _pending;
};

} // namespace brisklane
