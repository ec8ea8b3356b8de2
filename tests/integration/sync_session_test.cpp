// The sync endpoint against a phone written on Node.js's own crypto (tests/interop/phone.mjs) and against
// raw HTTP on the wire. The endpoint binds every IPv4 interface; the tests only ever connect to 127.0.0.1.
#include "security/file_keychain.h"
#include "storage/app_store.h"
#include "support/raw_http_client.h"
#include "support/test_support.h"
#include "sync/sync_protocol.h"
#include "sync/sync_server.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace brisklane;
using namespace std::chrono_literals;
using brisklane::test::await;
using brisklane::test::RawHttpClient;

namespace {

// Puts one made-up address in the interface list, so the session's URI is the same on whatever
// machine runs the test. phone() relies on exactly this address when it swaps it for loopback. The
// remaining options keep their defaults; tests that need short waits change a copy.
SyncSession::Options loopbackOptions() {
    SyncSession::Options options;
    options.interfaces = [] {
        return QList<NetInterface>{{QStringLiteral("lo-test"), {QHostAddress(QStringLiteral("10.9.8.7"))}}};
    };
    return options;
}

// The default for `id` is evaluated at each call, so two calls without it give two different
// hosts. Passing a stored host's id instead makes a second version of that host, which is how the
// merge by time is tested.
Host makeHost(const char* name, Timestamp updated, QString id = newId()) {
    Host host;
    host.id = std::move(id);
    host.name = QString::fromLatin1(name);
    host.host = QStringLiteral("192.0.2.1");
    host.username = QStringLiteral("root");
    host.password = QStringLiteral("s3cret");
    host.updatedAt = updated;
    return host;
}

// The dialog's side of the exchange, as a coroutine: wait for the phone, open its envelope, then decide.
enum class Decision { allow, decline, none };
// `error` stays empty as long as nothing threw. `outcome` is filled by allow() alone, so after a
// decline or no decision it holds its default values.
struct DialogResult {
    QString error;
    SyncSession::Outcome outcome;
};
// Takes the session and the store by reference, so both must outlive the task. A QCoro task starts
// at the call and runs up to its first wait, so a caller that starts it before the phone has the
// dialog already waiting. An Error from waiting, opening or allowing ends up as text in the result
// instead of leaving the coroutine.
QCoro::Task<DialogResult> runDialog(SyncSession& session, AppStore& store, Decision decision) {
    DialogResult result;
    try {
        // Gives the body as it was posted, still sealed. It throws when the code expires or the
        // session is closed first.
        const QString body = co_await session.incoming();
        // Throws for an envelope that is refused, so neither decision below is reached. No reply
        // is sent from here in that case, yet the phone gets its 403.
        Json payload = session.openIncoming(body);
        if (decision == Decision::allow)
            result.outcome = co_await session.allow(std::move(payload), store, QStringLiteral("desk"));
        else if (decision == Decision::decline)
            session.reply(std::nullopt);
    } catch (const Error& e) {
        result.error = e.message();
    }
    co_return result;
}

class SyncSessionTest : public ::testing::Test {
protected:
    // A skip in SetUp keeps the test body from running, so without Node.js the raw HTTP tests of
    // this fixture are skipped too. The skip also returns here, before the store is initialised.
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
            GTEST_SKIP() << "Node.js is needed for the phone";
        await(store.init());
    }

    // Runs the phone with `mode` against the session's URI and gives its JSON line.
    QCoro::Task<Json> phone(SyncSession& session, QString mode, Json data) {
        // The data travels in a file with a fixed name, so a later run in the same test overwrites
        // it and two runs must not overlap. `mode` and `data` are taken by value because the
        // coroutine still needs them after it has been suspended.
        const QString dataPath = dir.filePath(QStringLiteral("phone.json"));
        test::writeFile(dataPath, toCompactJson(data));
        // The URI carries the session's LAN addresses; the phone is pointed at loopback instead.
        QString uri = session.uri();
        // Matches the address given by loopbackOptions(). With other interfaces this would replace
        // nothing and the phone would try an address that does not lead here.
        uri.replace(QStringLiteral("a=10.9.8.7"), QStringLiteral("a=127.0.0.1"));
        QProcess process;
        process.start(QStringLiteral("node"),
                      {QStringLiteral(BRISKLANE_TEST_SOURCE_DIR "/interop/phone.mjs"), uri, mode, dataPath});
        // Awaiting keeps the event loop turning while the phone runs. A blocking wait would stop
        // the session from answering the very process being waited for.
        co_await qCoro(process).waitForFinished(30s);
        const QByteArray out = process.readAllStandardOutput();
        // An ASSERT would not compile here, since it contains a plain return and this is a
        // coroutine.
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        // With exceptions turned off, output that is not JSON gives a discarded value rather than
        // a parse error thrown out of the coroutine.
        co_return Json::parse(out.toStdString(), nullptr, false);
    }

