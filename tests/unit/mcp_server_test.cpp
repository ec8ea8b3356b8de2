/*
 * Runs a real McpServer on a loopback port and talks to it with hand-written HTTP requests, so
 * headers, status codes and bodies are checked as a client sees them. The fixture builds the
 * store, tools, approval broker and server on temporary folders and starts the server before each
 * test. Handlers connected to the broker's requested signal play the user who answers approval
 * prompts. The tests cover request checks, JSON-RPC answers, size limits, the token and its
 * discovery file, client sessions, and starting and stopping. One separate test checks the
 * permissions of the configuration folder.
 */
#include "mcp/approval_broker.h"
#include "mcp/audit_log.h"
#include "mcp/config_dir.h"
#include "mcp/mcp_server.h"
#include "mcp/tool_registry.h"
#include "security/file_keychain.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "support/raw_http_client.h"
#include "support/test_support.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// Listening on port 0 lets the system pick a free port. The probe closes when the function
// returns, which frees the port for the server.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The order of the members matters: each object holds references to ones declared above it, so
// those must be built earlier and destroyed later.
class McpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store must be initialised before its settings and hosts are filled in, and the port
        // must be set before the server starts.
        await(store.init());
        store.settings.mcpPort = freePort();
        Host web;
        web.name = QStringLiteral("web");
        web.host = QStringLiteral("127.0.0.1");
        // No SSH server is expected on port 1. Tests that approve a command look only at the
        // prompts, not at what the command returned.
        web.port = 1;
        web.username = QStringLiteral("u");
        // Makes the host available to the tools; list_hosts reports such a host with full access.
        web.allowAi = true;
        store.hosts.push_back(web);
        await(server.start());
        ASSERT_TRUE(server.isRunning()) << server.lastError().value_or(QString()).toStdString();
    }
    // Also runs after tests that stopped the server themselves, which works because stop() may be
    // called on a stopped server.
    void TearDown() override { await(server.stop()); }

    // Builds a complete request with the token and port valid at the time of the call, so a
    // request made before a token rotation keeps the old token. Each line in extraHeaders must end
    // with \r\n, because the blank line that closes the headers follows directly.
    QByteArray post(const QByteArray& body, const QByteArray& extraHeaders = {},
                    const QByteArray& path = "/mcp") {
        return "POST " + path + " HTTP/1.1\r\nHost: " + hostHeader() + "\r\nAuthorization: Bearer " +
               server.token().toUtf8() + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" +
               extraHeaders + "\r\n" + body;
    }
    // Opens a new connection for each request, so no state of an earlier connection can affect the
    // answer.
    RawHttpClient::Response send(const QByteArray& request, int timeoutMs = 5000) {
        RawHttpClient client(server.port());
        return client.request(request, timeoutMs);
    }
    Json jsonBody(const RawHttpClient::Response& r) { return Json::parse(r.body.toStdString()); }
    // The port is part of the value because the server refuses a Host header without it.
    QByteArray hostHeader() const { return "127.0.0.1:" + QByteArray::number(server.port()); }

    // Separate folders keep the stored data apart from the discovery file. Declared first, they
    // are removed only after the objects that use them are gone.
    QTemporaryDir data;
    QTemporaryDir config;
    FileKeychain keychain{data.path()};
    AppStore store{keychain, data.path()};
    SshPool pool{store};
    Workspace workspace{store, [this](const QString& id) { return new TerminalSession(id, pool, store); }};
    ApprovalBroker broker;
    AuditLog audit{[this] { return config.path(); }};
    ToolRegistry tools{store, pool, workspace, broker, audit};
    McpServer server{store, tools, broker, [this] { return config.path(); }};
};

} // namespace

