#include "net/http_request_parser.h"
#include "net/http_server.h"
#include "support/raw_http_client.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace brisklane;
using brisklane::test::RawHttpClient;

namespace {

// Raised by the test to release requests to /hold.
class Gate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};

QByteArray post(const char* path, const QByteArray& body) {
    return "POST " + QByteArray(path) +
           " HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        HttpServer::Limits limits;
        limits.maxBodyBytes = 1024;
        limits.maxHeaderBytes = 2048;
        limits.idleTimeoutMs = 300;
        limits.headTimeoutMs = 800;
        limits.maxConnections = 4;
        limits.maxUntrustedConnections = 3;
        limits.untrustedTimeoutMs = 1500;
        limits.maxBodyBytesInFlight = 2048;
        server = std::make_unique<HttpServer>(
            [this](const HttpRequest& head) -> std::optional<HttpResponse> {
                ++routed;
                if (head.path == "/forbidden")
                    return HttpResponse::text(403, "forbidden origin");
                return std::nullopt;
            },
            [this](HttpRequest request) -> QCoro::Task<HttpResponse> {
                ++handled;
                if (request.path == "/hold") {
                    co_await qCoro(&gate, &Gate::opened);
                    ++released;
                }
                co_return HttpResponse::json(request.method + ' ' + request.target + ' ' + request.body);
            },
            limits);
        ASSERT_EQ(server->listen(QHostAddress::LocalHost, 0), std::nullopt);
    }

    Gate gate;
    int routed = 0;
    int handled = 0;
    int released = 0;
    std::unique_ptr<HttpServer> server;
};

} // namespace

TEST_F(HttpServerTest, KeepAliveAnswersPipelinedRequestsInOrder) {
    RawHttpClient c(server->port());
    c.send(post("/a?x=1", "one") + post("/b", "two"));
    const QList<QByteArray> answers = c.responses(2);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_TRUE(answers[0].startsWith("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(answers[0].contains("Content-Type: application/json; charset=utf-8\r\n"));
    EXPECT_TRUE(answers[0].endsWith("POST /a?x=1 one"));
    EXPECT_TRUE(answers[1].endsWith("POST /b two"));
    EXPECT_EQ(c.socket().state(), QAbstractSocket::ConnectedState);
}

TEST_F(HttpServerTest, RoutesOnTheHeadWithoutReadingTheBody) {
    RawHttpClient c(server->port());
    // Announces a body far beyond the limit and never sends it: the answer comes from the head alone.
    c.send("POST /forbidden HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n");
    const QList<QByteArray> answers = c.responses(1);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_TRUE(answers[0].startsWith("HTTP/1.1 403 Forbidden\r\n"));
    EXPECT_TRUE(answers[0].endsWith("\r\n\r\nforbidden origin"));
    EXPECT_FALSE(answers[0].contains("Content-Type")) << "plain status answers carry no content type";
    EXPECT_EQ(handled, 0);
}

TEST_F(HttpServerTest, BadRequestsGetTheirStatusAndTheServerGoesOn) {
    struct Case {
        const char* name;
        QByteArray request;
        const char* status;
    } cases[] = {
        {"body over the limit", post("/a", QByteArray(2000, 'x')), "HTTP/1.1 413"},
        {"chunked body over the limit",
         "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + QByteArray(2048, 'x') +
             "\r\n0\r\n\r\n",
         "HTTP/1.1 413"},
        {"headers over the limit", "GET /a HTTP/1.1\r\nX-Big: " + QByteArray(4000, 'h') + "\r\n\r\n",
         "HTTP/1.1 431"},
        {"not HTTP", "\x16\x03\x01 hello\r\n\r\n", "HTTP/1.1 400"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RawHttpClient c(server->port());
        c.send(k.request);
        const QList<QByteArray> answers = c.responses(1);
        ASSERT_EQ(answers.size(), 1);
        EXPECT_TRUE(answers[0].startsWith(k.status)) << answers[0].left(40).toStdString();
    }
    RawHttpClient ok(server->port());
    ok.send(post("/after", "fine"));
    ASSERT_EQ(ok.responses(1).size(), 1);
}

TEST_F(HttpServerTest, AHeldRequestDoesNotHoldUpOthersAndItsClientMayLeave) {
    RawHttpClient held(server->port());
    held.send(post("/hold", "wait"));
    RawHttpClient leaving(server->port());
    leaving.send(post("/hold", "gone"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled == 2; }, 2000));

    RawHttpClient quick(server->port());
    quick.send(post("/quick", "now"));
    const QList<QByteArray> quickAnswer = quick.responses(1);
    ASSERT_EQ(quickAnswer.size(), 1);
    EXPECT_TRUE(quickAnswer[0].endsWith("now"));

    leaving.socket().abort();
    QTest::qWait(50);
    Q_EMIT gate.opened(); // both held handlers finish; one client is gone
    const QList<QByteArray> heldAnswer = held.responses(1);
    ASSERT_EQ(heldAnswer.size(), 1);
    EXPECT_TRUE(heldAnswer[0].endsWith("wait"));
}

TEST_F(HttpServerTest, StopDropsEveryConnectionAndIdleOnesTimeOut) {
    RawHttpClient idle(server->port());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->openConnections() == 1; }, 1000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return idle.socket().state() == QAbstractSocket::UnconnectedState; }, 3000))
        << "an idle connection is closed after the idle time-out";

    RawHttpClient held(server->port());
    held.send(post("/hold", "x"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled == 1; }, 2000));
    server->stop();
    EXPECT_EQ(server->openConnections(), 0);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return held.socket().state() == QAbstractSocket::UnconnectedState; }, 2000));
    Q_EMIT gate.opened(); // the handler completes after its connection is gone: nothing happens
    EXPECT_TRUE(QTest::qWaitFor([&] { return released == 1; }, 2000));
    EXPECT_FALSE(server->isListening());
}

