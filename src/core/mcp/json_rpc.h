#pragma once

#include "mcp/tool_def.h"
#include "models/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace brisklane {

// The JSON-RPC 2.0 side of the MCP endpoint, without sockets or HTTP: a request body and the name of the
// client that sent it go in, the answer's body comes out. McpServer gives it the bodies that passed its
// checks on the request head; tests and the fuzzer call it directly.
//
// A body is one message object or a batch (an array of objects, at most `maxBatchMessages`); the messages of
// a batch run one after the other, with `pause` awaited between two of them, and their answers are bounded
// together by `maxAnswerBytes` (a message whose answer would go beyond it gets an error answer, the messages
// after it are not run). A body that is not JSON, or a message of the wrong shape, gets one error answer with
// code -32700 and id null.
class McpRpc {
public:
    struct Limits {
        // A batch holds at most this many messages. Clients send a handful at a time; the limit keeps one
        // request from running the tools thousands of times.
        size_t maxBatchMessages = 100;
        // The answer to one request is at most this long.
        qsizetype maxAnswerBytes = 16 * 1024 * 1024;
        // A client's name is kept and credited with its calls cut to this many characters.
        qsizetype maxClientNameChars = 100;
    };
    struct Hooks {
        // The "tools" array of tools/list.
        std::function<Json()> listTools;
        // Runs a tools/call for a client.
        std::function<QCoro::Task<ToolResult>(QString client, QString tool, Json arguments)> callTool;
        // An `initialize` named its client (already cut to `maxClientNameChars`).
        std::function<void(const QString& client)> clientNamed;
        // Awaited between two messages of a batch (McpServer lets its event loop run there). May be empty.
        std::function<QCoro::Task<void>()> pause;
    };
    struct Reply {
        // The answer's body; empty when nothing is answered (only notifications): HTTP 202 then.
        QByteArray body;
        // A lone `initialize` succeeded: the client it named (or the request's client), for a new session.
        std::optional<QString> newSessionClient;
    };

    McpRpc(Limits limits, Hooks hooks);
    ~McpRpc();
    McpRpc(const McpRpc&) = delete;
    McpRpc& operator=(const McpRpc&) = delete;

    // The answer to one request body from `client`. Never throws; when the McpRpc goes while a batch runs,
    // what is left of it is not run and the reply is empty.
    QCoro::Task<Reply> answer(QByteArray body, QString client);

    const Limits& limits() const { return _limits; }

private:
    // One message; nothing for a notification. Throws Error on a malformed message.
    QCoro::Task<std::optional<Json>> _message(Json message, QString client);

    Limits _limits;
    Hooks _hooks;
    // Cleared when this goes, so that a batch still running stops touching it.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace brisklane