    // Builds the phone's side of the payload as plain JSON, so a test can still change single
    // fields to values a Host would not produce.
    Json phoneData(std::vector<Host> hosts, std::vector<Snippet> snippets) {
        Json data = Json::object();
        data["from"] = "Pixel";
        // Starting from an explicit array matters for an empty list: without it the field would
        // stay null instead of becoming [].
        data["hosts"] = Json::array();
        for (const Host& h : hosts)
            data["hosts"].push_back(h.toJson());
        data["snippets"] = Json::array();
        for (const Snippet& s : snippets)
            data["snippets"].push_back(s.toJson());
        return data;
    }

    // Runs phone and dialog side by side and gives both results.
    std::pair<Json, DialogResult> exchange(SyncSession& session, const QString& mode, Json data,
                                           Decision decision) {
        // The lambda is itself a coroutine that reaches its captures through the closure, so
        // `both` has to stay alive until the task ends. Awaiting it in this same function ensures
        // that.
        auto both = [&]() -> QCoro::Task<std::pair<Json, DialogResult>> {
            // Started first and awaited last: the dialog is already waiting for the envelope when
            // the phone posts it, and both then advance in turn on the one event loop.
            auto dialog = runDialog(session, store, decision);
            Json answer = co_await phone(session, mode, std::move(data));
            DialogResult dialogResult = co_await std::move(dialog);
            co_return std::make_pair(std::move(answer), std::move(dialogResult));
        };
        return await(both());
    }

    // The order of these three members counts. The keychain and the store are built from the
    // folder's path, and the folder must be removed after both are gone.
    QTemporaryDir dir;
    FileKeychain keychain{dir.path()};
    AppStore store{keychain, dir.path()};
};

