// MCP server latency: p50 and p99 of tools/list and of the list_hosts tool over 1,000 calls on one keep-alive
// connection, and the extra time of the exec tool (approved at once by a stand-in for the prompt) over a
// direct SshPool::exec of the same command, against a real sshd on loopback.

#include "mcp/approval_broker.h"
#include "mcp/audit_log.h"
#include "mcp/mcp_server.h"
#include "mcp/tool_registry.h"
#include "security/file_keychain.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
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

// Sends `count` copies of one JSON-RPC body on one keep-alive connection, from its own thread, timing each.
std::vector<double> timeCalls(quint16 port, const QByteArray& token, const QByteArray& body, int count) {
    std::vector<double> ms;
    QThread* thread = QThread::create([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        socket.waitForConnected(5000);
        const QByteArray request =
            "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
            "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n\r\n" + body;
        QByteArray buffer;
        for (int i = 0; i < count; ++i) {
            QElapsedTimer timer;
            timer.start();
            socket.write(request);
            while (true) {
                const qsizetype end = buffer.indexOf("\r\n\r\n");
                if (end >= 0) {
                    const qsizetype at = buffer.indexOf("Content-Length: ");
                    const qsizetype length =
                        buffer.mid(at + 16, buffer.indexOf('\r', at) - at - 16).toLongLong();
                    if (buffer.size() >= end + 4 + length) {
                        buffer.remove(0, end + 4 + length);
                        break;
                    }
                }
                if (!socket.waitForReadyRead(30000))
                    return;
                buffer += socket.readAll();
            }
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    });
    QEventLoop loop;
    QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit);
    thread->start();
    loop.exec();
    delete thread;
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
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

    constexpr int calls = 1000;
    const Percentiles list =
        percentiles(timeCalls(port, token, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", calls));
    const Percentiles hosts = percentiles(
        timeCalls(port, token,
                  R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"list_hosts"}})", calls));
    std::printf("tools/list  over %d calls: p50 %.3f ms, p99 %.3f ms\n", calls, list.p50, list.p99);
    std::printf("list_hosts  over %d calls: p50 %.3f ms, p99 %.3f ms\n", calls, hosts.p50, hosts.p99);

    constexpr int execs = 200;
    await(pool.exec(host.id, QStringLiteral("true")));
    std::vector<double> direct;
    for (int i = 0; i < execs; ++i) {
        QElapsedTimer timer;
        timer.start();
        await(pool.exec(host.id, QStringLiteral("true")));
        direct.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    const Percentiles viaPool = percentiles(direct);
    const Percentiles viaTool = percentiles(timeCalls(
        port, token,
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"exec","arguments":{"host":"web","command":"true"}}})",
        execs));
    std::printf("exec \"true\" over %d calls: SshPool.exec p50 %.3f ms, exec tool p50 %.3f ms, extra %.3f ms "
                "(p99 %.3f vs %.3f ms)\n",
                execs, viaPool.p50, viaTool.p50, viaTool.p50 - viaPool.p50, viaPool.p99, viaTool.p99);
    await(server.stop());
    return 0;
}
