/*
 * Runs the HTTP endpoint on the loopback address through which AI clients reach the tools. The
 * HTTP layer first hands a request's head to _route, which either answers it or lets it pass;
 * _handle then gives the body to McpRpc, whose hooks come back here for the tool list, tool calls
 * and client names. The session map ties these steps together: _handle opens a session after an
 * answer that asks for one, _clientOf looks it up on later requests, and a DELETE or stop() drops
 * it. Requests pass the Host check only while a server is in place.
 */
#include "mcp/mcp_server.h"

#include "diagnostics/crash_log.h"
#include "error.h"
#include "mcp/approval_broker.h"
#include "mcp/config_dir.h"
#include "mcp/tool_registry.h"
#include "security/crypto.h"
#include "storage/app_store.h"
#include "storage/atomic_file.h"

#include <QCoroTimer>
#include <QDir>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>

namespace brisklane {

namespace {

std::string str(const QString& text) {
    return text.toStdString();
}

} // namespace

// Store, registry and broker are kept as references, so they must outlive the server. The hooks
// hold `this` and run later, when a message needs them.
McpServer::McpServer(AppStore& store, ToolRegistry& tools, ApprovalBroker& broker,
                     std::function<QString()> configDir, Limits limits, QObject* parent)
    : QObject(parent)
    , _store(store)
    , _tools(tools)
    , _broker(broker)
    , _configDir(std::move(configDir))
    , _limits(limits)
    , _rpc(std::make_unique<McpRpc>(
          McpRpc::Limits{limits.maxBatchMessages, limits.maxAnswerBytes, limits.maxClientNameChars},
          McpRpc::Hooks{
              [this] {
                  // Built anew for each listing, because toMcp() calls the schema builder and the
                  // host names in it can change between two listings.
                  Json list = Json::array();
                  for (const ToolDef& tool : _tools.tools())
                      list.push_back(tool.toMcp());
                  return list;
              },
              [this](QString client, QString tool, Json arguments) {
                  return _tools.call(std::move(client), std::move(tool), std::move(arguments));
              },
              [this](const QString& client) { _nameClient(client); },
              // Lets the event loop run between the messages of a batch, so that a long batch of quick
              // messages does not hold up the screens and other requests.
              []() -> QCoro::Task<void> { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); },
          })) {}

McpServer::~McpServer() = default;

McpServer& McpServer::instance() {
    static McpServer server(AppStore::instance(), ToolRegistry::instance(), ApprovalBroker::instance(),
                            &configDir);
    return server;
}

int McpServer::port() const {
    return _store.settings.mcpPort;
}

QString McpServer::url() const {
    return QStringLiteral("http://127.0.0.1:%1/mcp").arg(port());
}

// Looks the token up first and makes one when the vault has none, so any caller, even the first
// request through _route, can bring it into being.
QString McpServer::token() {
    const QString key = QString::fromLatin1(tokenSecret);
    if (const auto it = _store.secrets.constFind(key); it != _store.secrets.cend())
        return *it;
    // 32 bytes are 256 bits, which at 6 bits a character give 43 base64url characters once the
    // padding is left off.
    QByteArray random = crypto::secureRandom(32);
    const QString fresh =
        QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    crypto::cleanse(random);
    _store.secrets.insert(key, fresh);
    // Not awaited: the token is usable at once; a failed save is recorded and surfaces at the next one.
    CrashLog::detach(_store.save(), QStringLiteral("Saving the MCP token"));
    return fresh;
}

// Errors leave this method; start() and rotateToken() catch them and keep the message in
// _lastError.
void McpServer::_writeDiscovery() {
    Json discovery = Json::object();
    discovery["url"] = str(url());
    discovery["token"] = str(token());
    const QString path = QDir(_configDir()).filePath(QStringLiteral("mcp.json"));
    // Owner-only: the file holds the access token.
    writeFileAtomically(path, path + QStringLiteral(".tmp"), toCompactJson(discovery));
}

