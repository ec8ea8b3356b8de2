/*
 * Turns a JSON-RPC request body into the text of its answer. The entry coroutine parses the body,
 * makes a single message look like a batch of one, and passes the messages in order to a
 * dispatcher that knows the MCP methods. Each result is encoded at once and handed to a writer
 * that counts bytes and decides whether later messages still run. Malformed input is reported by
 * throwing, and one handler at the end of the entry coroutine turns any exception into a single
 * error. A shared flag, tested after every suspension there, tells a resumed coroutine whether its
 * object still exists.
 */
#include "mcp/json_rpc.h"

#include "error.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace brisklane {

namespace {

// A client's version is echoed only when it is listed here. The fallback in _message is a literal
// of its own, so changing the default means editing both places.
constexpr std::array<std::string_view, 3> supportedVersions{"2025-06-18", "2025-03-26", "2024-11-05"};
constexpr const char* instructions =
    "Tools operate on the user's SSH hosts through the Brisklane app. Call list_hosts first. Commands that "
    "change state require the user to approve them in the app; if denied, do not retry the same action.";

// Used for every exception that reaches answer(), whether the JSON was broken or a message or hook
// threw.
constexpr int parseErrorCode = -32700;
// JSON-RPC's "internal error" code, used both for an answer that was too large and for messages
// skipped after it.
constexpr int answerTooLargeCode = -32603;

std::string str(const QString& text) {
    return text.toStdString();
}

// The value under `key` as an object: missing or null gives {}, any other type fails.
Json objectParam(const Json& object, const char* key, const char* what) {
    // `what` is the name shown in the error and may be longer than the key: `arguments` is
    // reported as "params.arguments".
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return Json::object();
    if (!it->is_object())
        throw Error(QStringLiteral("%1 must be an object").arg(QLatin1String(what)));
    return *it;
}

// `kind` is "result" or "error", so an answer carries exactly one of the two, as JSON-RPC demands.
Json response(const Json& id, const char* kind, Json value) {
    Json out = Json::object();
    out["jsonrpc"] = "2.0";
    out["id"] = id;
    out[kind] = std::move(value);
    return out;
}

// The id of a message that expects an answer, or nothing for a notification.
std::optional<Json> requestId(const Json& message) {
    // Must treat the same messages as notifications as the test at the top of _message does,
    // because answer() uses this id for skipped and oversized answers.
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
    // Only exact multiples are shortened, so the text never rounds: 2097152 gives "2 MB", 1572864
    // gives "1536 KB" and 1500 gives "1500 bytes".
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return std::to_string(bytes / (1024 * 1024)) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes / 1024) + " KB";
    return std::to_string(bytes) + " bytes";
}

// The client an `initialize` message names, cut to `maxChars`, or nothing.
std::optional<QString> namedClient(const Json& message, qsizetype maxChars) {
    // Returns nothing where _message would throw: it runs only after `initialize` succeeded, when
    // a missing part just means that the client gave no name.
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object())
        return std::nullopt;
    const auto info = params->find("clientInfo");
    if (info == params->end() || !info->is_object())
        return std::nullopt;
    const auto name = info->find("name");
    if (name == info->end() || !name->is_string())
        return std::nullopt;
    return QString::fromStdString(name->get<std::string>()).left(maxChars);
}

// The answers to a request, encoded as they come and bounded in total.
class AnswerWriter {
public:
    explicit AnswerWriter(qsizetype maxBytes)
        : _maxBytes(maxBytes) {}