// Rows with two mistakes at once prove the order of the checks: a bad origin or host on a bad path
// gives 403, and a bad path without a token gives 404 instead of 401.
TEST_F(McpServerTest, ChecksOriginPathTokenAndMethodInOrder) {
    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    const QByteArray token = server.token().toUtf8();
    const QByteArray port = QByteArray::number(server.port());
    // Takes the Host header as a whole line, so an empty value leaves the header out altogether.
    // Like host, the headers argument must end its lines with \r\n, because Content-Length is
    // appended to it.
    auto requestTo = [&](const QByteArray& host, const QByteArray& method, const QByteArray& path,
                         const QByteArray& headers) {
        return method + " " + path + " HTTP/1.1\r\n" + host + headers +
               "Content-Length: " + QByteArray::number(ping.size()) + "\r\n\r\n" + ping;
    };
    // Fills in the correct host for the rows that test something else.
    auto request = [&](const QByteArray& method, const QByteArray& path, const QByteArray& headers) {
        return requestTo("Host: 127.0.0.1:" + port + "\r\n", method, path, headers);
    };
    const QByteArray auth = "Authorization: Bearer " + token + "\r\n";
    // The row with the wrong token keeps the first 42 of 43 characters and swaps the last, so a
    // check of length or beginning alone would not pass it. The rows with more labels do the same
    // for origin and host: they start with an accepted value and go on.
    struct Case {
        const char* name;
        QByteArray request;
        int status;
        QByteArray body; // exact body, or empty to skip
    } cases[] = {
        {"no origin", request("POST", "/mcp", auth), 200, {}},
        {"origin localhost", request("POST", "/mcp", auth + "Origin: http://localhost\r\n"), 200, {}},
        {"origin localhost with port",
         request("POST", "/mcp", auth + "Origin: http://localhost:5173\r\n"),
         200,
         {}},
        {"origin https loopback",
         request("POST", "/mcp", auth + "Origin: https://127.0.0.1:8443\r\n"),
         200,
         {}},
        {"origin with more labels",
         request("POST", "/mcp", auth + "Origin: http://127.0.0.1.evil.example\r\n"), 403,
         "forbidden origin"},
        {"origin null", request("POST", "/mcp", auth + "Origin: null\r\n"), 403, "forbidden origin"},
        {"bad origin before bad path", request("POST", "/other", "Origin: http://evil.example\r\n"), 403,
         "forbidden origin"},
        {"host localhost", requestTo("Host: localhost:" + port + "\r\n", "POST", "/mcp", auth), 200, {}},
        {"host in capitals", requestTo("Host: LocalHost:" + port + "\r\n", "POST", "/mcp", auth), 200, {}},
        {"host of a rebinding page",
         requestTo("Host: attacker.example:" + port + "\r\n", "POST", "/mcp", auth), 403, "forbidden host"},
        {"host with another port", requestTo("Host: 127.0.0.1:1\r\n", "POST", "/mcp", auth), 403,
         "forbidden host"},
        {"host without the port", requestTo("Host: 127.0.0.1\r\n", "POST", "/mcp", auth), 403,
         "forbidden host"},
        {"host with more labels", requestTo("Host: 127.0.0.1:" + port + ".evil\r\n", "POST", "/mcp", auth),
         403, "forbidden host"},
        {"no host", requestTo({}, "POST", "/mcp", auth), 403, "forbidden host"},
        {"bad host before bad path", requestTo("Host: evil.example\r\n", "POST", "/other", {}), 403,
         "forbidden host"},
        {"bad path before missing token", request("POST", "/other", {}), 404, "not found"},
        {"trailing slash", request("POST", "/mcp/", auth), 404, "not found"},
        {"query string is ignored", request("POST", "/mcp?session=1", auth), 200, {}},
        {"missing token", request("POST", "/mcp", {}), 401, "unauthorized"},
        {"lower-case scheme word", request("POST", "/mcp", "Authorization: bearer " + token + "\r\n"), 401,
         "unauthorized"},
        {"wrong token", request("POST", "/mcp", "Authorization: Bearer " + token.left(42) + "x\r\n"), 401,
         "unauthorized"},
        {"GET", request("GET", "/mcp", auth), 405, "use POST"},
        {"DELETE", request("DELETE", "/mcp", auth), 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = send(c.request);
        EXPECT_EQ(r.status, c.status);
        // A body given as {} is null and means that the full ping answer is expected. The DELETE
        // row gives "", which is empty but not null, so its body must really be empty; isEmpty()
        // would mix up the two.
        if (!c.body.isNull()) {
            EXPECT_EQ(r.body, c.body);
        } else {
            EXPECT_EQ(r.body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
        }
    }
    // None of the refused requests may have stopped the server.
    EXPECT_TRUE(server.isRunning());
}

TEST_F(McpServerTest, JsonRpcAnswers) {
    // The status is 200 even when the body carries an error; 202 is for input that calls for no
    // answer. An unknown method is a JSON-RPC error, while an unknown tool is a normal result with
    // isError set, and both keep the request's id.
    struct Case {
        const char* name;
        QByteArray body;
        int status;
        const char* answer; // exact JSON text; empty for no body
    } cases[] = {
        {"empty batch", "[]", 202, ""},
        {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", 202, ""},
        {"tool call without id runs nothing",
         R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"x"}})", 202, ""},
        {"batch keeps order and drops notifications",
         R"([{"jsonrpc":"2.0","id":"a","method":"ping"},{"jsonrpc":"2.0","method":"x"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
         200, R"([{"jsonrpc":"2.0","id":"a","result":{}},{"jsonrpc":"2.0","id":2,"result":{}}])"},
        {"not JSON", "{nope", 200, nullptr},
        {"batch element not an object", R"([1])", 200, nullptr},
        {"unknown method", R"({"jsonrpc":"2.0","id":7,"method":"foo/bar"})", 200,
         R"({"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"Method not found: foo/bar"}})"},
        {"unknown tool", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"nope"}})", 200,
         R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"Unknown tool nope"}],"isError":true}})"},
        {"tool name of the wrong type",
         R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":5}})", 200, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = send(post(c.body));
        EXPECT_EQ(r.status, c.status);
        // A null answer marks the rows that must end in a parse error: code -32700 with a null id.
        // That includes a tool name that is a number, although its request had the id 3.
        if (c.answer == nullptr) {
            const Json body = jsonBody(r);
            EXPECT_EQ(body["error"]["code"], -32700);
            EXPECT_TRUE(body["id"].is_null());
        } else {
            EXPECT_EQ(r.body.toStdString(), c.answer);
        }
    }
}