QCoro::Task<void> McpServer::start() {
    if (_server)
        co_return;
    if (port() < 1 || port() > 65535) {
        // Never wrapped into another port: clients are told the configured one.
        _lastError = QStringLiteral("The MCP port must be from 1 to 65535; %1 is not a port.")
                         .arg(QString::number(port()));
        Q_EMIT changed();
        co_return;
    }
    auto server =
        std::make_unique<HttpServer>([this](const HttpRequest& head) { return _route(head); },
                                     [this](HttpRequest request) { return _handle(std::move(request)); });
    // The range check above makes the cast exact: without it 65537 would turn into port 1.
    if (const std::optional<QString> failure = server->listen(QHostAddress::LocalHost, quint16(port()))) {
        _lastError = *failure;
    } else {
        // Set only after listen() has succeeded, since isRunning() and _isOwnHost() both take a
        // non-null _server as the sign of a listening server.
        _server = std::move(server);
        try {
            _writeDiscovery();
            _lastError.reset();
        } catch (const Error& e) {
            _lastError = e.message(); // the server goes on running
        }
    }
    Q_EMIT changed();
}

QCoro::Task<void> McpServer::stop() {
    if (_server) {
        _server->stop();
        _server.reset();
    }
    // Done even when no server was running. The list of known clients and the token stay as they
    // are.
    _broker.revokeAll();
    _sessions.clear();
    Q_EMIT changed();
    co_return;
}

// With the entry removed, token() finds nothing and makes a new one before the first suspension,
// so _route compares with the new token from then on. mcp.json is rewritten after the awaited
// save.
QCoro::Task<void> McpServer::rotateToken() {
    _store.secrets.remove(QString::fromLatin1(tokenSecret));
    token();
    co_await _store.save();
    try {
        _writeDiscovery();
    } catch (const Error& e) {
        _lastError = e.message();
    }
    Q_EMIT changed();
}

// Gives a response to end the request here, or nullopt to let its body go on to _handle.
std::optional<HttpResponse> McpServer::_route(const HttpRequest& head) {
    // The pattern must match the whole value: localhost with port 3000 passes, a longer host name
    // that merely begins with "localhost" does not. A request without an Origin header goes on to
    // the Host check.
    static const QRegularExpression allowedOrigin(
        QRegularExpression::anchoredPattern(QStringLiteral(R"(https?://(localhost|127\.0\.0\.1)(:\d+)?)")));
    if (const auto origin = head.header("origin");
        origin && !allowedOrigin.match(QString::fromUtf8(*origin)).hasMatch())
        return HttpResponse::text(403, "forbidden origin");
    // A web page that has its own name resolve to 127.0.0.1 sends no Origin on some requests, but its Host
    // header still carries that name.
    if (!_isOwnHost(head.header("host")))
        return HttpResponse::text(403, "forbidden host");
    if (head.path != "/mcp")
        return HttpResponse::text(404, "not found");
    const QByteArray expected = "Bearer " + token().toUtf8();
    const auto authorization = head.header("authorization");
    // The comparison takes constant time so that its duration does not tell how much of a guessed
    // token was right.
    if (!authorization || !crypto::constantTimeEquals(*authorization, expected))
        return HttpResponse::text(401, "unauthorized");
    // Ending a session needs no body, so it is answered here. An unknown or absent id gets the
    // same 200 and erases nothing.
    if (head.method == "DELETE") {
        if (const auto session = head.header("mcp-session-id"))
            _sessions.erase(*session);
        return HttpResponse::text(200, {});
    }
    if (head.method != "POST")
        return HttpResponse::text(405, "use POST");
    return std::nullopt;
}

QString McpServer::_clientOf(const HttpRequest& request) {
    if (const auto id = request.header("mcp-session-id")) {
        if (const auto it = _sessions.find(*id); it != _sessions.end()) {
            // _uses serves as a clock that counts uses instead of time; the session with the
            // smallest value is the next one _openSession drops.
            it->second.lastUse = ++_uses;
            return it->second.client;
        }
    }
    QString label = QStringLiteral("MCP client");
    if (const auto client = request.header("x-brisklane-client"))
        label = QString::fromUtf8(*client);
    else if (const auto agent = request.header("user-agent"))
        label = QString::fromUtf8(*agent);
    return label.left(_limits.maxClientNameChars);
}

