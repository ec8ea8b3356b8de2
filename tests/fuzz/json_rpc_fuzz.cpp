// Fuzz target for the MCP endpoint's JSON-RPC handling: the input is a request body, answered with tools that
// finish at once (one echoes its arguments, one refuses them). Every answer must be JSON.

#include "mcp/json_rpc.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

using namespace brisklane;

namespace {

// Both outcomes finish without suspending. The refusal sets the last field of the result and the
// echo leaves it false, so replies of both kinds get built.
QCoro::Task<ToolResult> callTool(QString client, QString tool, Json arguments) {
    if (tool == QLatin1String("refuse"))
        co_return ToolResult{false, QStringLiteral("unknown argument"), true};
    co_return ToolResult{false, client + QLatin1Char(' ') + QString::fromStdString(arguments.dump()), false};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // QCoreApplication keeps references to argc and argv, so they must live as long as it does.
    // All are static because this function runs many times in one process, which may hold only one
    // application object.
    static int argc = 1;
    static char name[] = "json_rpc_fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);

    // The last limit, 20, is the client name length that the hook below and the session check
    // after the answer both enforce.
    McpRpc rpc(McpRpc::Limits{16, 4096, 20}, McpRpc::Hooks{[] {
                                                               return Json::array({Json{{"name", "echo"}}});
                                                           },
                                                           callTool,
                                                           [](const QString& client) {
                                                               if (client.size() > 20)
                                                                   __builtin_trap();
                                                           },
                                                           {}});
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    // Runs the event loop until the coroutine is done, so the reply is complete before it is
    // checked.
    const McpRpc::Reply reply = QCoro::waitFor(rpc.answer(body, QStringLiteral("fuzz")));
    // An empty body is accepted as it is; only a body with content has to parse.
    if (!reply.body.isEmpty() && parseJsonOrDiscarded(reply.body).is_discarded())
        __builtin_trap();
    if (reply.newSessionClient && reply.newSessionClient->size() > 20)
        __builtin_trap();
    return 0;
}