TEST_F(McpServerTest, InitializeNegotiatesAndNamesTheClient) {
    QSignalSpy changed(&server, &McpServer::changed);
    // The requested value is a piece of JSON with its own quotes, so that a bare null can be put
    // in as well. A known version is echoed; an unknown one or null gets 2025-06-18.
    struct Case {
        const char* requested;
        const char* answered;
    } cases[] = {{"\"2024-11-05\"", "2024-11-05"}, {"\"1999-01-01\"", "2025-06-18"}, {"null", "2025-06-18"}};
    for (const Case& c : cases) {
        const QByteArray body =
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)" +
            QByteArray(c.requested) + R"(,"clientInfo":{"name":"claude-ai"}}})";
        const Json result = jsonBody(send(post(body)))["result"];
        EXPECT_EQ(result["protocolVersion"], c.answered);
        EXPECT_EQ(result["serverInfo"]["name"], "brisklane");
        // The version has to be the first key of the result, not merely present.
        EXPECT_EQ(result.begin().key(), "protocolVersion");
    }
    EXPECT_EQ(server.clients(), QStringList{QStringLiteral("claude-ai")});
    // Three clients with the same name make one entry in the list, and only the first of them
    // signals a change.
    EXPECT_EQ(changed.count(), 1);

    const Json list = jsonBody(send(post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")));
    std::vector<std::string> names;
    for (const Json& tool : list["result"]["tools"])
        names.push_back(tool["name"]);
    // This order is part of the contract and differs from the order of the tools in the bundle
    // manifest.
    EXPECT_EQ(names, (std::vector<std::string>{"list_hosts", "exec", "system_info", "list_dir", "read_file",
                                               "write_file", "list_terminals", "terminal_read",
                                               "terminal_send", "list_snippets"}));
}

TEST_F(McpServerTest, HeldApprovalsDoNotHoldUpOtherRequests) {
    // Keeping the completers without calling them leaves the approvals open, and with them the
    // HTTP requests.
    std::vector<std::shared_ptr<ApprovalCompleter>> waiting;
    QObject::connect(&broker, &ApprovalBroker::requested,
                     [&](const ApprovalRequest& r) { waiting.push_back(r.completer); });
    std::vector<std::unique_ptr<RawHttpClient>> held;
    for (int i = 0; i < 50; ++i) {
        held.push_back(std::make_unique<RawHttpClient>(server.port()));
        // Uses the client's own send, which does not wait for an answer; the fixture's send would
        // block on the first held approval.
        held.back()->send(post(
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"exec","arguments":{"host":"web","command":"true"}}})",
            "X-Brisklane-Client: agent\r\n"));
    }
    // Runs the event loop until all 50 prompts are pending, so that the ping below really meets a
    // server with 50 open calls.
    ASSERT_TRUE(QTest::qWaitFor([&] { return waiting.size() == 50; }, 5000));

    QElapsedTimer timer;
    timer.start();
    const auto ping = send(post(R"({"jsonrpc":"2.0","id":9,"method":"ping"})"));
    EXPECT_EQ(ping.status, 200);
    // The approvals are still open here, so an answer within half a second shows that the ping did
    // not queue behind them.
    EXPECT_LT(timer.elapsed(), 500);

    for (auto& completer : waiting)
        completer->complete(ApprovalDecision::deny);
    for (auto& client : held) {
        // Each connection must get exactly its own answer once the decision is made. A denial is a
        // tool result with isError set, not a JSON-RPC error.
        const QList<QByteArray> answer = client->responses(1);
        ASSERT_EQ(answer.size(), 1);
        EXPECT_EQ(RawHttpClient::parse(answer[0]).body,
                  R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text",)"
                  R"("text":"The user denied this action."}],"isError":true}})");
    }
}

