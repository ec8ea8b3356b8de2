#include "mcp/mcp_server.h"

#include "error.h"
#include "mcp/approval_broker.h"
#include "mcp/config_dir.h"
#include "mcp/tool_registry.h"
#include "security/crypto.h"
#include "storage/app_store.h"
#include "storage/atomic_file.h"

#include <QDir>
#include <QRegularExpression>

namespace brisklane {

namespace {

constexpr std::array<std::string_view, 3> supportedVersions{"2025-06-18", "2025-03-26", "2024-11-05"};
constexpr const char* instructions =
    "Tools operate on the user's SSH hosts through the Brisklane app. Call list_hosts first. Commands that "
    "change "
    "state require the user to approve them in the app; if denied, do not retry the same action.";

std::string str(const QString& text) {
    return text.toStdString();
}

// The value under `key` as an object: missing or null gives {}, any other type fails.
Json objectParam(const Json& object, const char* key, const char* what) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return Json::object();
    if (!it->is_object())
        throw Error(QStringLiteral("%1 must be an object").arg(QLatin1String(what)));
    return *it;
}

Json response(const Json& id, const char* kind, Json value) {
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = id;
    out[kind] = std::move(value);
    return out;
}

} // namespace

McpServer::McpServer(AppStore& store, ToolRegistry& tools, ApprovalBroker& broker,
                     std::function<QString()> configDir, QObject* parent)
    : QObject(parent)
    , _store(store)
    , _tools(tools)
    , _broker(broker)
    , _configDir(std::move(configDir)) {}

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

