/*
 * Starts a Node.js client as a child process against an McpServer that lives in the test process,
 * and checks the JSON summary the client prints. The fixture picks a free port, starts the server
 * and answers approval requests by itself; runClient then turns the event loop until the client
 * exits, and expectSession checks what both transports have in common. The HTTP test hands over
 * the server's URL and token. The stdio test passes just the bridge's path, with HOME set to the
 * folder that holds the server's config directory.
 */
#include "integration/ssh_test_support.h"
#include "mcp/approval_broker.h"
#include "mcp/audit_log.h"
#include "mcp/mcp_server.h"
#include "mcp/tool_registry.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "terminal/terminal_emulator.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>

#include <iostream>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// The official MCP SDK client (tests/interop/mcp_client.mjs, installed by the interop set-up test) against
// the real server, tools and sshd: over HTTP directly, and over stdio through the brisklane-mcp bridge.
class McpInteropTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        // A skip inside the base SetUp returns from that function alone, so without this check the
        // lines below would go on in a test that has no sshd.
        if (IsSkipped())
            return;
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
            GTEST_SKIP() << "Node.js is not installed";
        Host h = sshd->host(AuthType::password);
        h.name = QStringLiteral("web");
        h.allowAi = true;
        hostId = addHost(h);
        // Listening on port 0 makes the system choose a free port. It has to be read before
        // close(), after which serverPort() gives 0.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        store.settings.mcpPort = probe.serverPort();
        probe.close();
        // Nobody is there to answer, so a request is completed the moment it is raised; a call
        // left waiting for approval would hold the client until runClient's time limit.
        QObject::connect(&broker, &ApprovalBroker::requested,
                         [](const ApprovalRequest& r) { r.completer->complete(ApprovalDecision::once); });
        await(server.start());
        ASSERT_TRUE(server.isRunning());
    }

    // Runs the SDK client with the event loop turning (the server lives on this thread); gives its summary.
    Json runClient(const QStringList& arguments) {
        QProcess node;
        node.setWorkingDirectory(QStringLiteral(BRISKLANE_INTEROP_CACHE));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A process that looks under its home finds this test's config folder and not that of the
        // account running the test. USERPROFILE, the Windows counterpart, goes so that it cannot
        // point elsewhere.
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.remove(QStringLiteral("USERPROFILE"));
        node.setProcessEnvironment(environment);
        node.start(QStringLiteral("node"), QStringList{QStringLiteral("mcp_client.mjs")} + arguments);
        // QProcess::waitForFinished would block this thread without running the event loop, and
        // client and server would wait for each other.
        EXPECT_TRUE(
            waitUntil([&] { return node.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
        const QByteArray out = node.readAllStandardOutput();
        EXPECT_EQ(node.exitCode(), 0) << node.readAllStandardError().toStdString();
        // No output gives a null Json, which expectSession turns into a failure before it looks up
        // a key.
        return out.isEmpty() ? Json() : Json::parse(out.trimmed().toStdString());
    }

    void expectSession(const Json& summary) {
        ASSERT_TRUE(summary.is_object());
        EXPECT_EQ(summary["server"]["name"], "brisklane");
        EXPECT_EQ(summary["tools"].size(), 10u);
        EXPECT_EQ(summary["tools"][0], "list_hosts");
        EXPECT_EQ(summary["hosts"][0]["name"], "web");
        EXPECT_EQ(summary["exec"]["stdout"], "interop-42\n");
        EXPECT_EQ(summary["execError"], false);
        EXPECT_EQ(summary["parallel"], Json::array({"a\n", "b\n"}));
        // Two one-second calls in a row need at least 2000 ms, so a time below 1900 shows that
        // they overlapped and still leaves 900 ms for overhead.
        EXPECT_LT(summary["parallelMs"].get<int>(), 1900) << "two one-second calls ran one after the other";
        std::cout << "parallel calls took " << summary["parallelMs"].get<int>() << " ms\n";
    }

    QString hostId;
    QTemporaryDir home;
    QString configDir() const { return QDir(home.path()).filePath(QStringLiteral(".brisklane")); }
    // The order of these members matters: each is built from ones above it, and destruction runs
    // the other way, so the server goes first and the pool last.
    SshPool pool{store};
    Workspace workspace{store, [this](const QString& id) { return new TerminalSession(id, pool, store); }};
    ApprovalBroker broker;
    AuditLog audit{[this] { return configDir(); }};
    ToolRegistry tools{store, pool, workspace, broker, audit};
    McpServer server{store, tools, broker, [this] {
                         QDir().mkpath(configDir());
                         return configDir();
                     }};
};

} // namespace

TEST_F(McpInteropTest, SdkClientOverHttp) {
    // A terminal with bash marking its commands: the client's command there comes back with its end.
    workspace.openTerminal(hostId);
    TerminalSession* session = workspace.allTerminals().front();
    ASSERT_TRUE(waitUntil([&] { return session->status() == TermStatus::connected; }));
    session->sendText(QString::fromUtf8(shellIntegrationLines(ShellIntegrationShell::bash)));
    ASSERT_TRUE(waitUntil([&] { return session->terminal().hasShellMarks(); }));
    const Json summary = runClient({QStringLiteral("http"), server.url(), server.token()});
    expectSession(summary);
    EXPECT_EQ(summary["terminal"]["finished"], true) << summary.dump();
    EXPECT_EQ(summary["terminal"]["output"], "sdk-42\n");
    // A failing status is used here, so a default of 0 could not pass for the real one.
    EXPECT_EQ(summary["terminal"]["exit_status"], 1);
    EXPECT_EQ(server.clients(), QStringList{QStringLiteral("interop-client")});
}

TEST_F(McpInteropTest, SdkClientOverStdioThroughTheBridge) {
    expectSession(runClient({QStringLiteral("stdio"), QStringLiteral(BRISKLANE_BRIDGE_PATH)}));
}
