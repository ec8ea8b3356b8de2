// MCP server latency: p50 and p99 of tools/list and of the list_hosts tool over 1,000 calls on one keep-alive
// connection, and the extra time of the exec tool (approved at once by a stand-in for the prompt) over a
// direct SshPool::exec of the same command, against a real sshd on loopback. Every answer is checked (HTTP
// status, JSON-RPC result, the tool's own result); the first wrong one stops the benchmark with exit code 1.
// Usage: mcp_bench [calls, default 1000] [exec calls, default 200]

#include "mcp/approval_broker.h"
#include "mcp/audit_log.h"
#include "mcp/mcp_server.h"
#include "mcp/tool_registry.h"
#include "security/file_keychain.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "support/check.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"
#include "workspace/workspace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace brisklane;
using namespace brisklane::test;

namespace {

struct Percentiles {
    double p50;
    double p99;
};

Percentiles percentiles(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

// What a tool call's answer must hold besides a JSON-RPC result without isError; empty when it is right,
// otherwise what is wrong.
using ResultCheck = std::function<QString(const Json& result)>;

// One whole HTTP answer at the front of `buffer`: its length, or 0 while more bytes are needed.
qsizetype answerLength(const QByteArray& buffer) {
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return 0;
    const QByteArray head = buffer.left(end).toLower();
    const qsizetype at = head.indexOf("\r\ncontent-length:");
    if (at < 0)
        return end + 4;
    const qsizetype lineEnd = head.indexOf('\r', at + 2);
    const qsizetype length = head.mid(at + 17, lineEnd < 0 ? -1 : lineEnd - at - 17).trimmed().toLongLong();
    return buffer.size() >= end + 4 + length ? end + 4 + length : 0;
}

// Empty when `answer` is a 200 with a JSON-RPC result that `check` accepts; otherwise what is wrong with it.
QString answerFault(const QByteArray& answer, const ResultCheck& check) {
    const qsizetype end = answer.indexOf("\r\n\r\n");
    const QByteArray statusLine = answer.left(answer.indexOf("\r\n"));
    if (!statusLine.startsWith("HTTP/1.1 200 "))
        return QStringLiteral("HTTP answer \"%1\": %2")
            .arg(QString::fromLatin1(statusLine), QString::fromUtf8(answer.mid(end + 4).left(200)));
    const Json body = parseJsonOrDiscarded(answer.mid(end + 4));
    if (body.is_discarded() || !body.is_object())
        return QStringLiteral("the body is not a JSON object: ") +
               QString::fromUtf8(answer.mid(end + 4).left(200));
    if (!body.contains("result") || body.contains("error"))
        return QStringLiteral("JSON-RPC error: ") + QString::fromStdString(body.dump()).left(300);
    const Json& result = body["result"];
    if (result.is_object() && result.value("isError", false))
        return QStringLiteral("the tool failed: ") + QString::fromStdString(result.dump()).left(300);
    return check ? check(result) : QString();
}

// The JSON of a tool call's text content, discarded when there is none or it is not JSON.
Json toolText(const Json& result) {
    if (!result.is_object() || !result.contains("content") || !result["content"].is_array() ||
        result["content"].empty() || !result["content"][0].is_object())
        return Json(Json::value_t::discarded);
    const Json& text = result["content"][0]["text"];
    return text.is_string() ? parseJsonOrDiscarded(QByteArray::fromStdString(text.get<std::string>()))
                            : Json(Json::value_t::discarded);
}

// Sends `count` copies of one JSON-RPC body on one keep-alive connection, from its own thread, timing each
// call and checking each answer. Throws a bench::Failure at the first wrong answer.
std::vector<double> timeCalls(quint16 port, const QByteArray& token, const QByteArray& body, int count,
                              const ResultCheck& check) {
    std::vector<double> ms;
    QString fault;
    QThread* thread = QThread::create([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000)) {
            fault = QStringLiteral("cannot connect: ") + socket.errorString();
            return;
        }
        const QByteArray request = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                                   "\r\nAuthorization: Bearer " + token +
                                   "\r\nContent-Type: application/json\r\nAccept: application/json, "
                                   "text/event-stream\r\nContent-Length: " +
                                   QByteArray::number(body.size()) + "\r\n\r\n" + body;
        QByteArray buffer;
        for (int i = 0; i < count; ++i) {
            QElapsedTimer timer;
            timer.start();
            socket.write(request);
            qsizetype length = 0;
            while ((length = answerLength(buffer)) == 0) {
                if (!socket.waitForReadyRead(30000)) {
                    fault = QStringLiteral("no answer to call %1: %2").arg(i).arg(socket.errorString());
                    return;
                }
                buffer += socket.readAll();
            }
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
            fault = answerFault(buffer.left(length), check);
            if (!fault.isEmpty()) {
                fault = QStringLiteral("call %1 of %2: ").arg(i).arg(QString::fromUtf8(body)) + fault;
                return;
            }
            buffer.remove(0, length);
        }
    });
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    delete thread;
    bench::check(fault.isEmpty(), "%s", qPrintable(fault));
    return ms;
}

