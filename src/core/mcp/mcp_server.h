#pragma once

#include "mcp/json_rpc.h"
#include "models/json.h"
#include "net/http_server.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace brisklane {

class AppStore;
class ApprovalBroker;
class ToolRegistry;

// The MCP endpoint: JSON-RPC 2.0 over HTTP POST on 127.0.0.1:`mcpPort`, path "/mcp", for AI clients on this
// computer (directly, or through the brisklane-mcp bridge, which finds URL and token in mcp.json).
//
// Each request is checked in a fixed order on its head alone (origin, host, path, bearer token, method), so a
// refused request never has its body read. Accepted bodies go to McpRpc (JSON-RPC without sockets); tool
// calls are handed to the ToolRegistry, which asks the user's approval where needed. `initialize` opens an
// MCP session (its id goes back in the Mcp-Session-Id header) that remembers the client's name: every call
// that carries that id is credited to that client, so that a prompt names the app that asks and a grant "for
// the session" covers that app only. A request without a known session id is credited to the label of its
// headers. A request that waits (approval, remote command) holds only its own connection; the messages of a
// batch run one by one with the event loop free between them, and batch length and answer size are bounded
// (`Limits`). The access token lives in the vault
// ("mcpToken").
//
// Lives on the UI thread; emits `changed` when running state, last error or known clients change.
class McpServer : public QObject {
    Q_OBJECT

public:
    struct Limits {
        // A batch holds at most this many messages. Clients send a handful at a time; the limit keeps one
        // request from running the registry thousands of times.
        size_t maxBatchMessages = 100;
        // The answer to one request is at most this long: messages whose answers would go beyond it are
        // answered with errors instead.
        qsizetype maxAnswerBytes = 16 * 1024 * 1024;
        // MCP sessions kept at once; beyond it the one unused for longest is forgotten (its client then
        // calls under the label of its request headers).
        int maxSessions = 64;
        // A client's name is kept, shown and credited with its calls cut to this many characters.
        qsizetype maxClientNameChars = 100;
        // The names in `clients`; beyond it the oldest is dropped.
        int maxClientNames = 32;
    };

    McpServer(AppStore& store, ToolRegistry& tools, ApprovalBroker& broker,
              std::function<QString()> configDir, Limits limits, QObject* parent = nullptr);
    McpServer(AppStore& store, ToolRegistry& tools, ApprovalBroker& broker,
              std::function<QString()> configDir, QObject* parent = nullptr)
        : McpServer(store, tools, broker, std::move(configDir), Limits(), parent) {}
    ~McpServer() override;

    static McpServer& instance();

    // Binds 127.0.0.1:port and writes mcp.json. A failure is kept in `lastError`; nothing is thrown.
    QCoro::Task<void> start();
    // Drops every connection and forgets the session approvals.
    QCoro::Task<void> stop();
    // A new token, saved in the vault and written to mcp.json; the old one is refused from now on.
    QCoro::Task<void> rotateToken();

    bool isRunning() const { return _server != nullptr; }
    const std::optional<QString>& lastError() const { return _lastError; }
    const QStringList& clients() const { return _clients; }
    int port() const;
    QString url() const;
    // The access token; made and saved (not awaited) the first time it is needed.
    QString token();

    // The broker that the tools ask; the approval prompt answers it.
    ApprovalBroker& broker() const { return _broker; }

    // Ready-to-paste configuration texts by label, in display order.
    std::vector<std::pair<QString, QString>> clientConfigs(const QString& bridgePath);

    static constexpr const char* tokenSecret = "mcpToken";

Q_SIGNALS:
    void changed();

private:
    std::optional<HttpResponse> _route(const HttpRequest& head);
    QCoro::Task<HttpResponse> _handle(HttpRequest request);
    // Opens a session credited to `client`; gives its id.
    QByteArray _openSession(const QString& client);
    // Adds a client named by an `initialize` to `clients`.
    void _nameClient(const QString& client);
    // The client of a request: its session's, else its headers'.
    QString _clientOf(const HttpRequest& request);
    void _writeDiscovery();
    // Whether a request's Host header names this server: 127.0.0.1 or localhost with the listening port.
    bool _isOwnHost(const std::optional<QByteArray>& host) const;

    AppStore& _store;
    ToolRegistry& _tools;
    ApprovalBroker& _broker;
    std::function<QString()> _configDir;
    Limits _limits;
    std::unique_ptr<McpRpc> _rpc;
    std::unique_ptr<HttpServer> _server;
    std::optional<QString> _lastError;
    QStringList _clients;
    struct Session {
        QString client;
        quint64 lastUse = 0;
    };
    std::map<QByteArray, Session> _sessions;
    quint64 _uses = 0;
};

} // namespace brisklane