// Two hosts and two snippets arrive. The stale host is skipped and the fresh one added, so one
// host counts as received; two hosts are then stored and sent back. Snippets do not show in these
// counts, though one is replaced and one appended.
TEST_F(SyncSessionTest, AllowedSyncMergesAndAnswersWithEverything) {
    const Timestamp old = Timestamp::fromMicrosSinceEpoch(1'600'000'000'000'000);
    const Timestamp newer = Timestamp::fromMicrosSinceEpoch(1'700'000'000'000'000);
    Host stored = makeHost("web", newer);
    store.hosts.push_back(stored);
    Snippet storedSnippet;
    storedSnippet.name = QStringLiteral("disk");
    storedSnippet.command = QStringLiteral("df -h");
    store.snippets.push_back(storedSnippet);
    await(store.save());

    Host staleCopy = makeHost("web renamed", old, stored.id); // older than the stored copy: skipped
    Host fresh = makeHost("web", newer);                      // a new host whose name is taken
    Snippet phoneSnippet;
    phoneSnippet.name = QStringLiteral("load");
    phoneSnippet.command = QStringLiteral("uptime");
    // The copy keeps the stored snippet's id, so the merge has to change the command in place.
    // Appending it would give three snippets instead of two.
    Snippet replaced = storedSnippet;
    replaced.command = QStringLiteral("df -hT");

    SyncSession session(loopbackOptions());
    await(session.start());
    // Checks the start of the URI and leaves the rest open. The phone is given nothing but this
    // URI, a mode and the data file, so the URI has to bring what it needs to seal and open
    // envelopes.
    EXPECT_TRUE(session.uri().startsWith(QStringLiteral("blsync://v2?a=10.9.8.7&p=") +
                                         QString::number(session.port()) + QStringLiteral("&i=") +
                                         session.id));
    auto [answer, dialog] =
        exchange(session, QStringLiteral("normal"), phoneData({staleCopy, fresh}, {phoneSnippet, replaced}),
                 Decision::allow);

    EXPECT_EQ(answer["error"], nullptr) << answer.dump();
    // The phone asks with a GET before it posts, and that probe must not use up the code.
    EXPECT_EQ(answer["probe"], 204);
    ASSERT_EQ(answer["status"], 200);
    EXPECT_EQ(dialog.error, QString());
    EXPECT_EQ(dialog.outcome.received, 1);
    EXPECT_EQ(dialog.outcome.sent, 2);

    ASSERT_EQ(store.hosts.size(), 2u);
    // The stored copy is from 1.7e15 microseconds and the phone's from 1.6e15, so the older one
    // must leave it untouched, including the name "web".
    EXPECT_EQ(store.hosts[0], stored);
    EXPECT_EQ(store.hosts[1].id, fresh.id);
    // The ids differ, so both hosts stay; the clash of names is settled by numbering the newcomer.
    EXPECT_EQ(store.hosts[1].name, QStringLiteral("web (2)"));
    ASSERT_EQ(store.snippets.size(), 2u);
    EXPECT_EQ(store.snippets[0].command, QStringLiteral("df -hT"));
    EXPECT_EQ(store.snippets[1].id, phoneSnippet.id);

    // The phone opened the answer with its own crypto: every stored host and snippet, secrets included.
    const Json& payload = answer["payload"];
    EXPECT_EQ(payload["v"], 2);
    EXPECT_EQ(payload["from"], "desk");
    EXPECT_EQ(payload["forwards"], Json::array());
    ASSERT_EQ(payload["hosts"].size(), 2u);
    // Reading the JSON back into a Host compares the fields as a whole, so a field lost on the way
    // to the phone shows up here.
    EXPECT_EQ(Host::fromJson(payload["hosts"][1]), store.hosts[1]);
    EXPECT_EQ(payload["hosts"][0]["password"], "s3cret");
    ASSERT_EQ(payload["snippets"].size(), 2u);
    EXPECT_EQ(Snippet::fromJson(payload["snippets"][1]), store.snippets[1]);

    // Answered: the session has stopped listening.
    EXPECT_FALSE(session.isListening());
}

// A phone may add hosts but not decide settings that exist on the computer alone. The four hosts
// cover three kinds of input: fields to be dropped, empty ids that need new ones, and numbers that
// must fall back to defaults.
TEST_F(SyncSessionTest, APhoneDecidesNoComputerOnlyFieldsAndNoValuesOutOfRange) {
    const Timestamp newer = Timestamp::fromMicrosSinceEpoch(1'700'000'000'000'000);
    Host stored = makeHost("bastion", newer);
    store.hosts.push_back(stored);
    await(store.save());

    Json data = phoneData({makeHost("routed", newer), makeHost("blank-a", newer), makeHost("blank-b", newer),
                           makeHost("odd", newer)},
                          {});
    // A reference into `data`, valid until `data` is moved into the exchange below.
    Json& hosts = data["hosts"];
    hosts[0]["jumpHostId"] = stored.id.toStdString();
    hosts[0]["sessionLog"] = true;
    hosts[0]["aiReadOnly"] = true;
    hosts[0]["sessionRecording"] = true;
    hosts[0]["aiAllowCommands"] = Json::array({"*"});
    hosts[0]["aiDenyCommands"] = Json::array({"x"});
    hosts[1]["id"] = "";
    hosts[2]["id"] = "";
    // A port ends at 65535 and an interval cannot be negative. The host is still accepted, with
    // port 22 and an interval of 10 seen at the end of the test.
    hosts[3]["port"] = 70000;
    hosts[3]["keepAliveInterval"] = -5;
    SyncSession session(loopbackOptions());
    await(session.start());
    auto [answer, dialog] = exchange(session, QStringLiteral("normal"), std::move(data), Decision::allow);
    ASSERT_EQ(answer["status"], 200) << answer.dump();
    EXPECT_EQ(dialog.outcome.received, 4);

    // The stored host keeps index 0, so each host of the phone is found one place further on:
    // hosts[0] in the JSON is store.hosts[1], and the odd one is store.hosts[4].
    ASSERT_EQ(store.hosts.size(), 5u);
    const Host& routed = store.hosts[1];
    EXPECT_EQ(routed.jumpHostId, std::nullopt);
    EXPECT_FALSE(routed.sessionLog);
    EXPECT_FALSE(routed.aiReadOnly);
    EXPECT_FALSE(routed.sessionRecording);
    EXPECT_TRUE(routed.aiAllowCommands.isEmpty()) << "a phone cannot let commands run unasked";
    EXPECT_TRUE(routed.aiDenyCommands.isEmpty());
    EXPECT_FALSE(store.hosts[2].id.isEmpty());
    EXPECT_FALSE(store.hosts[3].id.isEmpty());
    EXPECT_NE(store.hosts[2].id, store.hosts[3].id) << "two empty ids become two hosts";
    EXPECT_EQ(store.hosts[3].name, QStringLiteral("blank-b"));
    EXPECT_EQ(store.hosts[4].port, 22);
    EXPECT_EQ(store.hosts[4].keepAliveInterval, 10);
}

// The phone gets the same 403 whether the user declined or the envelope was refused; the reason
// appears on the dialog's side alone. The three bad envelopes are paired with "allow" to show that
// the user's consent does not get them stored.
TEST_F(SyncSessionTest, RefusedEnvelopesAndDeclineGive403AndStoreNothing) {
    const struct {
        const char* mode;
        Decision decision;
        const char* dialogError;
    } cases[] = {
        {"normal", Decision::decline, ""},
        {"tamper", Decision::allow, "The sync envelope does not verify"},
        {"v1", Decision::allow, "Unsupported sync version"},
        {"v3", Decision::allow, "Unsupported sync version"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each case needs its own session, because a session stops listening once it has answered.
        // The store is shared, so a host kept by an earlier case would also fail the later checks.
        SyncSession session(loopbackOptions());
        await(session.start());
        auto [answer, dialog] = exchange(session, QString::fromLatin1(c.mode),
                                         phoneData({makeHost("db", Timestamp::now())}, {}), c.decision);
        EXPECT_EQ(answer["status"], 403) << answer.dump();
        // An empty text stands for a dialog that ended without an exception, which is the case for
        // the decline.
        EXPECT_EQ(dialog.error, QString::fromLatin1(c.dialogError));
        EXPECT_TRUE(store.hosts.empty());
    }
}

// With no decision, runDialog() opens the envelope and returns without replying, so the phone's
// request stays open until the 300 ms run out. Storing and delivering are separate results: the
// late allow() stores the host and reports that the answer reached nobody.
TEST_F(SyncSessionTest, NoDecisionGives408AndALateAllowStillStores) {
    SyncSession::Options options = loopbackOptions();
    options.answerWait = 300ms;
    SyncSession session(options);
    await(session.start());
    const Host host = makeHost("late", Timestamp::now());
    auto [answer, dialog] =
        exchange(session, QStringLiteral("normal"), phoneData({host}, {}), Decision::none);
    EXPECT_EQ(answer["status"], 408);
    EXPECT_FALSE(session.isListening());

    // The user allows after the phone gave up: the data is kept, the answer goes nowhere.
    const auto outcome = await(session.allow(
        SyncProtocol::payload(QStringLiteral("Pixel"), Json::array({host.toJson()}), Json::array()), store));
    EXPECT_EQ(outcome.received, 1);
    EXPECT_FALSE(outcome.delivered);
    EXPECT_FALSE(outcome.undelivered.isEmpty());
    ASSERT_EQ(store.hosts.size(), 1u);
    EXPECT_EQ(store.hosts[0].id, host.id);
}

TEST_F(SyncSessionTest, AnUnusedCodeExpiresAndThePortCloses) {
    SyncSession::Options options = loopbackOptions();
    options.ttl = 200ms;
    SyncSession session(options);
    await(session.start());
    // Read while the session is still listening, because the port is needed after it has closed.
    const quint16 port = session.port();
    try {
        await(session.incoming());
        ADD_FAILURE() << "incoming completed";
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), QStringLiteral("Sync code expired"));
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(socket.waitForConnected(2000));
    // Refused, not timed out: this tells a closed port from one that is still bound but silent.
    EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError);
}

TEST_F(SyncSessionTest, RequestsOtherThanTheOnePostAndTheirEffectOnTheCode) {
    SyncSession session(loopbackOptions());
    await(session.start());
    const QByteArray path = "/s/" + session.id.toLatin1();
    // Opens a connection of its own for each request, so no case depends on what an earlier one
    // left behind. A length is announced just for the two methods that carry a body here.
    const auto ask = [&](const QByteArray& method, const QByteArray& target, const QByteArray& body = {}) {
        RawHttpClient client(session.port());
        QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
        if (method == "POST" || method == "PUT")
            request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        return client.request(request + "\r\n" + body).status;
    };

    // These run before the one real post, and none of them may use up the code. A wrong id and a
    // wrong method give the same 404, so the answer does not tell which of the two was wrong.
    const struct {
        const char* name;
        QByteArray method;
        QByteArray target;
        int status;
    } before[] = {
        {"probe", "GET", path, 204},
        {"probe with a query", "GET", path + "?x=1", 204},
        {"trailing slash", "GET", path + "/", 404},
        {"other id", "POST", "/s/AAAAAAAAAAAAAAAA", 404},
        {"no id", "GET", "/s/", 404},
        {"PUT", "PUT", path, 404},
        {"HEAD", "HEAD", path, 404},
        {"DELETE", "DELETE", path, 404},
    };
    for (const auto& c : before)
        EXPECT_EQ(ask(c.method, c.target), c.status) << c.name;

    // A body over 8 MiB is refused on its announced length, without using up the code.
    {
        // Announces 9437184 bytes against a limit of 8388608 and then sends none of them. A
        // session that waited for the body before judging it would not answer here.
        RawHttpClient client(session.port());
        EXPECT_EQ(client
                      .request("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                               QByteArray::number(9 * 1024 * 1024) + "\r\n\r\n")
                      .status,
                  413);
    }
    // Shows that neither the refused requests nor the oversized post closed the session.
    EXPECT_EQ(ask("GET", path), 204);

    // A reflected envelope (sealed towards the phone) is posted back: the dialog cannot open it, 403.
    auto dialog = runDialog(session, store, Decision::allow);
    // Same key and same session id as a real envelope, differing in direction only. That it fails
    // to verify shows the direction is part of what the seal protects, so the session's own
    // answers cannot be fed back to it.
    const QByteArray reflected = SyncProtocol::seal(
        SyncProtocol::payload(QStringLiteral("desk"), Json::array(), Json::array()), session.key, session.id);
    RawHttpClient poster(session.port());
    poster.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                QByteArray::number(reflected.size()) + "\r\n\r\n" + reflected);
    const QList<QByteArray> answers = poster.responses(1);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(RawHttpClient::parse(answers[0]).status, 403);
    // The dialog's task is collected last; by then the phone's 403 has been read, and the error
    // tells why it was sent.
    EXPECT_EQ(await(std::move(dialog)).error, QStringLiteral("The sync envelope does not verify"));
}

TEST_F(SyncSessionTest, WhileThePostWaitsFurtherRequestsGet410) {
    SyncSession session(loopbackOptions());
    await(session.start());
    const QByteArray path = "/s/" + session.id.toLatin1();
    RawHttpClient poster(session.port());
    poster.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}");
    // incoming() hands over the body without opening it, so "{}" is enough to bring the session
    // into the state where a decision is pending.
    const QString body = await(session.incoming());
    EXPECT_EQ(body, QStringLiteral("{}"));

    // The id is right this time, so the answer is neither the probe's 204 nor the 404 for a wrong
    // id: 410 says that the code has been used.
    for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
        RawHttpClient other(session.port());
        EXPECT_EQ(
            other.request(method + ' ' + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n").status,
            410)
            << method.constData();
    }
    // The text goes out unchanged as the body of a 200; passing no text gives a 403 instead.
    session.reply(QStringLiteral("{\"v\":2}"));
    const QList<QByteArray> answers = poster.responses(1);
    ASSERT_EQ(answers.size(), 1);
    const auto answer = RawHttpClient::parse(answers[0]);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, QByteArray("{\"v\":2}"));
    EXPECT_TRUE(answer.head.toLower().contains("content-type: application/json"));

    session.close();
    session.close();                            // twice: nothing more happens
    session.reply(QStringLiteral("{\"v\":9}")); // after close: ignored
    EXPECT_FALSE(session.isListening());
}