    // Adds the encoded answer of the message with this id; an answer that would go over the limit is
    // replaced by an error. Gives false once the limit is reached.
    bool add(const Json& id, QByteArray answer) {
        // The 2 stands for the brackets of a batch and is counted for a lone answer too. With a
        // limit of 100 bytes, a first answer of 98 passes and one of 99 is replaced. The
        // replacement keeps the id, so the client can still match it to its request.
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
    // Puts the comma before each answer except the first, so _text is the inside of a JSON array
    // at any moment and text() only has to add the brackets.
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

McpRpc::McpRpc(Limits limits, Hooks hooks)
    : _limits(limits)
    , _hooks(std::move(hooks)) {}

// Running coroutines hold their own reference to the flag, so it outlives this object and they can
// still read it.
McpRpc::~McpRpc() {
    *_alive = false;
}

// The parameters are taken by value because they must live in the coroutine's frame across
// suspensions. The flag is copied for the same reason: after a co_await, `_alive` itself may be
// gone.
QCoro::Task<McpRpc::Reply> McpRpc::answer(QByteArray bodyText, QString client) {
    const std::shared_ptr<bool> alive = _alive;
    try {
        Json body;
        try {
            body = parseJson(bodyText);
        } catch (const Json::exception& e) {
            throw Error(QString::fromUtf8(e.what()));
        }
        // The raw text has served its purpose; clearing it keeps a large body from being held in
        // the frame while tools run.
        bodyText.clear();
        const bool batch = body.is_array();
        if (batch) {
            if (body.size() > _limits.maxBatchMessages)
                throw Error(
                    QStringLiteral("A batch may hold at most %1 messages; this one holds %2.")
                        .arg(QString::number(_limits.maxBatchMessages), QString::number(body.size())));
            // All elements are checked before the first one runs, so a batch with a misplaced
            // string or number has no side effects.
            for (const Json& element : body) {
                if (!element.is_object())
                    throw Error(QStringLiteral("every batch element must be an object"));
            }
        } else if (!body.is_object()) {
            throw Error(QStringLiteral("the body must be a JSON object or array"));
        }
        // From here on both shapes share one loop. `batch` remembers the difference, so an array
        // holding one message is still answered with an array.
        if (!batch)
            body = Json::array({std::move(body)});

        AnswerWriter answers(_limits.maxAnswerBytes);
        bool full = false;
        bool initialized = false; // a lone `initialize` that succeeded: it opens a session
        for (size_t i = 0; i < body.size(); ++i) {
            const Json& message = body[i];
            const std::optional<Json> id = requestId(message);
            // Once the limit is reached, requests get a "Not run" error and notifications are
            // passed over in silence.
            if (full) {
                if (id)
                    answers.skip(*id);
                continue;
            }
            // No pause comes before the first message. After each co_await the flag has to be
            // tested before _hooks or _limits is read again.
            if (i > 0 && _hooks.pause) {
                QCoro::Task<void> pause = _hooks.pause();
                co_await std::move(pause);
                if (!*alive)
                    co_return Reply{};
            }
            QCoro::Task<std::optional<Json>> handling = _message(message, client);
            std::optional<Json> answer = co_await std::move(handling);
            if (!*alive)
                co_return Reply{};
            if (answer) {
                initialized =
                    !batch && message.value("method", Json()) == "initialize" && answer->contains("result");
                // An answer exists only for a message with an id, so the null is just a formal
                // default.
                full = !answers.add(id.value_or(nullptr), toCompactJson(*answer));
            }
        }
        Reply reply;
        // Keeps a batch made only of notifications from being answered with "[]"; the body stays
        // empty.
        if (!answers.empty())
            reply.body = answers.text(batch);
        if (initialized)
            reply.newSessionClient = namedClient(body[0], _limits.maxClientNameChars).value_or(client);
        co_return reply;
    } catch (const std::exception& e) {
        // Answers gathered before the exception are dropped. If the second of three messages is a
        // tools/call without a name, the first has already run, the third never does, and the
        // client gets this one error. Nothing here reads a member, as the object may have gone
        // while a tool ran.
        const QString text = dynamic_cast<const Error*>(&e) ? static_cast<const Error&>(e).message()
                                                            : QString::fromUtf8(e.what());
        co_return Reply{
            toCompactJson(response(nullptr, "error", Json{{"code", parseErrorCode}, {"message", str(text)}})),
            std::nullopt};
    }
}

QCoro::Task<std::optional<Json>> McpRpc::_message(Json message, QString client) {
    const auto idIt = message.find("id");
    if (idIt == message.end() || idIt->is_null())
        co_return std::nullopt; // a notification: nothing runs, nothing is answered
    const Json id = *idIt;
    const auto methodIt = message.find("method");
    // A method that is not a string is turned into its JSON text, so 5 ends as "Method not found:
    // 5" and a missing one as "Method not found: null".
    const std::string method = methodIt == message.end() ? std::string("null")
                               : methodIt->is_string()   ? methodIt->get<std::string>()
                                                         : methodIt->dump();

    if (method == "initialize") {
        const Json params = objectParam(message, "params", "params");
        std::string version = "2025-06-18";
        // A request for "2024-11-05" gets that version back; an unlisted or non-string version
        // gets the default instead of an error, which leaves it to the client whether to go on.
        if (const auto v = params.find("protocolVersion");
            v != params.end() && v->is_string() &&
            std::find(supportedVersions.begin(), supportedVersions.end(), v->get<std::string>()) !=
                supportedVersions.end())
            version = v->get<std::string>();
        const Json info = objectParam(params, "clientInfo", "clientInfo");
        if (const auto name = info.find("name"); name != info.end() && !name->is_null()) {
            if (!name->is_string())
                throw Error(QStringLiteral("clientInfo.name must be a string"));
            if (_hooks.clientNamed)
                _hooks.clientNamed(
                    QString::fromStdString(name->get<std::string>()).left(_limits.maxClientNameChars));
        }
        Json result = Json::object();
        result["protocolVersion"] = version;
        // Tells the client that no notification will come when the list of tools changes.
        result["capabilities"] = Json{{"tools", {{"listChanged", false}}}};
        result["serverInfo"] = Json{{"name", "brisklane"}, {"version", "1.0.0"}};
        result["instructions"] = instructions;
        co_return response(id, "result", std::move(result));
    }
    if (method == "ping")
        co_return response(id, "result", Json::object());
    if (method == "tools/list")
        co_return response(id, "result",
                           Json{{"tools", _hooks.listTools ? _hooks.listTools() : Json::array()}});
    if (method == "tools/call") {
        const Json params = objectParam(message, "params", "params");
        const auto name = params.find("name");
        if (name == params.end() || !name->is_string())
            throw Error(QStringLiteral("params.name must be a string"));
        Json arguments = objectParam(params, "arguments", "params.arguments");
        if (!_hooks.callTool)
            co_return response(id, "error", Json{{"code", -32601}, {"message", "No tools"}});
        QCoro::Task<ToolResult> call =
            _hooks.callTool(client, QString::fromStdString(name->get<std::string>()), std::move(arguments));
        // Past this await only locals are read, since the McpRpc may have been destroyed while the
        // tool ran; answer() tests the flag when control returns to it.
        const ToolResult result = co_await std::move(call);
        // Bad arguments become a protocol error, while a tool that ran and failed is still a
        // "result" with isError set, which is how MCP lets the model read the failure text.
        if (result.invalidArguments)
            co_return response(id, "error", Json{{"code", -32602}, {"message", str(result.text)}});
        Json content = Json::array({Json{{"type", "text"}, {"text", str(result.text)}}});
        co_return response(id, "result", Json{{"content", std::move(content)}, {"isError", result.isError}});
    }
    co_return response(id, "error", Json{{"code", -32601}, {"message", "Method not found: " + method}});
}

} // namespace brisklane