// A name already listed keeps its place and emits nothing, so the list is in order of first
// appearance and the front is the oldest. The lower bound of 1 keeps the newest name even under a
// limit of 0.
void McpServer::_nameClient(const QString& client) {
    if (_clients.contains(client))
        return;
    _clients.append(client);
    while (_clients.size() > std::max(1, _limits.maxClientNames))
        _clients.removeFirst();
    Q_EMIT changed();
}

QByteArray McpServer::_openSession(const QString& client) {
    // Room is made before the insertion: at a limit of 64, a full map shrinks to 63 and ends at 64
    // again. Without the lower bound of 1, a limit of 0 would keep the loop going on an empty map
    // and erase its end iterator.
    while (_sessions.size() >= size_t(std::max(1, _limits.maxSessions))) {
        const auto oldest =
            std::min_element(_sessions.begin(), _sessions.end(), [](const auto& a, const auto& b) {
                return a.second.lastUse < b.second.lastUse;
            });
        _sessions.erase(oldest);
    }
    QByteArray random = crypto::secureRandom(24);
    const QByteArray id = random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    crypto::cleanse(random);
    _sessions[id] = Session{client, ++_uses};
    return id;
}

QCoro::Task<HttpResponse> McpServer::_handle(HttpRequest request) {
    // Read before the body is moved out of the request. The guard that follows is needed because
    // the server can be destroyed while a tool call waits for approval.
    const QString label = _clientOf(request);
    QPointer<McpServer> self(this);
    QCoro::Task<McpRpc::Reply> answering = _rpc->answer(std::move(request.body), label);
    const McpRpc::Reply reply = co_await std::move(answering);
    if (!self)
        co_return HttpResponse::text(500, "stopped");
    // An empty body means there is nothing to answer, as with JSON-RPC notifications, so the
    // client gets a bare 202.
    if (reply.body.isEmpty())
        co_return HttpResponse::text(202, {});
    HttpResponse answer = HttpResponse::json(reply.body);
    if (reply.newSessionClient)
        answer.headers.append({"Mcp-Session-Id", _openSession(*reply.newSessionClient)});
    co_return answer;
}

// Takes the port the server listens on, not the setting, which may have changed since. With port
// 8123, "localhost:8123" passes in any letter case and a bare "localhost" does not.
bool McpServer::_isOwnHost(const std::optional<QByteArray>& host) const {
    if (!host || !_server)
        return false;
    const QByteArray port = QByteArray::number(_server->port());
    for (const QByteArray& name : {QByteArrayLiteral("127.0.0.1"), QByteArrayLiteral("localhost")}) {
        if (host->compare(name + ':' + port, Qt::CaseInsensitive) == 0)
            return true;
        if (port == "80" && host->compare(name, Qt::CaseInsensitive) == 0)
            return true; // the default port may be left out
    }
    return false;
}

// The stdio text holds only the bridge's path; the two HTTP texts contain the current token and
// stop working once it is rotated. Asking for them makes a token if there is none.
std::vector<std::pair<QString, QString>> McpServer::clientConfigs(const QString& bridgePath) {
    const QString bearer = QStringLiteral("Bearer ") + token();
    const Json stdio = Json{{"mcpServers", {{"brisklane", {{"command", str(bridgePath)}}}}}};
    const Json http =
        Json{{"servers",
              {{"brisklane",
                {{"type", "http"}, {"url", str(url())}, {"headers", {{"Authorization", str(bearer)}}}}}}}};
    return {
        {QStringLiteral("Claude Desktop / stdio clients"), QString::fromStdString(stdio.dump(2))},
        {QStringLiteral("VS Code / Cursor / Windsurf (HTTP)"), QString::fromStdString(http.dump(2))},
        {QStringLiteral("Claude Code (CLI)"),
         QStringLiteral("claude mcp add --transport http brisklane %1 --header \"Authorization: %2\"")
             .arg(url(), bearer)},
    };
}

} // namespace brisklane