TEST_F(McpServerTest, TokenRotationAndDiscoveryFile) {
    const QString discovery = QDir(config.path()).filePath(QStringLiteral("mcp.json"));
    const QString old = server.token();
    EXPECT_EQ(old.size(), 43);
    // The whole file is compared: the url first, then the token, without blanks or a final line
    // break.
    EXPECT_EQ(readFile(discovery).toStdString(), R"({"url":"http://127.0.0.1:)" +
                                                     std::to_string(server.port()) + R"(/mcp","token":")" +
                                                     old.toStdString() + R"("})");
    // The file holds the token, so only its owner may read or write it.
    EXPECT_EQ(permissionBits(discovery), 0600);

    // Built before the rotation on purpose: it carries the old token, which must be refused
    // afterwards, while post() called later picks up the new one.
    const QByteArray withOld = post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
    await(server.rotateToken());
    EXPECT_NE(server.token(), old);
    EXPECT_EQ(send(withOld).status, 401);
    EXPECT_EQ(send(post(R"({"jsonrpc":"2.0","id":1,"method":"ping"})")).status, 200);
    // Rotation has to rewrite the file as well, or programs that read the token from it would be
    // locked out.
    EXPECT_TRUE(readFile(discovery).contains(server.token().toUtf8()));

    // A second store over the same keychain and folder sees only what was saved, so this proves
    // that the token does not live in memory alone.
    auto reopened = std::make_unique<AppStore>(keychain, data.path());
    await(reopened->init());
    EXPECT_EQ(reopened->secrets.value(QStringLiteral("mcpToken")), server.token()) << "kept in the vault";
}

