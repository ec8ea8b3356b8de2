// The bridge program, run as a separate process against a small MCP server on 127.0.0.1 that answers, holds
// or refuses requests as each test needs.

#include "models/json.h"
#include "net/http_server.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QHash>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace brisklane;
using namespace brisklane::test;

namespace {

// Runs the bridge as a child process and plays both of its neighbours: the client that writes JSON
// lines to its standard input and the app that answers its HTTP requests. A test writes a
// discovery file with address and token into a temporary home, starts the bridge there, sends
// lines and compares what comes back with what the server recorded. Server, process signals and
// test share one thread, so nothing moves unless waitUntil() turns the event loop; next() and
// exitedCleanly() do that internally. A test closes the bridge's input before it checks the exit
// and the total number of lines.
const QString notRunning =
    QStringLiteral("Brisklane is not running or its MCP server is off. Open Brisklane and "
                   "turn on AI access (MCP) in Settings.");

// Runs the event loop until `done` holds; false if it does not within the deadline (a failing bridge).
bool waitUntil(const std::function<bool()>& done, int ms = 15000) {
    const QDeadlineTimer deadline(ms);
    // The condition is tested before the deadline, so one that already holds succeeds without
    // turning the event loop.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        // The fake server's slots and the bridge's output signal are delivered in this call; a
        // plain sleep here would stall both sides.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

struct Received {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    // The socket deletes itself on disconnect while this record stays in the list for later
    // checks, so the pointer has to clear itself.
    QPointer<QTcpSocket> socket;
    bool answered = false;

    Json json() const { return Json::parse(body.toStdString()); }
};

// An MCP endpoint on 127.0.0.1: 401 for a wrong token, 202 for notifications, an echo of the method for
// requests, and requests whose method is in `held` kept open until the test answers them.
class FakeMcpServer {
public:
    // Port 0 lets the system pick a free port, which url() then reports.
    FakeMcpServer() {
        EXPECT_TRUE(_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&_server, &QTcpServer::newConnection, [this] {
            // One newConnection signal can stand for several waiting clients, so the queue is
            // drained until it returns null.
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                // One buffer per connection, kept alive by the slot that captures it: a request
                // may arrive in pieces over several reads, and parallel connections must not mix
                // their bytes.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    _parse(socket, *buffer);
                });
            }
        });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1/mcp").arg(_server.serverPort()); }

    // Called by _route() for immediate answers and by tests for held ones. Takes an index, not a
    // reference, because the list may reallocate as further requests arrive. Any status other than
    // 200 and 202 gets the reason "Unauthorized".
    void respond(size_t index, int status, const QByteArray& body) {
        Received& request = requests.at(index);
        request.answered = true;
        // The client has already gone; the request counts as answered but nothing is written.
        if (!request.socket)
            return;
        const QByteArray reason = status == 200 ? "OK" : status == 202 ? "Accepted" : "Unauthorized";
        request.socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                              "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    // Copies the id, so an answer can be matched to its request, and is static so that tests can
    // build the expected line with the same code.
    static QByteArray echo(const Json& message) {
        return toCompactJson(
            Json{{"jsonrpc", "2.0"}, {"id", message["id"]}, {"result", {{"echo", message["method"]}}}});
    }

    // Compared afresh for each request, so a test can rotate it while the bridge is running.
    QByteArray token;
    // Looked up once, when a request arrives: fill it before sending. Emptying it later releases
    // nothing; a held request needs respond().
    std::vector<std::string> held;
    // In order of arrival, refused ones included, which is how a test can count retries.
    std::vector<Received> requests;

private:
    // Takes as many complete requests off the front of the buffer as it holds and leaves an
    // unfinished one for the next read.
    void _parse(QTcpSocket* socket, QByteArray& buffer) {
        for (;;) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            Received request;
            // Splitting at the line feed leaves a carriage return at the end of lines, which
            // trimmed() takes off.
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            const QList<QByteArray> start = lines.first().trimmed().split(' ');
            request.method = start.value(0);
            request.path = start.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                       lines[i].mid(colon + 1).trimmed());
            }
            // Without a Content-Length header the lookup gives an empty value, which converts to
            // 0: a request with no body.
            const qsizetype length = request.headers.value("content-length").toLongLong();
            // The 4 is the blank line's "\r\n\r\n". With the head ending at 120 and a length of
            // 30, 154 bytes are needed; at 150 the partial request is dropped and the head is
            // parsed again on the next read.
            if (buffer.size() < end + 4 + length)
                return;
            request.body = buffer.mid(end + 4, length);
            buffer.remove(0, end + 4 + length);
            request.socket = socket;
            requests.push_back(request);
            _route(requests.size() - 1);
        }
    }

    void _route(size_t index) {
        const Received& request = requests[index];
        // Checked before anything else, so a notification with a wrong token is refused with 401
        // too.
        if (request.headers.value("authorization") != "Bearer " + token)
            return respond(index, 401, "unauthorized");
        const Json message = request.json();
        // A JSON-RPC message without an id is a notification and gets an empty 202.
        if (!message.contains("id"))
            return respond(index, 202, {});
        if (std::find(held.begin(), held.end(), message.value("method", "")) != held.end())
            return;
        respond(index, 200, echo(message));
    }

    // Declared last and so destroyed first: its sockets are its children and go with it, while the
    // records that point to them still exist.
    QTcpServer _server;
};

