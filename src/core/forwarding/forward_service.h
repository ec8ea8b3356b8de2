#pragma once

#include "models/port_forward.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace brisklane {

class AppStore;
class SshChannel;
class SshConnection;
class SshPool;
class TcpListener;
class TcpStream;

// Runs the saved tunnels (local forwards, remote forwards and SOCKS5 proxies) over the pooled SSH connections
// and keeps their run-time state: running or not, reconnecting, open connections, the error text shown under
// each tunnel. It never throws to its callers: every failure becomes the tunnel's error text. `changed` is
// emitted on every state change.
//
// Data flow: a local or dynamic tunnel connects its host, then listens on this PC (`_servers`); each accepted
// connection gets a direct-tcpip channel (`_onLocal`, or `_socks5` after the SOCKS5 handshake) and becomes a
// `_Conn` that relays bytes both ways. A remote tunnel asks the server to listen (`_remoteForwards`); each
// connection the server delivers is dialled on this PC and relayed the same way. When the SSH connection of a
// remote tunnel ends, `_retryTimers` re-request the forward after 2, 4, 8, 16, then every 30 seconds.
//
// Every step that awaits something checks afterwards that the same start of the tunnel is still current
// (`_epochs`), and disposes of what it opened when it is not. Lives on the UI thread; the bytes of each
// connection are relayed on the SSH connection's I/O thread, and each side stops being read while the other
// side cannot keep up, so a slow reader slows its sender instead of filling memory.
class ForwardService : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Longest wait for each further piece of a SOCKS5 handshake.
        std::chrono::milliseconds socksWait{15000};
        // Connect time-out of the dial on this PC for a remote tunnel's connection.
        std::chrono::milliseconds dialTimeout{10000};
        // Real length of one second of the reconnect schedule (tests shorten it; the texts keep seconds).
        std::chrono::milliseconds retryUnit{1000};
    };
    // Opens a direct-tcpip channel to host:port through the host's pooled connection.
    using OpenTunnelChannel =
        std::function<QCoro::Task<std::unique_ptr<SshChannel>>(QString hostId, QString host, int port)>;
    // The host's pooled connection, connecting when needed.
    using ConnectHost = std::function<QCoro::Task<std::shared_ptr<SshConnection>>(QString hostId)>;

    ForwardService(AppStore& store, SshPool& pool, Options options, QObject* parent = nullptr);
    ForwardService(AppStore& store, SshPool& pool, QObject* parent = nullptr);
    ~ForwardService() override;

    // The process-wide service over AppStore::instance() and SshPool::instance().
    static ForwardService& instance();

    // Starts the tunnel, restarting it with this record when it runs. Completes when it is up or has failed;
    // never throws.
    QCoro::Task<void> start(PortForward f);
    // Tears the tunnel down and clears its error; harmless for a tunnel that is not running.
    QCoro::Task<void> stop(QString id);
    // Launches `start` for every stored tunnel marked autoStart, in stored order, without waiting.
    void startAuto();

    bool isRunning(const QString& id) const { return _running.count(id) != 0; }
    bool isReconnecting(const QString& id) const { return _retryTimers.count(id) != 0; }
    int openConnections(const QString& id) const;
    int runningCount() const { return int(_running.size()); }
    std::optional<QString> errorOf(const QString& id) const;

    // Seconds before reconnect attempt `attempt` (0-based) of a remote tunnel: 2, 4, 8, 16, 30, 30, ...
    static int retryDelaySeconds(int attempt);

    class _Conn;

Q_SIGNALS:
    void changed();

private:
    struct _RemoteForward;
    struct _Socks5Handshake;

    void _init();
    bool _isCurrent(const QString& id, quint64 epoch) const;
    quint64 _epochOf(const QString& id) const;

    QCoro::Task<void> _bind(PortForward f);
    QCoro::Task<void> _onLocal(PortForward f, std::unique_ptr<TcpStream> socket);
    void _socks5(PortForward f, std::unique_ptr<TcpStream> socket);
    void _socks5Step(const std::shared_ptr<_Socks5Handshake>& handshake, const QByteArray& bytes);
    QCoro::Task<void> _socks5Connect(std::shared_ptr<_Socks5Handshake> handshake, QString host, int port,
                                     QByteArray pending);
    void _socks5Abort(const std::shared_ptr<_Socks5Handshake>& handshake);
    QCoro::Task<void> _startRemote(PortForward f);
    void _onForwardedChannel(SshConnection* connection, std::unique_ptr<SshChannel> channel, int port);
    QCoro::Task<void> _dialRemote(PortForward f, std::unique_ptr<SshChannel> channel);
    void _closeRemote(const std::shared_ptr<_RemoteForward>& forward);
    void _scheduleRemoteRetry(PortForward f, int attempt);
    QCoro::Task<void> _retryRemote(PortForward f, int attempt);
    void _setError(const QString& id, const QString& text);
    void _clearError(const QString& id);
    QString _describe(const std::exception_ptr& error, const PortForward& f) const;
    std::shared_ptr<_Conn> _track(const QString& id, std::shared_ptr<_Conn> conn);
    void _teardown(const QString& id);
    void _pruneDeleted();

    AppStore& _store;
    Options _options;
    OpenTunnelChannel _openTunnelChannel;
    ConnectHost _connectHost;

    // All keyed by tunnel id.
    std::map<QString, PortForward> _running; // presence is what "running" means
    std::map<QString, quint64> _epochs;      // which start of the tunnel is current
    std::map<QString, std::unique_ptr<TcpListener>> _servers;
    std::map<QString, std::shared_ptr<_RemoteForward>> _remoteForwards;
    std::map<QString, std::unique_ptr<QTimer>> _retryTimers;
    std::map<QString, std::set<std::shared_ptr<_Conn>>> _conns;
    std::map<QString, QString> _errors;
    std::set<std::shared_ptr<_Socks5Handshake>> _handshakes; // SOCKS5 conversations not yet relayed
    quint64 _lastEpoch = 0;
};

} // namespace brisklane