TEST_F(SyncSessionTest, ASlowBodyDoesNotHoldUpAProbe) {
    SyncSession session(loopbackOptions());
    await(session.start());
    const QByteArray path = "/s/" + session.id.toLatin1();
    const QByteArray body = "{\"v\":2,\"salt\":\"x\",\"box\":\"y\"}";
    RawHttpClient slow(session.port());
    // Sends the head alone, so the session knows the length and has to keep this connection
    // waiting for its body.
    slow.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
              QByteArray::number(body.size()) + "\r\n\r\n");

    // One byte every 50 ms from a timer, while the probe below is answered at once.
    qsizetype sent = 0;
    QTimer trickle;
    // The lambda refers to `slow`, `body` and `sent`, which are declared before the timer and so
    // outlive it.
    QObject::connect(&trickle, &QTimer::timeout, [&] {
        if (sent < body.size())
            slow.send(body.mid(sent++, 1));
    });
    trickle.start(50);

    QElapsedTimer probeTime;
    probeTime.start();
    RawHttpClient probe(session.port());
    EXPECT_EQ(probe.request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 204);
    // The body is 28 bytes and takes about 1400 ms at this pace. An answer within 500 ms therefore
    // cannot have waited for the body to finish, which the next check confirms from the count of
    // bytes sent.
    EXPECT_LT(probeTime.elapsed(), 500);
    EXPECT_LT(sent, body.size()); // the body was still arriving

    // Completes once the last of the 28 bytes is in, with the pieces joined in order.
    EXPECT_EQ(await(session.incoming()), QString::fromLatin1(body));
    session.reply(std::nullopt);
    const QList<QByteArray> answers = slow.responses(1);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(RawHttpClient::parse(answers[0]).status, 403);
}