// The bridge program in a process of its own, with a profile directory of the test's.
class Bridge {
public:
    explicit Bridge(const QString& home) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // HOME serves Unix and USERPROFILE Windows; with both set, the bridge looks for its
        // discovery file in the test's directory and not in the user's own profile.
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("USERPROFILE"), home);
        _process.setProcessEnvironment(environment);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            _out += _process.readAllStandardOutput();
            // Output arrives in arbitrary pieces: "a\nb" adds the line "a" and keeps "b" in _out
            // until its newline comes.
            for (qsizetype end; (end = _out.indexOf('\n')) >= 0; _out.remove(0, end + 1))
                lines.push_back(_out.left(end));
        });
        _process.start(QStringLiteral(BRISKLANE_BRIDGE_PATH), {});
        EXPECT_TRUE(_process.waitForStarted());
    }

    // A test that ends early leaves the process running. It is stopped here, while _out still
    // exists, because the output slot writes to it and _out is destroyed before _process.
    ~Bridge() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
    }

    // Sends the bytes as they are, so a test can also send lines that are not JSON.
    void send(const QByteArray& line) { _process.write(line + "\n"); }
    void send(const Json& message) { send(toCompactJson(message)); }

    // The next line written, parsed; every line must be one JSON value.
    Json next() {
        // _read counts the lines already handed out; they stay in `lines` so that a test can check
        // the total at the end.
        if (!waitUntil([this] { return lines.size() > _read; })) {
            ADD_FAILURE() << "no answer from the bridge";
            return nullptr;
        }
        return Json::parse(lines[_read++].toStdString());
    }

    // The bridge sees the end of its input, but only after the lines still queued have been
    // written.
    void closeInput() { _process.closeWriteChannel(); }

    // The wait's result can be ignored because the state is tested again. A non-empty _out means
    // the bridge ended with output that lacks its newline.
    bool exitedCleanly() {
        waitUntil([this] { return _process.state() == QProcess::NotRunning; });
        return _process.state() == QProcess::NotRunning && _process.exitStatus() == QProcess::NormalExit &&
               _process.exitCode() == 0 && _out.isEmpty();
    }

    // Reading empties the channel, so a second call returns only what came since. Call it after
    // the exit to get everything.
    QByteArray errors() { return _process.readAllStandardError(); }

    std::vector<QByteArray> lines;

private:
    QProcess _process;
    QByteArray _out;
    size_t _read = 0;
};

Json request(Json id, const char* method, Json params = Json::object()) {
    return Json{{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"method", method}, {"params", std::move(params)}};
}