TEST_F(McpServerTest, StartStopAndPortInUse) {
    // Created after SetUp has started the server, so that start is not counted.
    QSignalSpy changed(&server, &McpServer::changed);
    await(server.start()); // running already: nothing
    EXPECT_EQ(changed.count(), 0);
    await(server.stop());
    await(server.stop());
    // Stopping a stopped server is allowed and still signals a change, so two calls count as two.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_FALSE(server.isRunning());

    // Holds a port for the rest of the test, so the next start must fail.
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    store.settings.mcpPort = squatter.serverPort();
    await(server.start());
    EXPECT_FALSE(server.isRunning());
    // A failed start does not throw; it leaves the server stopped and the reason in lastError.
    EXPECT_EQ(server.lastError(), QStringLiteral("The bound address is already in use"));

    // The configurations are available although the server is not running.
    const auto configs = server.clientConfigs(QStringLiteral("/opt/brisklane/brisklane-mcp"));
    ASSERT_EQ(configs.size(), 3u);
    EXPECT_EQ(configs[0].second,
              QStringLiteral("{\n  \"mcpServers\": {\n    \"brisklane\": {\n      \"command\": "
                             "\"/opt/brisklane/brisklane-mcp\"\n    }\n  }\n}"));
    // The third entry connects over HTTP with the url and token, while the first names the bridge
    // program. Giving both values to one arg() call keeps a percent sign in the first from being
    // taken for a placeholder.
    EXPECT_EQ(configs[2].second, QStringLiteral("claude mcp add --transport http brisklane %1 --header "
                                                "\"Authorization: Bearer %2\"")
                                     .arg(server.url(), server.token()));
}