TEST_F(SyncSessionTest, ClosingBeforeThePhoneFailsTheWaitAndStopsListening) {
    SyncSession session(loopbackOptions());
    await(session.start());
    const quint16 port = session.port();
    // Already waiting when close() comes, so close() has to wake a pending waiter with an error.
    // Otherwise the await below would not end.
    auto waiting = session.incoming();
    session.close();
    EXPECT_THROW(await(std::move(waiting)), Error);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(socket.waitForConnected(2000));
}

// A phone on a plain blocking socket in a thread of its own: posts a sealed envelope, then reads the answer
// at a set pace with a small receive buffer, and closes once it has `stopAfter` bytes (or the whole answer).
class SlowPhone {
public:
    // The session is used in the constructor alone: the thread gets copies of the finished request
    // and the port, so it does not touch the session across threads. It does write to this
    // object's members, so the object must stay in place until the thread is joined.
    SlowPhone(SyncSession& session, int bytesPerTick, qint64 stopAfter = -1) {
        const QByteArray body =
            SyncProtocol::sealAs(SyncProtocol::payload(QStringLiteral("Pixel"), Json::array(), Json::array()),
                                 session.key, session.id, SyncProtocol::fromPhone);
        const QByteArray request =
            "POST /s/" + session.id.toLatin1() +
            " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n\r\n" + body;
        const quint16 port = session.port();
        _thread = std::thread([this, request, port, bytesPerTick, stopAfter] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            // Set before connecting, because the receive window is negotiated then. A small buffer
            // keeps the kernel from taking in much of the answer while the phone sleeps, so the
            // sender really feels the slow reader.
            const int small = bytesPerTick;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // MSG_NOSIGNAL turns a connection closed by the other side into an error code; without
            // it the signal would end the whole test process.
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == request.size()) {
                QByteArray chunk(bytesPerTick, Qt::Uninitialized);
                for (;;) {
                    // Zero means the session closed the connection and a negative value means an
                    // error; both end the reading with whatever has arrived.
                    const ssize_t got = ::recv(fd, chunk.data(), size_t(chunk.size()), 0);
                    if (got <= 0)
                        break;
                    received.append(chunk.constData(), qsizetype(got));
                    if (whole() || (stopAfter >= 0 && received.size() >= stopAfter))
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            }
            ::close(fd);
            // Set last and on each path, even when connecting failed, so the test does not wait in
            // vain. Storing to the atomic after the final append is what lets the test read
            // `received` without a lock.
            done = true;
        });
    }
    // A std::thread that is still joinable when destroyed ends the process, so the destructor
    // waits for the phone to finish.
    ~SlowPhone() { _thread.join(); }
    // The head and a body as long as the head announced.
    bool whole() const {
        // The field name with its colon and space is 16 characters, and the number is what stands
        // before the next carriage return. With the head ending at 100 and a length of 2000, the
        // answer is whole at 100 + 4 + 2000 = 2104 bytes. The name is matched in exactly this
        // spelling.
        const qsizetype headEnd = received.indexOf("\r\n\r\n");
        const qsizetype lengthAt = received.indexOf("Content-Length: ");
        return headEnd >= 0 && lengthAt >= 0 && lengthAt < headEnd &&
               received.size() >=
                   headEnd + 4 + received.mid(lengthAt + 16, 12).split('\r').first().toLongLong();
    }
    QByteArray received; // read by the test once `done`
    std::atomic<bool> done = false;