class BridgeTest : public ::testing::Test {
protected:
    void writeDiscovery(const QString& url, const QByteArray& token) {
        // Succeeds when the directory is already there, so a test can call this again to change
        // address or token.
        QDir().mkpath(_home.filePath(QStringLiteral(".brisklane")));
        writeFile(_home.filePath(QStringLiteral(".brisklane/mcp.json")),
                  toCompactJson(Json{{"url", url.toStdString()}, {"token", token.toStdString()}}));
    }
    QString home() const { return _home.path(); }

private:
    // A member of the fixture, so it outlives the Bridge in the test body and is removed only
    // after that process has stopped.
    QTemporaryDir _home;
};

} // namespace

TEST_F(BridgeTest, ForwardsMessagesWithHeadersAndWritesOnlyAnswers) {
    FakeMcpServer server;
    server.token = "first-secret-token";
    writeDiscovery(server.url(), server.token);
    Bridge bridge(home());

    const Json initialize = request(
        1, "initialize",
        {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", "Test Client"}, {"version", "9"}}}});
    bridge.send(initialize);
    EXPECT_EQ(bridge.next(), Json::parse(FakeMcpServer::echo(initialize).toStdString()));
    ASSERT_EQ(server.requests.size(), 1u);
    // Points into the list and is valid only until the next request is recorded, so its checks
    // come before anything more is sent.
    const Received& first = server.requests[0];
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.path, "/mcp");
    EXPECT_EQ(first.headers.value("authorization"), "Bearer first-secret-token");
    EXPECT_EQ(first.headers.value("content-type"), "application/json");
    // The name comes from clientInfo in the initialize message; the check on requests[2] shows
    // that the bridge remembers it for later messages.
    EXPECT_EQ(first.headers.value("x-brisklane-client"), "Test Client");
    EXPECT_EQ(first.body, toCompactJson(initialize)) << "the message goes to the app as the client wrote it";

    bridge.send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    bridge.send(QByteArray("this is not json"));
    bridge.send(QByteArray("   "));
    bridge.send(request("s-2", "ping"));
    // The notification and the blank line give no output, so the parse error is the next line. Its
    // id is null because none could be read.
    EXPECT_EQ(bridge.next(), Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)"
                                         R"("message":"Parse error: the line is not JSON"}})"));
    EXPECT_EQ(bridge.next(), Json::parse(R"({"jsonrpc":"2.0","id":"s-2","result":{"echo":"ping"}})"));
    // The ping's answer does not prove that the notification has arrived, hence the wait. Index 2
    // is whichever of the two came last; both must carry the client's name.
    EXPECT_TRUE(waitUntil([&] { return server.requests.size() == 3; })) << "notification and ping forwarded";
    EXPECT_EQ(server.requests[2].headers.value("x-brisklane-client"), "Test Client");

    bridge.closeInput();
    EXPECT_TRUE(bridge.exitedCleanly());
    EXPECT_EQ(bridge.lines.size(), 3u) << "the notification's 202 writes nothing";
    EXPECT_FALSE(bridge.errors().contains("secret"));
}

TEST_F(BridgeTest, RequestsRunSideBySideAndAnswersGoOutAsTheyCome) {
    FakeMcpServer server;
    server.token = "t";
    server.held = {"tools/call"};
    writeDiscovery(server.url(), server.token);
    Bridge bridge(home());

    // More calls than one HTTP client keeps connections to a server, all waiting for approval at once.
    constexpr int calls = 8;
    for (int id = 1; id <= calls; ++id)
        bridge.send(request(id, "tools/call", {{"name", "exec"}}));
    ASSERT_TRUE(waitUntil([&] { return server.requests.size() == calls; }))
        << "all requests are with the app at once";

    // Looks the request up by id, since parallel requests may arrive in an order other than the
    // one they were sent in.
    auto answer = [&](int id) {
        for (size_t i = 0; i < server.requests.size(); ++i)
            if (server.requests[i].json()["id"] == id)
                server.respond(i, 200, FakeMcpServer::echo(server.requests[i].json()));
    };
    answer(calls);
    EXPECT_EQ(bridge.next()["id"], calls) << "the last request is answered while the earlier ones are held";
    answer(1);
    EXPECT_EQ(bridge.next()["id"], 1);

    bridge.closeInput(); // the bridge stays until the held answers are out
    // 8 and 1 are already answered, leaving 7 down to 2. Reading each answer before giving the
    // next shows that none waits for an earlier id.
    for (int id = calls - 1; id > 1; --id) {
        answer(id);
        EXPECT_EQ(bridge.next()["id"], id);
    }
    EXPECT_TRUE(bridge.exitedCleanly());
    EXPECT_EQ(bridge.lines.size(), size_t(calls));
}