QString McpServer::token() {
    const QString key = QString::fromLatin1(tokenSecret);
    if (const auto it = _store.secrets.constFind(key); it != _store.secrets.cend())
        return *it;
    QByteArray random = crypto::secureRandom(32);
    const QString fresh =
        QString::fromLatin1(random.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    crypto::cleanse(random);
    _store.secrets.insert(key, fresh);
    _store.save(); // not awaited: the token is usable at once, and a failed save surfaces at the next one
    return fresh;
}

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
    auto server =
        std::make_unique<HttpServer>([this](const HttpRequest& head) { return _route(head); },
                                     [this](HttpRequest request) { return _handle(std::move(request)); });
    if (const std::optional<QString> failure = server->listen(QHostAddress::LocalHost, quint16(port()))) {
        _lastError = *failure;
    } else {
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
    _broker.revokeAll();
    Q_EMIT changed();
    co_return;
}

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

std::optional<HttpResponse> McpServer::_route(const HttpRequest& head) {
    static const QRegularExpression allowedOrigin(
        QRegularExpression::anchoredPattern(QStringLiteral(R"(https?://(localhost|127\.0\.0\.1)(:\d+)?)")));
    if (const auto origin = head.header("origin");
        origin && !allowedOrigin.match(QString::fromUtf8(*origin)).hasMatch())
        return HttpResponse::text(403, "forbidden origin");
    if (head.path != "/mcp")
        return HttpResponse::text(404, "not found");
    const QByteArray expected = "Bearer " + token().toUtf8();
    const auto authorization = head.header("authorization");
    if (!authorization || !crypto::constantTimeEquals(*authorization, expected))
        return HttpResponse::text(401, "unauthorized");
    if (head.method == "DELETE")
        return HttpResponse::text(200, {});
    if (head.method != "POST")
        return HttpResponse::text(405, "use POST");
    return std::nullopt;
}

QCoro::Task<HttpResponse> McpServer::_handle(HttpRequest request) {
    QString label = QStringLiteral("MCP client");
    if (const auto client = request.header("x-brisklane-client"))
        label = QString::fromUtf8(*client);
    else if (const auto agent = request.header("user-agent"))
        label = QString::fromUtf8(*agent);

    try {
        Json body;
        try {
            body = Json::parse(request.body.cbegin(), request.body.cend());
        } catch (const Json::exception& e) {
            throw Error(QString::fromUtf8(e.what()));
        }
        if (body.is_array()) {
            for (const Json& element : body) {
                if (!element.is_object())
                    throw Error(QStringLiteral("every batch element must be an object"));
            }
            Json answers = Json::array();
            for (const Json& element : body) {
                std::optional<Json> answer = co_await _rpc(element, label);
                if (answer)
                    answers.push_back(std::move(*answer));
            }
            if (answers.empty())
                co_return HttpResponse::text(202, {});
            co_return HttpResponse::json(toCompactJson(answers));
        }
        if (!body.is_object())
            throw Error(QStringLiteral("the body must be a JSON object or array"));
        std::optional<Json> answer = co_await _rpc(std::move(body), label);
        if (!answer)
            co_return HttpResponse::text(202, {});
        co_return HttpResponse::json(toCompactJson(*answer));
    } catch (const std::exception& e) {
        const QString text = dynamic_cast<const Error*>(&e) ? static_cast<const Error&>(e).message()
                                                            : QString::fromUtf8(e.what());
        co_return HttpResponse::json(
            toCompactJson(response(nullptr, "error", Json{{"code", -32700}, {"message", str(text)}})));
    }
}

QCoro::Task<std::optional<Json>> McpServer::_rpc(Json message, QString clientLabel) {
    const auto idIt = message.find("id");
    if (idIt == message.end() || idIt->is_null())
        co_return std::nullopt; // a notification: nothing runs, nothing is answered
    const Json id = *idIt;
    const auto methodIt = message.find("method");
    const std::string method = methodIt == message.end() ? std::string("null")
                               : methodIt->is_string()   ? methodIt->get<std::string>()
                                                         : methodIt->dump();

    if (method == "initialize") {
        const Json params = objectParam(message, "params", "params");
        std::string version = "2025-06-18";
        if (const auto v = params.find("protocolVersion");
            v != params.end() && v->is_string() &&
            std::find(supportedVersions.begin(), supportedVersions.end(), v->get<std::string>()) !=
                supportedVersions.end())
            version = v->get<std::string>();
        const Json info = objectParam(params, "clientInfo", "clientInfo");
        if (const auto name = info.find("name"); name != info.end() && !name->is_null()) {
            if (!name->is_string())
                throw Error(QStringLiteral("clientInfo.name must be a string"));
            const QString client = QString::fromStdString(name->get<std::string>());
            if (!_clients.contains(client)) {
                _clients.append(client);
                Q_EMIT changed();
            }
        }
        Json result = Json::object();
        result["protocolVersion"] = version;
        result["capabilities"] = Json{{"tools", {{"listChanged", false}}}};
        result["serverInfo"] = Json{{"name", "brisklane"}, {"version", "1.0.0"}};
        result["instructions"] = instructions;
        co_return response(id, "result", std::move(result));
    }
    if (method == "ping")
        co_return response(id, "result", Json::object());
    if (method == "tools/list") {
        Json tools = Json::array();
        for (const ToolDef& tool : _tools.tools())
            tools.push_back(tool.toMcp());
        co_return response(id, "result", Json{{"tools", std::move(tools)}});
    }
    if (method == "tools/call") {
        const Json params = objectParam(message, "params", "params");
        const QString client = _clients.isEmpty() ? clientLabel : _clients.last();
        const auto name = params.find("name");
        if (name == params.end() || !name->is_string())
            throw Error(QStringLiteral("params.name must be a string"));
        Json arguments = objectParam(params, "arguments", "params.arguments");
        QCoro::Task<ToolResult> call =
            _tools.call(client, QString::fromStdString(name->get<std::string>()), std::move(arguments));
        const ToolResult result = co_await std::move(call);
        Json content = Json::array({Json{{"type", "text"}, {"text", str(result.text)}}});
        co_return response(id, "result", Json{{"content", std::move(content)}, {"isError", result.isError}});
    }
    co_return response(id, "error", Json{{"code", -32601}, {"message", "Method not found: " + method}});
}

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