private:
    std::thread _thread;
};

TEST_F(SyncSessionTest, ALargeAnswerReachesASlowPhoneWholeAndOnlyThenCountsAsDelivered) {
    // About 10 MB of answer: twenty hosts with half a megabyte of key each.
    for (int i = 0; i < 20; ++i) {
        // 20 times 512000 characters is 10240000 bytes of key text, enough that the answer cannot
        // vanish into socket buffers and look delivered too early.
        Host host = makeHost("big", Timestamp::now());
        host.privateKey = QString(500 * 1024, QLatin1Char('k'));
        store.hosts.push_back(host);
    }
    await(store.save());

    // Both rounds use the same twenty stored hosts. The phone sends empty lists, so the first
    // round leaves the store as it was for the second.
    for (const bool stopsEarly : {false, true}) {
        SCOPED_TRACE(stopsEarly ? "the phone leaves half-way" : "the phone reads it all");
        SyncSession session(loopbackOptions());
        await(session.start());
        // 64 KiB every 20 ms: about 3 MB/s, so the whole answer takes some 3 s to read.
        SlowPhone phone(session, 64 * 1024, stopsEarly ? 2 * 1024 * 1024 : -1);
        const DialogResult dialog = await(runDialog(session, store, Decision::allow));
        EXPECT_EQ(dialog.error, QString());
        QElapsedTimer reading;
        reading.start();
        // Processing events lets the session go on sending while the phone's thread reads. The
        // limit of 20 s ends the wait if the phone gets stuck.
        while (!phone.done && reading.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        if (stopsEarly) {
            // The phone closes after 2 MiB of more than 10 MB. Having handed the answer to the
            // socket is not enough to count as delivered, and the outcome has to give a reason.
            EXPECT_FALSE(dialog.outcome.delivered);
            EXPECT_FALSE(dialog.outcome.undelivered.isEmpty());
            continue;
        }
        EXPECT_TRUE(dialog.outcome.delivered) << dialog.outcome.undelivered.toStdString();
        const qsizetype headEnd = phone.received.indexOf("\r\n\r\n");
        ASSERT_GT(headEnd, 0);
        EXPECT_GT(phone.received.size(), 10'000'000);
        // The answer is sealed in the direction towards the phone, so it must be opened with that
        // direction. That it opens at all also proves the bytes arrived complete and unchanged.
        const Json payload = SyncProtocol::openAs(phone.received.mid(headEnd + 4), session.key, session.id,
                                                  SyncProtocol::toPhone);
        EXPECT_EQ(payload["hosts"].size(), 20u);
    }
}

} // namespace