TEST_F(McpServerTest, JsonNestedTooDeeplyIsAParseError) {
    // The outer object and params take two levels, so levels - 2 arrays make up the rest:
    // nested(64) has 62 arrays inside two objects.
    auto nested = [](int levels) {
        return R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)" + QByteArray(levels - 2, '[') +
               QByteArray(levels - 2, ']') + "}}";
    };
    EXPECT_EQ(send(post(nested(64))).body, R"({"jsonrpc":"2.0","id":1,"result":{}})");
    // One level above the limit, two million brackets that are never closed, and a very deep
    // message inside a batch. Each must be refused because of its depth, with a normal HTTP
    // answer.
    for (const QByteArray& body : {nested(65), QByteArray(2'000'000, '['), "[" + nested(100'000) + "]"}) {
        SCOPED_TRACE(body.size());
        const auto r = send(post(body));
        EXPECT_EQ(r.status, 200);
        const Json answer = jsonBody(r);
        EXPECT_TRUE(answer["id"].is_null());
        EXPECT_EQ(answer["error"]["code"], -32700);
        EXPECT_NE(answer["error"]["message"].get<std::string>().find("nest deeper than 64 levels"),
                  std::string::npos)
            << answer.dump();
    }
    // The server must still serve requests after such input.
    EXPECT_EQ(send(post(R"({"jsonrpc":"2.0","id":2,"method":"ping"})")).status, 200);
}

TEST_F(McpServerTest, BatchesAreBoundedInLengthAndAnswerSize) {
    // The ids run from 0 to count - 1, so the last answer to 100 pings has the id 99.
    auto pings = [](int count) {
        QByteArray batch = "[";
        for (int i = 0; i < count; ++i)
            batch += QByteArray(i ? "," : "") + R"({"jsonrpc":"2.0","id":)" + QByteArray::number(i) +
                     R"(,"method":"ping"})";
        return batch + "]";
    };
    const Json hundred = jsonBody(send(post(pings(100))));
    ASSERT_EQ(hundred.size(), 100u);
    EXPECT_EQ(hundred[99], Json::parse(R"({"jsonrpc":"2.0","id":99,"result":{}})"));
    // One message too many rejects the whole batch with a single error object and a null id,
    // instead of running the first 100.
    EXPECT_EQ(send(post(pings(101))).body,
              R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":)"
              R"("A batch may hold at most 100 messages; this one holds 101."}})");

    // With an answer limit of 64 KB and lists of hosts of about 25 KB each, two lists fit, the third does
    // not, and the fourth is not run at all.
    await(server.stop());
    // It uses the same store, and so the same port and token, which is why the first server had to
    // stop. post() and send() still take both from the fixture's server but reach this one.
    McpServer small{store, tools, broker, [this] { return config.path(); },
                    McpServer::Limits{100, 64 * 1024}};
    await(small.start());
    ASSERT_TRUE(small.isRunning());
    store.hosts.clear();
    for (int i = 0; i < 6; ++i) {
        Host h;
        // Six names of about 4000 characters make one list roughly 25 KB long: two lists come to
        // about 50 KB, a third would go past 65536 bytes.
        h.name = QStringLiteral("host %1 ").arg(i) + QString(4000, QLatin1Char('n'));
        h.host = QStringLiteral("127.0.0.1");
        h.username = QStringLiteral("u");
        h.allowAi = true;
        store.hosts.push_back(h);
    }
    QByteArray batch = "[";
    for (int id = 1; id <= 4; ++id)
        batch += QByteArray(id > 1 ? "," : "") + R"({"jsonrpc":"2.0","id":)" + QByteArray::number(id) +
                 R"(,"method":"tools/call","params":{"name":"list_hosts"}})";
    batch += R"(,{"jsonrpc":"2.0","method":"notifications/initialized"}])";
    const auto r = send(post(batch));
    // The limit applies to the whole body, including the errors that replace the last two answers.
    EXPECT_LE(r.body.size(), 64 * 1024);
    const Json answers = jsonBody(r);
    // Four calls give four answers; the notification at the end of the batch gets none.
    ASSERT_EQ(answers.size(), 4u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(answers[i]["id"], i + 1);
        EXPECT_EQ(answers[i]["result"]["isError"], false);
        // The tool's text is itself JSON, so it is parsed once more to count the six hosts.
        EXPECT_EQ(Json::parse(answers[i]["result"]["content"][0]["text"].get<std::string>()).size(), 6u);
    }
    // The third call did run, but its list no longer fits and an error takes its place. The
    // fourth, below, is refused without running.
    EXPECT_EQ(answers[2], Json::parse(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":)"
                                      R"("The answer is larger than the server's limit of 64 KB."}})"));
    EXPECT_EQ(answers[3],
              Json::parse(R"({"jsonrpc":"2.0","id":4,"error":{"code":-32603,"message":)"
                          R"("Not run: the answers to this batch reached the server's limit of 64 KB."}})"));
    await(small.stop());
}

TEST_F(McpServerTest, OtherRequestsAreAnsweredWhileABatchRuns) {
    QByteArray batch = "[";
    for (int i = 0; i < 100; ++i)
        batch += QByteArray(i ? "," : "") + R"({"jsonrpc":"2.0","id":)" + QByteArray::number(i) +
                 R"(,"method":"tools/list"})";
    batch += "]";
    RawHttpClient long_(server.port());
    RawHttpClient quick(server.port());
    // Records which connection receives data first. Both handlers can fire while the test waits
    // for either answer.
    std::vector<const char*> order;
    QObject::connect(&long_.socket(), &QTcpSocket::readyRead, [&] { order.push_back("batch"); });
    QObject::connect(&quick.socket(), &QTcpSocket::readyRead, [&] { order.push_back("ping"); });
    // The batch goes out first, so the ping can only win if the server lets other requests in
    // between the messages of the batch.
    long_.send(post(batch));
    quick.send(post(R"({"jsonrpc":"2.0","id":"q","method":"ping"})"));
    const QList<QByteArray> batchAnswer = long_.responses(1);
    const QList<QByteArray> pingAnswer = quick.responses(1);
    ASSERT_EQ(batchAnswer.size(), 1);
    ASSERT_EQ(pingAnswer.size(), 1);
    EXPECT_EQ(jsonBody(RawHttpClient::parse(batchAnswer[0])).size(), 100u);
    // front() on an empty vector would be undefined, so the test must end here if nothing arrived.
    ASSERT_FALSE(order.empty());
    EXPECT_STREQ(order.front(), "ping") << "the ping waited for the whole batch";
}

TEST_F(McpServerTest, APortOutOfRangeFailsTheStart) {
    await(server.stop());
    // The last value would turn into the valid port 47821 if it were cut to 16 bits, and -1 would
    // become 65535. The range must therefore be checked on the full number.
    for (const int port : {0, -1, 65536, 65536 + 47821}) {
        SCOPED_TRACE(port);
        // A new spy for each port, so each failed start must signal exactly one change.
        QSignalSpy changed(&server, &McpServer::changed);
        store.settings.mcpPort = port;
        await(server.start());
        EXPECT_FALSE(server.isRunning());
        EXPECT_EQ(server.lastError(),
                  QStringLiteral("The MCP port must be from 1 to 65535; %1 is not a port.").arg(port));
        EXPECT_EQ(changed.count(), 1);
    }
}

TEST(McpConfigDir, IsCreatedForTheOwnerOnly) {
    QTemporaryDir home;
    // qgetenv returns a null array for an unset variable, which is how the restore below tells
    // unset from empty.
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldProfile = qgetenv("USERPROFILE");
    qputenv("HOME", home.path().toUtf8());
    // USERPROFILE is removed so that the folder is sought under HOME.
    qunsetenv("USERPROFILE");
    // The call also creates the folder, whose permissions are checked below. The variables are put
    // back before the checks, so a failed check cannot leave them changed.
    const QString dir = configDir();
    qputenv("HOME", oldHome);
    if (!oldProfile.isNull())
        qputenv("USERPROFILE", oldProfile);
    EXPECT_EQ(dir, QDir(home.path()).filePath(QStringLiteral(".brisklane")));
    EXPECT_EQ(permissionBits(dir), 0700);
}

TEST_F(McpServerTest, TextsFromTheClientAndTheHostListAreShownAsTheyAre) {
    std::vector<QString> prompts;
    // Denies each request, so nothing is written to a host; only the wording of the prompt
    // matters.
    QObject::connect(&broker, &ApprovalBroker::requested, [&](const ApprovalRequest& r) {
        prompts.push_back(r.summary);
        r.completer->complete(ApprovalDecision::deny);
    });
    // "%2" and "%3" in the path must not be filled with the length and the content: the prompt would show
    // the user another file than the one written.
    const Json write = jsonBody(send(
        post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"write_file","arguments":)"
             R"({"host":"web","path":"/etc/cron.d/%2%3","content":"* * * * * root id"}}})")));
    EXPECT_EQ(write["result"]["content"][0]["text"], "The user denied this action.");
    ASSERT_EQ(prompts.size(), 1u);
    // The content "* * * * * root id" has 17 characters: ten for the stars and blanks, seven for
    // the rest.
    EXPECT_EQ(prompts[0], QStringLiteral("Write /etc/cron.d/%2%3 (17 chars):\n* * * * * root id"));

    // Placeholders in stored host data must also survive. If the address were filled in step by
    // step, the %2 from one value could be replaced by the next.
    store.hosts[0].username = QStringLiteral("%3");
    store.hosts[0].host = QStringLiteral("%2.example");
    const Json list = jsonBody(
        send(post(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_hosts"}})")));
    EXPECT_EQ(
        Json::parse(list["result"]["content"][0]["text"].get<std::string>()),
        Json::parse(R"([{"name":"web","address":"%3@%2.example:1","access":"full","connected":false}])"));
}

// A grant "for the session" covers the host it was given for, not another host of the same name.
TEST_F(McpServerTest, ASessionGrantCoversOneHostNotItsNamesakes) {
    // The copy has the same name and address and differs only in its id, so a grant remembered by
    // name would wrongly match it.
    Host twin = store.hosts[0];
    twin.id = QStringLiteral("twin-id");
    store.hosts.push_back(twin);
    int prompts = 0;
    QObject::connect(&broker, &ApprovalBroker::requested, [&](const ApprovalRequest& r) {
        ++prompts;
        r.completer->complete(ApprovalDecision::session);
    });
    // Takes an id, since the name would fit both hosts. The answer is ignored; only the number of
    // prompts counts.
    auto exec = [&](const QString& host) {
        const Json body =
            Json{{"jsonrpc", "2.0"},
                 {"id", 1},
                 {"method", "tools/call"},
                 {"params",
                  {{"name", "exec"}, {"arguments", {{"host", host.toStdString()}, {"command", "true"}}}}}};
        send(post(toCompactJson(body)));
    };
    exec(store.hosts[0].id);
    exec(store.hosts[0].id);
    EXPECT_EQ(prompts, 1) << "the grant covers its own host";
    exec(twin.id);
    EXPECT_EQ(prompts, 2) << "a host with the same name is asked for again";
}

// Each call is credited to the client of its own MCP session, whoever initialised last; names are bounded.
TEST_F(McpServerTest, CallsAreCreditedToTheClientOfTheirSession) {
    // Holds the client name shown in each prompt. A call covered by an earlier grant asks nothing
    // and adds nothing here.
    std::vector<QString> asking;
    QObject::connect(&broker, &ApprovalBroker::requested, [&](const ApprovalRequest& r) {
        asking.push_back(r.client);
        r.completer->complete(ApprovalDecision::session);
    });
    // Opens a session under the given name and returns its id from the response header, or an
    // empty array if there is no such header.
    auto initialize = [&](const std::string& name) {
        const Json body = Json{{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "initialize"},
                               {"params", {{"clientInfo", {{"name", name}}}}}};
        const RawHttpClient::Response r = send(post(toCompactJson(body)));
        const QList<QByteArray> lines = r.head.split('\n');
        for (const QByteArray& line : lines) {
            // Header names ignore case, so the line is lowered for the comparison only; the id is
            // cut from the original line. The prefix has 15 characters, and trimmed() removes the
            // blank and the carriage return.
            if (line.toLower().startsWith("mcp-session-id:"))
                return line.mid(15).trimmed();
        }
        return QByteArray();
    };
    const QByteArray alpha = initialize("alpha");
    const QByteArray beta = initialize("beta");
    ASSERT_FALSE(alpha.isEmpty());
    ASSERT_NE(alpha, beta);

    const QByteArray exec =
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"exec","arguments":{"host":"web","command":"true"}}})";
    // Alpha calls after beta has initialised, so crediting the latest client would give the wrong
    // name here.
    send(post(exec, "Mcp-Session-Id: " + alpha + "\r\n"));
    send(post(exec, "Mcp-Session-Id: " + beta + "\r\n"));
    // Without a session id, the name comes from this header.
    send(post(exec, "X-Brisklane-Client: bridge-app\r\n"));
    EXPECT_EQ(asking, (std::vector<QString>{QStringLiteral("alpha"), QStringLiteral("beta"),
                                            QStringLiteral("bridge-app")}))
        << "a grant for one app's session covers no other app";
    send(post(exec, "Mcp-Session-Id: " + alpha + "\r\n"));
    EXPECT_EQ(asking.size(), 3u) << "alpha's own grant covers alpha";

    // Huge names are cut, and neither sessions nor the list of names grow without end.
    initialize(std::string(2 * 1024 * 1024, 'n'));
    // With the huge name and these 70, 71 sessions follow alpha and beta, enough to push out the
    // oldest ones.
    for (int i = 0; i < 70; ++i)
        initialize("client " + std::to_string(i));
    EXPECT_LE(server.clients().size(), 32);
    for (const QString& name : server.clients())
        EXPECT_LE(name.size(), 100);
    // Alpha's id is no longer known, so the call gets the general name, which holds no grant, and
    // a new prompt appears. Had the session survived, there would be no prompt and the last name
    // would still be bridge-app.
    send(post(exec, "Mcp-Session-Id: " + alpha + "\r\n", "/mcp"));
    EXPECT_EQ(asking.back(), QStringLiteral("MCP client")) << "the oldest sessions were forgotten";
}

TEST_F(McpServerTest, ArgumentsTheSchemaDoesNotDeclareAreInvalidParams) {
    const struct {
        const char* name;
        const char* arguments;
    } cases[] = {
        {"undeclared name", R"({"bogus":1})"},
        {"terminal_id on a host tool", R"({"host":"web","command":"true","terminal_id":"t1"})"},
        {"NUL in a command", R"({"host":"web","command":"rm -rf /tmp/d\u0000 --version"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tool is chosen by the row's name: "undeclared name" calls list_hosts and the others
        // call exec, so renaming that row changes what it tests.
        const Json answer = jsonBody(
            send(post(QByteArray(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":")") +
                      (QByteArray(c.name) == "undeclared name" ? "list_hosts" : "exec") +
                      R"(","arguments":)" + c.arguments + "}}")));
        // Such a request is well formed, so it gets the code for invalid params and keeps its id,
        // unlike a parse error, whose id is null.
        EXPECT_EQ(answer["error"]["code"], -32602) << answer.dump();
        EXPECT_EQ(answer["id"], 5);
    }
}