TEST_F(HttpServerTest, ReadingStopsWhileARequestIsHandled) {
    RawHttpClient c(server->port());
    c.send(post("/hold", "wait"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled == 1; }, 2000));
    // Far more than the kernel's buffers on both sides hold: what the server does not read stays with the
    // client.
    constexpr qsizetype flood = 64 * 1024 * 1024;
    c.send(QByteArray(flood, 'x'));
    QTest::qWait(1000);
    EXPECT_GT(c.socket().bytesToWrite(), flood / 2) << "the server kept reading while the request was held";

    Q_EMIT gate.opened();
    const QList<QByteArray> answers = c.responses(2);
    ASSERT_EQ(answers.size(), 2);
    EXPECT_TRUE(answers[0].endsWith("POST /hold wait")) << "the held request is answered first";
    EXPECT_TRUE(answers[1].startsWith("HTTP/1.1 400 ")) << "then the flood is refused as what it is";
}

TEST_F(HttpServerTest, AHeadTrickledByteByByteIsCutOffAtItsDeadline) {
    RawHttpClient c(server->port());
    const QByteArray head =
        "GET /slow HTTP/1.1\r\nHost: x\r\nX-Padding: " + QByteArray(200, 'p') + "\r\n\r\n";
    QElapsedTimer clock;
    clock.start();
    QList<QByteArray> answers;
    // One byte every 100 ms: each is well inside the idle time-out of 300 ms, the whole head would take 24 s.
    for (qsizetype i = 0; i < head.size() && answers.isEmpty() && clock.elapsed() < 5000; ++i) {
        c.send(head.mid(i, 1));
        answers = c.responses(1, 100);
    }
    ASSERT_EQ(answers.size(), 1) << "the head was never cut off";
    EXPECT_TRUE(answers[0].startsWith("HTTP/1.1 408 Request Timeout\r\n"));
    EXPECT_TRUE(answers[0].endsWith("\r\n\r\nrequest head took too long"));
    EXPECT_GE(clock.elapsed(), 700);
    EXPECT_LT(clock.elapsed(), 2000);
    EXPECT_EQ(routed, 0);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return c.socket().state() == QAbstractSocket::UnconnectedState; }, 3000));
}

TEST_F(HttpServerTest, ConnectionsBeyondTheLimitAreRefused) {
    std::vector<std::unique_ptr<RawHttpClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawHttpClient>(server->port()));
        held.back()->send(post("/hold", QByteArray::number(i)));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled == 4; }, 2000));
    EXPECT_EQ(server->openConnections(), 4);

    RawHttpClient refused(server->port());
    const RawHttpClient::Response answer = refused.request(post("/a", "no room"));
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, "too many connections");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return refused.socket().state() == QAbstractSocket::UnconnectedState; }, 2000));
    EXPECT_EQ(handled, 4);

    held.front()->socket().abort();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->openConnections() == 3; }, 2000));
    RawHttpClient next(server->port());
    next.send(post("/hold", "room again"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return handled == 5; }, 2000));
    Q_EMIT gate.opened();
    const QList<QByteArray> answered = next.responses(1);
    ASSERT_EQ(answered.size(), 1);
    EXPECT_TRUE(answered[0].endsWith("room again"));
}

TEST_F(HttpServerTest, AnEarlyAnswerReachesAClientStillSendingItsBody) {
    // A client that sends its whole body before it reads (as HTTP libraries do) must still get the 413,
    // not a connection reset.
    const QByteArray body(8 * 1024 * 1024, 'b');
    for (const char* path : {"/a", "/forbidden"}) {
        SCOPED_TRACE(path);
        RawHttpClient c(server->port());
        const RawHttpClient::Response answer = c.request(post(path, body));
        EXPECT_EQ(answer.status, QByteArray(path) == "/a" ? 413 : 403);
        EXPECT_EQ(answer.body, QByteArray(path) == "/a" ? "request body too large" : "forbidden origin");
    }
}