// Peers on the network that never show the session id cannot keep the phone out: they get a small share of
// the connections and a short deadline.
TEST_F(SyncSessionTest, IdlePeersWithoutTheSessionIdDoNotKeepThePhoneOut) {
    SyncSession session(loopbackOptions());
    await(session.start());
    // Holding the clients keeps their 200 connections open, without a byte sent, until the test
    // ends.
    std::vector<std::unique_ptr<RawHttpClient>> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(std::make_unique<RawHttpClient>(session.port()));
        QCoreApplication::processEvents(); // the session accepts them as they come
    }

    const QByteArray path = "/s/" + session.id.toLatin1();
    QElapsedTimer time;
    time.start();
    RawHttpClient probe(session.port());
    EXPECT_EQ(probe.request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status, 204);
    const QByteArray body = "{\"v\":2,\"salt\":\"x\",\"box\":\"y\"}";
    RawHttpClient phone(session.port());
    phone.send("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(await(session.incoming()), QString::fromLatin1(body));
    // Covers the probe and the post together, so neither may be held up noticeably by the idle
    // connections.
    EXPECT_LT(time.elapsed(), 2000);
    session.reply(std::nullopt);
    const QList<QByteArray> answers = phone.responses(1);
    ASSERT_EQ(answers.size(), 1);
    EXPECT_EQ(RawHttpClient::parse(answers[0]).status, 403);
}
