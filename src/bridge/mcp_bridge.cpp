#include "mcp_bridge.h"

#include "error.h"
#include "models/json.h"

#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstdio>

namespace brisklane {

using json = nlohmann::ordered_json;

namespace {

const QString notRunning =
    QStringLiteral("Brisklane is not running or its MCP server is off. Open Brisklane and "
                   "turn on AI access (MCP) in Settings.");
const QString tokenRefused = QStringLiteral(
    "Brisklane refused the bridge's access token. In Brisklane, turn AI access (MCP) in Settings off and on "
    "again so that it writes its current address and token, then try again.");

void diagnose(const QString& text) {
    std::fprintf(stderr, "brisklane-mcp: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Text on one line without control characters. The client's name goes into a header line, which they would
// break out of; the app's texts go into messages for the client.
QString oneLine(QString text) {
    for (QChar& c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    return text.trimmed();
}

// The app answers a refused request with a short text; more than this is not that text.
constexpr qint64 maxStatusTextBytes = 200;

bool isRequest(const json& message) {
    return message.is_object() && message.contains("id") && !message["id"].is_null();
}

} // namespace

// One message (or batch) on its way to the app.
struct McpBridge::Exchange {
    QByteArray body;
    json ids = json::array(); // ids of the requests in it, answered with an error when it cannot be delivered
    bool batch = false;
    bool retried = false;
    Discovery discovery; // where the last attempt went
};

McpBridge::McpBridge(QString discoveryPath, Output output, QObject* parent)
    : QObject(parent)
    , _discoveryPath(std::move(discoveryPath))
    , _output(std::move(output)) {}

void McpBridge::handleLine(const QByteArray& line) {
    if (line.trimmed().isEmpty())
        return;
    if (jsonNestsTooDeep(line)) {
        _write(json{{"jsonrpc", "2.0"},
                    {"id", nullptr},
                    {"error",
                     {{"code", -32700},
                      {"message", "Parse error: arrays and objects nest deeper than " +
                                      std::to_string(maxJsonDepth) + " levels"}}}});
        return;
    }
    const json message = parseJsonOrDiscarded(line);
    if (message.is_discarded() || !(message.is_object() || message.is_array())) {
        const bool parsed = !message.is_discarded();
        _write(json{{"jsonrpc", "2.0"},
                    {"id", nullptr},
                    {"error",
                     {{"code", parsed ? -32600 : -32700},
                      {"message", parsed ? "Invalid request: a message must be a JSON object or array"
                                         : "Parse error: the line is not JSON"}}}});
        return;
    }

    auto exchange = std::make_shared<Exchange>();
    exchange->body = line;
    exchange->batch = message.is_array();
    const json single = json::array({message});
    for (const json& element : exchange->batch ? message : single) {
        if (!element.is_object())
            continue;
        if (isRequest(element))
            exchange->ids.push_back(element["id"]);
        // The name labels every call of this client in the app's approvals and audit log.
        const auto method = element.find("method");
        if (method != element.end() && *method == "initialize" && element.contains("params") &&
            element["params"].is_object()) {
            const json& params = element["params"];
            const auto info = params.find("clientInfo");
            if (info != params.end() && info->is_object() && info->contains("name") &&
                (*info)["name"].is_string())
                _clientName = oneLine(QString::fromStdString((*info)["name"].get<std::string>()));
        }
    }
    ++_pending;
    if (!_discovery && !_reloadDiscovery()) {
        _fail(*exchange, notRunning);
        return;
    }
    _send(std::move(exchange));
}

void McpBridge::rejectLongLine() {
    diagnose(QStringLiteral("skipped a message that is too long"));
    _write(json{{"jsonrpc", "2.0"},
                {"id", nullptr},
                {"error", {{"code", -32600}, {"message", "Invalid request: the message is too long"}}}});
}

void McpBridge::inputClosed() {
    _inputClosed = true;
    if (_pending == 0)
        Q_EMIT finished();
}

McpBridge::~McpBridge() {
    // Replies still open are aborted as their managers go; their answers must not reach a half-destroyed
    // bridge.
    for (Channel& channel : _channels)
        for (QNetworkReply* reply : channel.manager.findChildren<QNetworkReply*>())
            reply->disconnect(this);
}

McpBridge::Channel& McpBridge::_idleChannel() {
    constexpr int connectionsPerManager = 6;
    for (Channel& channel : _channels)
        if (channel.inFlight < connectionsPerManager)
            return channel;
    Channel& channel = _channels.emplace_back();
    // The token must only ever go to the address in mcp.json, never to a proxy from the environment, and a
    // redirect would take it elsewhere.
    channel.manager.setProxy(QNetworkProxy::NoProxy);
    channel.manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return channel;
}

bool McpBridge::_reloadDiscovery() {
    try {
        _discovery = Discovery::read(_discoveryPath);
        return true;
    } catch (const Error& error) {
        diagnose(error.message());
        _discovery.reset();
        return false;
    }
}

void McpBridge::_send(std::shared_ptr<Exchange> exchange) {
    exchange->discovery = *_discovery;
    QNetworkRequest request(exchange->discovery.url);
    request.setRawHeader("authorization", "Bearer " + exchange->discovery.token);
    request.setRawHeader("content-type", "application/json");
    if (!_clientName.isEmpty())
        request.setRawHeader("x-brisklane-client", _clientName.toUtf8());
    // Without a client name the app labels calls by the user agent; Qt's own would say "Mozilla/5.0".
    request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("brisklane-mcp"));
    Channel& channel = _idleChannel();
    QNetworkReply* reply = channel.manager.post(request, exchange->body);
    ++channel.inFlight;
    connect(reply, &QNetworkReply::finished, this, [this, reply, exchange, owner = &channel] {
        reply->deleteLater();
        --owner->inFlight;
        _answered(reply, exchange);
    });
}

void McpBridge::_answered(QNetworkReply* reply, std::shared_ptr<Exchange> exchange) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool refused = reply->error() == QNetworkReply::ConnectionRefusedError;
    const bool unauthorized = status == 401;

    if ((refused || unauthorized) && !exchange->retried) {
        // The app may have restarted on another port or rotated its token since mcp.json was last read.
        diagnose(refused ? QStringLiteral("connection refused; reading mcp.json again")
                         : QStringLiteral("token refused (401); reading mcp.json again"));
        exchange->retried = true;
        if (!_reloadDiscovery()) {
            _fail(*exchange, notRunning);
            return;
        }
        _send(std::move(exchange));
        return;
    }
    if (refused) {
        _fail(*exchange, notRunning);
        return;
    }
    if (unauthorized) {
        _fail(*exchange, tokenRefused);
        return;
    }
    if (status == 0) {
        diagnose(reply->errorString());
        _fail(*exchange, QStringLiteral("Brisklane's MCP server could not be reached (%1). %2")
                             .arg(reply->errorString(), notRunning));
        return;
    }
    if (status < 200 || status > 299) {
        // The app's own words go to the client: for a message that is too large (413) they are the answer.
        const QString said = oneLine(QString::fromUtf8(reply->read(maxStatusTextBytes)));
        QString message =
            QStringLiteral("Brisklane's MCP server at %1 refused the request with HTTP status %2")
                .arg(exchange->discovery.url.toString(), QString::number(status));
        if (!said.isEmpty())
            message += QStringLiteral(": ") + said;
        message += status == 413 ? QStringLiteral(".")
                                 : QStringLiteral(". Check AI access (MCP) in Brisklane's Settings.");
        _fail(*exchange, message);
        return;
    }

    const QByteArray body = reply->readAll();
    if (body.trimmed().isEmpty()) {
        // 202 for notifications; a request always gets an answer, so its client must not wait for one
        // forever.
        if (!exchange->ids.empty())
            _fail(*exchange, QStringLiteral("Brisklane's MCP server gave no answer to this request."));
        else
            _complete();
        return;
    }
    if (!json::accept(body.cbegin(), body.cend())) {
        _fail(*exchange, QStringLiteral("Brisklane's MCP server gave an answer that is not JSON."));
        return;
    }
    // Passed on as the app wrote it. Raw line breaks in valid JSON can only be white space between tokens
    // (inside strings they are escaped), so turning them into spaces keeps the message on one line.
    QByteArray line = body.trimmed();
    line.replace('\n', ' ').replace('\r', ' ');
    _output(line);
    _complete();
}

void McpBridge::_fail(const Exchange& exchange, const QString& message) {
    json errors = json::array();
    for (const json& id : exchange.ids)
        errors.push_back(json{{"jsonrpc", "2.0"},
                              {"id", id},
                              {"error", {{"code", deliveryErrorCode}, {"message", message.toStdString()}}}});
    if (!errors.empty())
        _write(exchange.batch ? errors : errors[0]);
    _complete();
}

void McpBridge::_complete() {
    --_pending;
    if (_inputClosed && _pending == 0)
        Q_EMIT finished();
}

void McpBridge::_write(const json& message) {
    // Compact JSON holds no line break (those inside strings are escaped), so one message is one line.
    const std::string text = message.dump(-1, ' ', false, json::error_handler_t::replace);
    _output(QByteArray(text.data(), qsizetype(text.size())));
}

} // namespace brisklane