#include "http_server_test.moc"

// Connections that never get a request through the router (no token) have a share of their own: however many
// of them there are, they neither keep a client that signs in from a slot nor stay long.
TEST_F(HttpServerTest, ConnectionsThatNeverSignInCannotHoldTheSlots) {
    std::vector<std::unique_ptr<RawHttpClient>> idle;
    for (int i = 0; i < 10; ++i)
        idle.push_back(std::make_unique<RawHttpClient>(server->port()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->openConnections() > 0; }, 2000));
    QTest::qWait(50);
    EXPECT_LE(server->openConnections(), 7) << "at most 4 trusted and a share of 3 untrusted connections";

    // A forbidden request does not make a connection trusted.
    RawHttpClient forbidden(server->port());
    EXPECT_EQ(forbidden.request(post("/forbidden", "x")).status, 403);

    RawHttpClient signedIn(server->port());
    const RawHttpClient::Response answer = signedIn.request(post("/a", "hello"));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "POST /a hello");

    // The rest are dropped at their deadline; the client that signed in keeps its connection until idle.
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->untrustedConnections() == 0; }, 4000));
    EXPECT_LT(clock.elapsed(), 2500);
}

// The bodies of all requests in progress are bounded together: a third large body waits for room.
TEST_F(HttpServerTest, BodiesInFlightAreBoundedTogether) {
    const QByteArray body(1000, 'b');
    std::vector<std::unique_ptr<RawHttpClient>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<RawHttpClient>(server->port()));
        held.back()->send(post("/hold", body));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return handled == 2; }, 2000));

    RawHttpClient third(server->port());
    const RawHttpClient::Response busy = third.request(post("/a", body));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, "server busy");
    EXPECT_EQ(handled, 2);

    Q_EMIT gate.opened();
    for (auto& client : held)
        EXPECT_EQ(client->responses(1).size(), 1);
    RawHttpClient later(server->port());
    EXPECT_EQ(later.request(post("/a", body)).status, 200) << "the budget is given back";
}

// Two pipelined requests, one with a chunked body, give the same heads and bodies however the bytes are cut;
// the head stop always comes before any of its body is read.
TEST(HttpRequestParserTest, RequestsDoNotDependOnHowTheBytesAreCut) {
    const QByteArray stream =
        "POST /mcp?x=1 HTTP/1.1\r\nHost: a\r\nX-Two: b\r\nContent-Length: 5\r\n\r\nhello"
        "POST /sync HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    using Stop = HttpRequestParser::Stop;
    for (qsizetype piece : {1, 2, 5, 13, 1000}) {
        HttpRequestParser parser({1024, 1024});
        std::vector<HttpRequest> requests;
        int heads = 0;
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype length = std::min(piece, stream.size() - at);
            const auto result = parser.feed(stream.constData() + at, length);
            at += result.used;
            ASSERT_NE(result.stop, Stop::failed);
            if (result.stop == Stop::head) {
                ++heads;
                EXPECT_TRUE(parser.request().body.isEmpty());
            } else if (result.stop == Stop::request) {
                requests.push_back(parser.takeRequest());
            }
        }
        ASSERT_EQ(requests.size(), 2u) << "pieces of " << piece;
        EXPECT_EQ(heads, 2);
        EXPECT_EQ(requests[0].path, "/mcp");
        EXPECT_EQ(requests[0].target, "/mcp?x=1");
        EXPECT_EQ(requests[0].header("x-two"), QByteArray("b"));
        EXPECT_EQ(requests[0].body, "hello");
        EXPECT_EQ(requests[1].method, "POST");
        EXPECT_EQ(requests[1].body, "abc");
    }
}

TEST(HttpRequestParserTest, BoundsAndGarbageFailWithTheirStatus) {
    struct Case {
        const char* name;
        QByteArray bytes;
        int status;
    } cases[] = {
        {"head beyond its bound", "GET / HTTP/1.1\r\nX: " + QByteArray(300, 'a') + "\r\n\r\n", 431},
        {"chunked body beyond its bound",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" + QByteArray(0x200, 'b') +
             "\r\n0\r\n\r\n",
         413},
        {"body beyond the budget granted",
         "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + QByteArray(100, 'c'), 503},
        {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 400},
    };
    for (const Case& c : cases) {
        HttpRequestParser parser({256, 256});
        parser.holdBody = [](qsizetype bodyBytes) { return bodyBytes <= 64; };
        HttpRequestParser::Result result;
        qsizetype at = 0;
        while (at < c.bytes.size()) {
            result = parser.feed(c.bytes.constData() + at, c.bytes.size() - at);
            at += result.used;
            if (result.stop == HttpRequestParser::Stop::failed)
                break;
        }
        EXPECT_EQ(result.stop, HttpRequestParser::Stop::failed) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(parser.feed("GET", 3).stop, HttpRequestParser::Stop::failed) << c.name << ": stays failed";
    }
}