TEST_F(BridgeTest, RereadsDiscoveryAfterTokenRotation) {
    FakeMcpServer server;
    server.token = "token-one";
    writeDiscovery(server.url(), server.token);
    Bridge bridge(home());

    bridge.send(request(1, "ping"));
    EXPECT_EQ(bridge.next()["result"]["echo"], "ping");

    server.token = "token-two"; // rotated: the app rewrote mcp.json
    writeDiscovery(server.url(), server.token);
    bridge.send(request(2, "ping"));
    EXPECT_EQ(bridge.next()["result"]["echo"], "ping");
    // One for the first ping and two for the second: refused with the old token, then sent again
    // with the one reread from the file.
    ASSERT_EQ(server.requests.size(), 3u);
    EXPECT_EQ(server.requests[1].headers.value("authorization"), "Bearer token-one");
    EXPECT_EQ(server.requests[2].headers.value("authorization"), "Bearer token-two");
    EXPECT_EQ(server.requests[2].body, server.requests[1].body);

    server.token = "token-three"; // the app wants a token that mcp.json does not hold
    bridge.send(request(3, "tools/call"));
    // Both the first try and the retry are refused, which brings the count from 3 to 5 and ends in
    // an error for the client.
    const Json refused = bridge.next();
    EXPECT_EQ(refused["id"], 3);
    EXPECT_EQ(refused["error"]["code"], -32000);
    EXPECT_EQ(
        refused["error"]["message"],
        "Brisklane refused the bridge's access token. In Brisklane, turn AI access (MCP) in Settings off "
        "and on again so that it writes its current address and token, then try again.");
    EXPECT_EQ(server.requests.size(), 5u) << "one retry only";

    bridge.closeInput();
    EXPECT_TRUE(bridge.exitedCleanly());
    EXPECT_FALSE(bridge.errors().contains("token-"));
    EXPECT_EQ(refused.dump().find("token-"), std::string::npos);
}

TEST_F(BridgeTest, AnswersWhenTheAppIsDownAndFindsItOnceStarted) {
    Bridge bridge(home());

    bridge.send(request(1, "tools/list")); // no mcp.json yet
    const Json noFile = bridge.next();
    EXPECT_EQ(noFile["id"], 1);
    EXPECT_EQ(noFile["error"]["code"], -32000);
    EXPECT_EQ(QString::fromStdString(noFile["error"]["message"]), notRunning);

    // Listening briefly and closing again yields a port number at which a connection should be
    // refused.
    QTcpServer closed; // a port that nothing listens on any more
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    writeDiscovery(QStringLiteral("http://127.0.0.1:%1/mcp").arg(port), "old");
    // Sent ahead of the request, so an error wrongly written for it would show up as an extra
    // line.
    bridge.send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    bridge.send(request("two", "tools/list"));
    EXPECT_EQ(
        bridge.next(),
        Json::parse(toCompactJson(Json{{"jsonrpc", "2.0"},
                                       {"id", "two"},
                                       {"error", {{"code", -32000}, {"message", notRunning.toStdString()}}}})
                        .toStdString()));

    FakeMcpServer server; // the app starts, on another port and with another token
    server.token = "new";
    writeDiscovery(server.url(), server.token);
    bridge.send(request(3, "tools/list"));
    EXPECT_EQ(bridge.next()["result"]["echo"], "tools/list");

    bridge.closeInput();
    EXPECT_TRUE(bridge.exitedCleanly());
    EXPECT_EQ(bridge.lines.size(), 3u) << "the failed notification writes nothing";
}

