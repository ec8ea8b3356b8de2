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

constexpr std::array<std::string_view, 3> supportedVersions{"2025-06-18", "2025-03-26", "2024-11-05"};
constexpr const char* instructions =
    "Tools operate on the user's SSH hosts through the Brisklane app. Call list_hosts first. Commands that "
    "change "
    "state require the user to approve them in the app; if denied, do not retry the same action.";

constexpr int answerTooLargeCode = -32603;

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

// The id of a message that expects an answer, or nothing for a notification.
std::optional<Json> requestId(const Json& message) {
    const auto it = message.find("id");
    if (it == message.end() || it->is_null())
        return std::nullopt;
    return *it;
}

QByteArray errorAnswer(const Json& id, const std::string& message) {
    return toCompactJson(response(id, "error", Json{{"code", answerTooLargeCode}, {"message", message}}));
}

// "16 MB", "64 KB" or "100 bytes".
std::string sizeText(qsizetype bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KB";
    return std::to_string(bytes) + " bytes";
}

// The answers to a request, encoded as they come and bounded in total.
class AnswerWriter {
public:
    explicit AnswerWriter(qsizetype maxBytes)
        : _maxBytes(maxBytes) {}

    // Adds the encoded answer of the message with this id; an answer that would go over the limit is
    // replaced by an error. Gives false once the limit is reached.
    bool add(const Json& id, QByteArray answer) {
        if (_text.size() + answer.size() + 2 > _maxBytes) {
            _full = true;
            answer = errorAnswer(id, "The answer is larger than the server's limit of " +
                                         sizeText(_maxBytes) + ".");
        }
        _append(answer);
        return !_full;
    }
    // Answers a request that was not run because the limit was reached.
    void skip(const Json& id) {
        _append(errorAnswer(id, "Not run: the answers to this batch reached the server's limit of " +
                                    sizeText(_maxBytes) + "."));
    }
    bool empty() const { return _count == 0; }
    // The one answer, or the answers as a JSON array.
    QByteArray text(bool batch) const { return batch ? '[' + _text + ']' : _text; }

private:
    void _append(const QByteArray& answer) {
        if (_count++ > 0)
            _text += ',';
        _text += answer;
    }

    qsizetype _maxBytes;
    QByteArray _text;
    int _count = 0;
    bool _full = false;
};

} // namespace

McpServer::McpServer(AppStore& store, ToolRegistry& tools, ApprovalBroker& broker,
                     std::function<QString()> configDir, Limits limits, QObject* parent)
    : QObject(parent)
    , _store(store)
    , _tools(tools)
    , _broker(broker)
    , _configDir(std::move(configDir))
    , _limits(limits) {}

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
    // Not awaited: the token is usable at once; a failed save is recorded and surfaces at the next one.
    CrashLog::detach(_store.save(), QStringLiteral("Saving the MCP token"));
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
    _sessions.clear();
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
    // A web page that has its own name resolve to 127.0.0.1 sends no Origin on some requests, but its Host
    // header still carries that name.
    if (!_isOwnHost(head.header("host")))
        return HttpResponse::text(403, "forbidden host");
    if (head.path != "/mcp")
        return HttpResponse::text(404, "not found");
    const QByteArray expected = "Bearer " + token().toUtf8();
    const auto authorization = head.header("authorization");
    if (!authorization || !crypto::constantTimeEquals(*authorization, expected))
        return HttpResponse::text(401, "unauthorized");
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

QByteArray McpServer::_openSession(const Json& message, const QString& fallback) {
    QString client = fallback;
    if (const auto params = message.find("params"); params != message.end() && params->is_object()) {
        if (const auto info = params->find("clientInfo"); info != params->end() && info->is_object()) {
            if (const auto name = info->find("name"); name != info->end() && name->is_string())
                client = QString::fromStdString(name->get<std::string>()).left(_limits.maxClientNameChars);
        }
    }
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
    const QString label = _clientOf(request);

    QPointer<McpServer> self(this);
    try {
        Json body;
        try {
            body = parseJson(request.body);
        } catch (const Json::exception& e) {
            throw Error(QString::fromUtf8(e.what()));
        }
        const bool batch = body.is_array();
        if (batch) {
            if (body.size() > _limits.maxBatchMessages)
                throw Error(
                    QStringLiteral("A batch may hold at most %1 messages; this one holds %2.")
                        .arg(QString::number(_limits.maxBatchMessages), QString::number(body.size())));
            for (const Json& element : body) {
                if (!element.is_object())
                    throw Error(QStringLiteral("every batch element must be an object"));
            }
        } else if (!body.is_object()) {
            throw Error(QStringLiteral("the body must be a JSON object or array"));
        }
        if (!batch)
            body = Json::array({std::move(body)});

        AnswerWriter answers(_limits.maxAnswerBytes);
        bool full = false;
        bool initialized = false; // a lone `initialize` that succeeded: it opens a session
        for (size_t i = 0; i < body.size(); ++i) {
            const Json& message = body[i];
            const std::optional<Json> id = requestId(message);
            if (full) {
                if (id)
                    answers.skip(*id);
                continue;
            }
            if (i > 0) {
                // Let the event loop run between the messages of a batch, so that a long batch of quick
                // messages does not hold up the screens and other requests.
                QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(0));
                co_await std::move(pause);
                if (!self)
                    co_return HttpResponse::text(500, "stopped");
            }
            QCoro::Task<std::optional<Json>> handling = _rpc(message, label);
            std::optional<Json> answer = co_await std::move(handling);
            if (!self)
                co_return HttpResponse::text(500, "stopped");
            if (answer) {
                initialized =
                    !batch && message.value("method", Json()) == "initialize" && answer->contains("result");
                full = !answers.add(id.value_or(nullptr), toCompactJson(*answer));
            }
        }
        if (answers.empty())
            co_return HttpResponse::text(202, {});
        HttpResponse answer = HttpResponse::json(answers.text(batch));
        if (initialized)
            answer.headers.append({"Mcp-Session-Id", _openSession(body[0], label)});
        co_return answer;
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
            const QString client =
                QString::fromStdString(name->get<std::string>()).left(_limits.maxClientNameChars);
            if (!_clients.contains(client)) {
                _clients.append(client);
                while (_clients.size() > std::max(1, _limits.maxClientNames))
                    _clients.removeFirst();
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
        const QString& client = clientLabel;
        const auto name = params.find("name");
        if (name == params.end() || !name->is_string())
            throw Error(QStringLiteral("params.name must be a string"));
        Json arguments = objectParam(params, "arguments", "params.arguments");
        QCoro::Task<ToolResult> call =
            _tools.call(client, QString::fromStdString(name->get<std::string>()), std::move(arguments));
        const ToolResult result = co_await std::move(call);
        if (result.invalidArguments)
            co_return response(id, "error", Json{{"code", -32602}, {"message", str(result.text)}});
        Json content = Json::array({Json{{"type", "text"}, {"text", str(result.text)}}});
        co_return response(id, "result", Json{{"content", std::move(content)}, {"isError", result.isError}});
    }
    co_return response(id, "error", Json{{"code", -32601}, {"message", "Method not found: " + method}});
}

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