int runBenchmark(int argc, char** argv) {
    const int calls = argc > 1 ? QByteArray(argv[1]).toInt() : 1000;
    const int execs = argc > 2 ? QByteArray(argv[2]).toInt() : 200;
    if (calls <= 0 || execs <= 0) {
        std::fprintf(stderr, "usage: mcp_bench [calls, default 1000] [exec calls, default 200]\n");
        return 2;
    }
    if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty()) {
        std::printf("skipped: %s\n", qPrintable(reason));
        return 0;
    }
    SshdFixture sshd({QStringLiteral("ed25519")});
    QTemporaryDir data;
    QTemporaryDir config;
    FileKeychain keychain(data.path());
    AppStore store(keychain, data.path());
    await(store.init());
    Host host = sshd.host(AuthType::password);
    host.name = QStringLiteral("web");
    host.allowAi = true;
    await(store.upsertHost(host));
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    store.settings.mcpPort = probe.serverPort();
    probe.close();

    SshPool pool(store);
    Workspace workspace(store, [&](const QString& id) { return new TerminalSession(id, pool, store); });
    ApprovalBroker broker;
    QObject::connect(&broker, &ApprovalBroker::requested,
                     [](const ApprovalRequest& r) { r.completer->complete(ApprovalDecision::once); });
    AuditLog audit([&] { return config.path(); });
    ToolRegistry tools(store, pool, workspace, broker, audit);
    McpServer server(store, tools, broker, [&] { return config.path(); });
    await(server.start());
    const QByteArray token = server.token().toUtf8();
    const quint16 port = quint16(server.port());

    const qsizetype toolCount = tools.tools().size();
    const Percentiles list = percentiles(timeCalls(
        port, token, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", calls, [&](const Json& result) {
            return result.contains("tools") && result["tools"].is_array() &&
                           qsizetype(result["tools"].size()) == toolCount
                       ? QString()
                       : QStringLiteral("not the %1 tools").arg(toolCount);
        }));
    const Percentiles hosts = percentiles(timeCalls(
        port, token, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_hosts"}})",
        calls, [](const Json& result) {
            const Json named = toolText(result);
            return named.is_array() && named.size() == 1 && named[0].value("name", "") == "web"
                       ? QString()
                       : QStringLiteral("not the one host \"web\": ") + QString::fromStdString(result.dump());
        }));
    std::printf("tools/list  over %d calls: p50 %.3f ms, p99 %.3f ms\n", calls, list.p50, list.p99);
    std::printf("list_hosts  over %d calls: p50 %.3f ms, p99 %.3f ms\n", calls, hosts.p50, hosts.p99);

    // The same command both ways, with an output to check: the pool's connection is up and idle before each.
    const QString command = QStringLiteral("echo ok");
    std::vector<double> direct;
    for (int i = 0; i <= execs; ++i) {
        QElapsedTimer timer;
        timer.start();
        const ExecResult result = await(pool.exec(host.id, command));
        if (i > 0) // the first one connects
            direct.push_back(double(timer.nsecsElapsed()) / 1e6);
        bench::check(result.exitCode == 0 && result.stdout == QStringLiteral("ok\n"),
                     "SshPool::exec gave exit code %d, output \"%s\", errors \"%s\"", result.exitCode,
                     qPrintable(result.stdout), qPrintable(result.stderr));
    }
    const Percentiles viaPool = percentiles(direct);
    const Percentiles viaTool = percentiles(timeCalls(
        port, token,
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"exec","arguments":{"host":"web","command":"echo ok"}}})",
        execs, [](const Json& result) {
            const Json out = toolText(result);
            return out.is_object() && out.value("exitCode", -1) == 0 && out.value("stdout", "") == "ok\n"
                       ? QString()
                       : QStringLiteral("not exit code 0 with \"ok\": ") +
                             QString::fromStdString(result.dump());
        }));
    std::printf(
        "exec \"echo ok\" over %d calls: SshPool.exec p50 %.3f ms, exec tool p50 %.3f ms, extra %.3f ms "
        "(p99 %.3f vs %.3f ms)\n",
        execs, viaPool.p50, viaTool.p50, viaTool.p50 - viaPool.p50, viaPool.p99, viaTool.p99);
    await(server.stop());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return bench::guarded("mcp_bench", [&] { return runBenchmark(argc, argv); });
}