TEST_F(BridgeTest, EveryLineIsAnsweredOnItsOwn) {
    FakeMcpServer server;
    server.token = "t";
    writeDiscovery(server.url(), server.token);
    Bridge bridge(home());

    // The NUL is added separately because a string literal would end there. It stands outside any
    // string, where JSON does not allow it.
    const QByteArray withNul = QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"ping")") + '\0' + "}";
    // Balanced and so well formed apart from its depth of a million, enough to exhaust the stack
    // of a parser that recurses without a limit.
    const QByteArray deep = QByteArray(1'000'000, '[') + QByteArray(1'000'000, ']');
    // The four lines go out without waiting in between: a bad one must neither stop the bridge nor
    // spoil its neighbours.
    bridge.send(withNul);
    bridge.send(request(2, "ping"));
    bridge.send(deep);
    bridge.send(request(3, "ping"));
    EXPECT_EQ(bridge.next(), Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)"
                                         R"("message":"Parse error: the line is not JSON"}})"));
    EXPECT_EQ(bridge.next(), Json::parse(R"({"jsonrpc":"2.0","id":2,"result":{"echo":"ping"}})"));
    EXPECT_EQ(bridge.next(),
              Json::parse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,)"
                          R"("message":"Parse error: arrays and objects nest deeper than 64 levels"}})"));
    EXPECT_EQ(bridge.next(), Json::parse(R"({"jsonrpc":"2.0","id":3,"result":{"echo":"ping"}})"));
    ASSERT_EQ(server.requests.size(), 2u) << "nothing unreadable goes to the app";

    bridge.closeInput();
    EXPECT_TRUE(bridge.exitedCleanly());
    EXPECT_EQ(bridge.lines.size(), 4u);
}

TEST_F(BridgeTest, TheAppsRefusalOfALargeMessageIsPassedOn) {
    // The app's own HTTP server: it refuses a body over its limit as soon as it has read the head, while the
    // bridge is still sending.
    HttpServer::Limits limits;
    // 262,144 bytes; the message below carries 1,048,576 bytes of content, four times as much.
    limits.maxBodyBytes = 256 * 1024;
    HttpServer app([](const HttpRequest&) -> std::optional<HttpResponse> { return std::nullopt; },
                   [](HttpRequest request) -> QCoro::Task<HttpResponse> {
                       co_return HttpResponse::json(
                           FakeMcpServer::echo(Json::parse(request.body.toStdString())));
                   },
                   limits);
    ASSERT_EQ(app.listen(QHostAddress::LocalHost, 0), std::nullopt);
    // A path with a percent escape, which a second round of placeholder filling would rewrite.
    const QString url = QStringLiteral("http://127.0.0.1:%1/m%2Fcp").arg(app.port());
    writeDiscovery(url, "t");
    Bridge bridge(home());

    const Json large = request(
        7, "tools/call", {{"name", "write_file"}, {"arguments", {{"content", std::string(1 << 20, 'x')}}}});
    bridge.send(large);
    const Json refused = bridge.next();
    EXPECT_EQ(refused["id"], 7);
    EXPECT_EQ(refused["error"]["code"], -32000);
    // The address must appear exactly as in the file: QString::arg() would take the "%2" in "%2F"
    // for a placeholder.
    EXPECT_EQ(refused["error"]["message"].get<std::string>(),
              "Brisklane's MCP server at " + url.toStdString() +
                  " refused the request with HTTP status 413: request body too large.");

    bridge.send(request(8, "ping")); // the app and the bridge go on
    EXPECT_EQ(bridge.next(), Json::parse(R"({"jsonrpc":"2.0","id":8,"result":{"echo":"ping"}})"));
    bridge.closeInput();
    EXPECT_TRUE(bridge.exitedCleanly());
}
