#include "forwarding/forward_service.h"
#include "forwarding/socks5_parser.h"
#include "ssh/ssh_pool.h"
#include "ssh_test_support.h"
#include "support/loopback_server.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <future>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace brisklane;
using namespace brisklane::test;
using namespace std::chrono_literals;

namespace {

// --- Blocking socket helpers; they run on their own threads while the test thread runs the event loop. ---

int connectTcp(int port, bool ipv6 = false) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    int rc;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(quint16(port));
        address.sin6_addr = in6addr_loopback;
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

// Everything until the peer ends its stream (or an error or the receive time-out).
QByteArray recvAll(int fd) {
    QByteArray all;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return all;
        all.append(buffer, n);
    }
}

// Sends `payload` (after `prefix`, in one write with it) from one thread and reads everything back on another
// until the peer ends; our sending half is shut after the payload.
QByteArray exchangeOn(int fd, const QByteArray& payload) {
    std::thread writer([fd, payload] {
        sendAll(fd, payload);
        ::shutdown(fd, SHUT_WR);
    });
    QByteArray got = recvAll(fd);
    writer.join();
    ::close(fd);
    return got;
}

std::future<QByteArray> exchange(int port, QByteArray payload, bool ipv6 = false) {
    return std::async(std::launch::async, [port, payload, ipv6] {
        const int fd = connectTcp(port, ipv6);
        return fd < 0 ? QByteArray("<connect failed>") : exchangeOn(fd, payload);
    });
}

// Sends `payload` and reads as many bytes back, then closes without ending its sending half first: a
// request and its answer, for paths where the end of the client's stream is not passed on.
std::future<QByteArray> roundTrip(int port, QByteArray payload) {
    return std::async(std::launch::async, [port, payload] {
        const int fd = connectTcp(port);
        if (fd < 0)
            return QByteArray("<connect failed>");
        std::thread writer([fd, payload] { sendAll(fd, payload); });
        QByteArray got(payload.size(), Qt::Uninitialized);
        const ssize_t n = ::recv(fd, got.data(), size_t(got.size()), MSG_WAITALL);
        writer.join();
        ::close(fd);
        got.truncate(std::max<ssize_t>(n, 0));
        return got;
    });
}

// Runs the event loop until the future is ready, then gives its value.
template <typename T>
T pump(std::future<T>& future, std::chrono::milliseconds timeout = 60s) {
    EXPECT_TRUE(waitUntil([&] { return future.wait_for(0s) == std::future_status::ready; }, timeout));
    return future.get();
}

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

// Bytes of an HTTP body of `size`, the same every time.
QByteArray httpBody(qsizetype size) {
    QByteArray body(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        body[i] = char('a' + (i * 7) % 26);
    return body;
}

void kill(const QList<qint64>& pids) {
    for (qint64 pid : pids)
        ::kill(pid_t(pid), SIGKILL);
}

int freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Echoes every byte; ends its sending half once the client has ended its own.
void echoBack(int fd) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || !sendAll(fd, QByteArray::fromRawData(buffer, n)))
            break;
    }
    ::shutdown(fd, SHUT_WR);
}

// Answers "GET /<size>" with a body of that size, then closes.
void answerHttp(int fd) {
    QByteArray request;
    char buffer[4096];
    while (!request.contains("\r\n\r\n")) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        request.append(buffer, n);
    }
    const QList<QByteArray> words = request.split(' ');
    const qsizetype size = words.size() > 1 ? words[1].mid(1).toLongLong() : 0;
    sendAll(fd, "HTTP/1.0 200 OK\r\nContent-Length: " + QByteArray::number(size) + "\r\n\r\n");
    sendAll(fd, httpBody(size));
    ::shutdown(fd, SHUT_WR);
    recvAll(fd);
}

QByteArray socksGreeting() {
    return fromHex("050100");
}

// A SOCKS5 CONNECT request for 127.0.0.1:port.
QByteArray socksConnectIpv4(int port) {
    QByteArray request = fromHex("05010001"
                                 "7f000001");
    request.append(char(port >> 8)).append(char(port & 0xff));
    return request;
}

} // namespace

class ForwardServiceTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        if (IsSkipped())
            return;
        hostId = addHost(sshd->host());
        ForwardService::Options options;
        options.socksWait = 300ms;
        options.retryUnit = 20ms;
        service = std::make_unique<ForwardService>(store, pool, options);
    }

    PortForward tunnel(ForwardType type, int bindPort, int targetPort = 0) {
        PortForward f;
        f.hostId = hostId;
        f.type = type;
        f.bindHost = QStringLiteral("127.0.0.1");
        f.bindPort = bindPort;
        f.targetHost = QStringLiteral("127.0.0.1");
        f.targetPort = targetPort;
        // Saved, as every tunnel the app runs is: the service stops running tunnels that are not stored.
        await(store.upsertForward(f));
        return f;
    }

    // Starts the tunnel and expects it up without an error.
    void startOk(const PortForward& f) {
        await(service->start(f));
        ASSERT_TRUE(service->isRunning(f.id)) << service->errorOf(f.id).value_or(QString()).toStdString();
        ASSERT_FALSE(service->errorOf(f.id).has_value()) << service->errorOf(f.id)->toStdString();
    }

    QString error(const PortForward& f) const { return service->errorOf(f.id).value_or(QString()); }

    int directTcpipRequests() const { return int(sshd->log().count(QStringLiteral("ctype direct-tcpip"))); }

    SshPool pool{store};
    QString hostId;
    std::unique_ptr<ForwardService> service;
};

TEST_F(ForwardServiceTest, LocalTunnelCarriesBytesBothWaysAndAnswersAHalfClosedClient) {
    LoopbackServer echo(&echoBack);
    const PortForward f = tunnel(ForwardType::local, freePort(), echo.port());
    QSignalSpy changes(service.get(), &ForwardService::changed);
    startOk(f);
    EXPECT_EQ(changes.count(), 1) << "one notification when the tunnel is up";
    EXPECT_EQ(service->runningCount(), 1);

    const QByteArray payload = randomBytes(8 << 20);
    auto echoed = exchange(f.bindPort, payload);
    EXPECT_TRUE(pump(echoed) == payload);
    ASSERT_TRUE(waitUntil([&] { return service->openConnections(f.id) == 0; }));

    // A server that answers only after the client has finished sending: the half-closed connection stays
    // counted and gets its whole answer.
    std::atomic<bool> sawEnd{false};
    std::atomic<bool> release{false};
    LoopbackServer holding([&](int fd) {
        const QByteArray request = recvAll(fd);
        sawEnd = true;
        while (!release)
            std::this_thread::sleep_for(5ms);
        sendAll(fd, "answer to " + request);
    });
    const PortForward held = tunnel(ForwardType::local, freePort(), holding.port());
    startOk(held);
    auto answer = exchange(held.bindPort, "question");
    ASSERT_TRUE(waitUntil([&] { return sawEnd.load(); }));
    EXPECT_EQ(service->openConnections(held.id), 1);
    release = true;
    EXPECT_EQ(pump(answer), QByteArray("answer to question"));
    EXPECT_TRUE(waitUntil([&] { return service->openConnections(held.id) == 0; }));
}

TEST_F(ForwardServiceTest, StartFailuresLeaveTheTunnelStoppedWithItsReason) {
    LoopbackServer echo(&echoBack);
    const int port = freePort();
    const PortForward first = tunnel(ForwardType::local, port, echo.port());
    startOk(first);

    struct Case {
        const char* name;
        PortForward forward;
        QString expected; // whole text, or prefix when it ends with "*"
    };
    PortForward secondOnPort = tunnel(ForwardType::local, port, echo.port());
    PortForward socksOnPort = tunnel(ForwardType::dynamic, port);
    Host down = sshd->host();
    down.id = newId();
    down.port = freePort(); // nothing listens there
    addHost(down);
    PortForward hostDown = tunnel(ForwardType::local, freePort(), echo.port());
    hostDown.hostId = down.id;
    await(store.upsertForward(hostDown));
    PortForward badAddress = tunnel(ForwardType::local, freePort(), echo.port());
    badAddress.bindHost = QStringLiteral("192.0.2.1"); // not an address of this PC
    const QString inUse = QStringLiteral("Port %1 is already in use on this PC").arg(port);
    const Case cases[] = {
        {"second local tunnel on a taken port", secondOnPort, inUse},
        {"SOCKS proxy on a taken port", socksOnPort, inUse},
        {"host down", hostDown, QStringLiteral("Could not connect to 127.0.0.1:%1*").arg(down.port)},
        {"bind address not on this PC", badAddress,
         QStringLiteral("Could not listen on 192.0.2.1:%1: The address is not available")
             .arg(badAddress.bindPort)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        await(service->start(c.forward));
        EXPECT_FALSE(service->isRunning(c.forward.id));
        if (c.expected.endsWith(QLatin1Char('*')))
            EXPECT_TRUE(error(c.forward).startsWith(c.expected.chopped(1))) << error(c.forward).toStdString();
        else
            EXPECT_EQ(error(c.forward), c.expected);
    }
    EXPECT_TRUE(service->isRunning(first.id));
    EXPECT_EQ(service->runningCount(), 1);

    // Stopping clears a start's error too.
    await(service->stop(secondOnPort.id));
    EXPECT_FALSE(service->errorOf(secondOnPort.id).has_value());
}

TEST_F(ForwardServiceTest, StartingARunningTunnelRestartsItWithTheNewRecord) {
    LoopbackServer echo(&echoBack);
    PortForward f = tunnel(ForwardType::local, freePort(), echo.port());
    startOk(f);

    // A connection that stays open: the client sends and keeps its sending half open.
    std::atomic<bool> echoed{false};
    auto held = std::async(std::launch::async, [port = f.bindPort, &echoed] {
        const int fd = connectTcp(port);
        sendAll(fd, "ping");
        char buffer[4];
        const bool got = ::recv(fd, buffer, sizeof buffer, MSG_WAITALL) == 4;
        echoed = true;
        const QByteArray rest = recvAll(fd); // nothing more: the end comes when the tunnel restarts
        ::close(fd);
        return got ? QByteArray(buffer, 4) + rest : QByteArray();
    });
    ASSERT_TRUE(waitUntil([&] { return echoed.load(); }));
    EXPECT_EQ(service->openConnections(f.id), 1);

    const int oldPort = f.bindPort;
    f.bindPort = freePort();
    startOk(f);
    EXPECT_EQ(pump(held), QByteArray("ping"));
    EXPECT_EQ(service->openConnections(f.id), 0);
    EXPECT_EQ(connectTcp(oldPort), -1);
    auto moved = exchange(f.bindPort, "moved");
    EXPECT_EQ(pump(moved), QByteArray("moved"));
}

TEST_F(ForwardServiceTest, LocalTunnelKeepsListeningWhenItsConnectionDrops) {
    LoopbackServer echo(&echoBack);
    const PortForward f = tunnel(ForwardType::local, freePort(), echo.port());
    startOk(f);
    auto first = exchange(f.bindPort, "one");
    EXPECT_EQ(pump(first), QByteArray("one"));

    sshd->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return !pool.isConnected(hostId); }));
    EXPECT_TRUE(service->isRunning(f.id));
    auto second = exchange(f.bindPort, "two");
    EXPECT_EQ(pump(second), QByteArray("two"));
}

TEST_F(ForwardServiceTest, DeletingATunnelOrItsHostFromTheStoreStopsIt) {
    LoopbackServer echo(&echoBack);
    const PortForward byTunnel = tunnel(ForwardType::local, freePort(), echo.port());
    const PortForward byHost = tunnel(ForwardType::dynamic, freePort());
    await(store.upsertForward(byTunnel));
    await(store.upsertForward(byHost));
    startOk(byTunnel);
    startOk(byHost);

    std::erase_if(store.forwards, [&](const PortForward& f) { return f.id == byTunnel.id; });
    await(store.save());
    EXPECT_FALSE(service->isRunning(byTunnel.id));
    EXPECT_TRUE(service->isRunning(byHost.id));

    await(store.deleteHost(hostId));
    EXPECT_FALSE(service->isRunning(byHost.id));
    EXPECT_EQ(service->runningCount(), 0);
}

TEST_F(ForwardServiceTest, StartAutoStartsTheMarkedTunnelsOnly) {
    LoopbackServer echo(&echoBack);
    PortForward marked = tunnel(ForwardType::local, freePort(), echo.port());
    marked.autoStart = true;
    const PortForward unmarked = tunnel(ForwardType::local, freePort(), echo.port());
    await(store.upsertForward(marked));
    await(store.upsertForward(unmarked));
    service->startAuto();
    EXPECT_TRUE(service->isRunning(marked.id)); // running from the first step of its start
    ASSERT_TRUE(waitUntil([&] {
        const int fd = connectTcp(marked.bindPort);
        if (fd >= 0)
            ::close(fd);
        return fd >= 0;
    }));
    EXPECT_FALSE(service->isRunning(unmarked.id));
}

TEST_F(ForwardServiceTest, RemoteTunnelCarriesConnectionsFromTheServerToThisPc) {
    LoopbackServer echo(&echoBack);
    const PortForward f = tunnel(ForwardType::remote, freePort(), echo.port());
    startOk(f);
    EXPECT_FALSE(service->isReconnecting(f.id));

    const QByteArray payload = randomBytes(1 << 20);
    auto echoed = roundTrip(f.bindPort, payload);
    EXPECT_TRUE(pump(echoed) == payload);

    // A target that cannot be reached from this PC: the text stays, later successes do not clear it.
    const int closed = freePort();
    const PortForward unreachable = tunnel(ForwardType::remote, freePort(), closed);
    startOk(unreachable);
    auto refused = roundTrip(unreachable.bindPort, "x");
    EXPECT_EQ(pump(refused), QByteArray());
    const QString text = QStringLiteral("Could not reach 127.0.0.1:%1 from this PC").arg(closed);
    EXPECT_TRUE(waitUntil([&] { return error(unreachable) == text; }));
    EXPECT_TRUE(service->isRunning(unreachable.id));
}

TEST_F(ForwardServiceTest, ServerThatRefusesRemoteForwardingFailsTheStart) {
    SshdFixture localOnly({QStringLiteral("ed25519")}, {QStringLiteral("AllowTcpForwarding local")});
    Host host = localOnly.host();
    host.id = newId();
    addHost(host);
    PortForward f = tunnel(ForwardType::remote, freePort(), 9);
    f.hostId = host.id;
    await(store.upsertForward(f));
    await(service->start(f));
    EXPECT_FALSE(service->isRunning(f.id));
    EXPECT_EQ(error(f), QStringLiteral("Server refused remote forward on port %1").arg(f.bindPort));
}

TEST_F(ForwardServiceTest, RemoteTunnelReconnectsOnTheRetryScheduleAfterItsConnectionIsLost) {
    LoopbackServer echo(&echoBack);
    const PortForward f = tunnel(ForwardType::remote, freePort(), echo.port());
    startOk(f);

    std::vector<QString> texts; // the error text at the start of every wait
    bool waiting = false;
    QObject watching; // goes before `texts`, and with it the handler
    QObject::connect(service.get(), &ForwardService::changed, &watching, [&] {
        if (service->isReconnecting(f.id) && !waiting)
            texts.push_back(error(f));
        waiting = service->isReconnecting(f.id);
    });
    auto countdown = [](int seconds) {
        return QStringLiteral("Connection lost, reconnecting in %1s\u2026").arg(seconds);
    };

    // The server ends the connection: a countdown, then the forward is back.
    sshd->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return service->isReconnecting(f.id); }));
    EXPECT_EQ(error(f), countdown(2));
    EXPECT_TRUE(service->isRunning(f.id));
    ASSERT_TRUE(waitUntil([&] { return !service->isReconnecting(f.id) && !service->errorOf(f.id); }));
    auto echoed = roundTrip(f.bindPort, "after reconnect");
    EXPECT_EQ(pump(echoed), QByteArray("after reconnect"));

    // While the server cannot be used (its host key changed, so every attempt fails), the waits grow.
    texts.clear();
    const QList<qint64> serving = sshd->connectionPids();
    sshd->changeHostKeys();
    kill(serving); // the old server's connection processes, which outlive its listener
    ASSERT_TRUE(waitUntil([&] { return std::count(texts.begin(), texts.end(), countdown(30)) >= 2; }, 30s))
        << QStringList(QList<QString>(texts.begin(), texts.end())).join(QStringLiteral(" | ")).toStdString();
    const std::vector<QString> expected{countdown(2),  countdown(4),  countdown(8),
                                        countdown(16), countdown(30), countdown(30)};
    std::vector<QString> countdowns = texts;
    ASSERT_GE(countdowns.size(), expected.size());
    countdowns.resize(expected.size());
    EXPECT_EQ(countdowns, expected);

    // Once the server is accepted again, the next attempt restores the forward and clears the text.
    Host host = *store.hostById(hostId);
    host.hostKeyFingerprint.reset();
    await(store.upsertHost(host));
    ASSERT_TRUE(waitUntil([&] { return !service->isReconnecting(f.id) && !service->errorOf(f.id); }, 30s));
    auto again = roundTrip(f.bindPort, "back again");
    EXPECT_EQ(pump(again), QByteArray("back again"));

    // Stopping while a timer waits cancels it.
    sshd->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return service->isReconnecting(f.id); }));
    await(service->stop(f.id));
    EXPECT_FALSE(service->isReconnecting(f.id));
    EXPECT_FALSE(service->isRunning(f.id));
    EXPECT_FALSE(service->errorOf(f.id).has_value());
}

TEST_F(ForwardServiceTest, SocksProxyServesCurlByNameByIpv4AndByIpv6) {
    LoopbackServer http(&answerHttp);
    LoopbackServer http6(&answerHttp, true);
    const PortForward f = tunnel(ForwardType::dynamic, freePort());
    startOk(f);
    const QString proxy = QStringLiteral("127.0.0.1:%1").arg(f.bindPort);
    const qsizetype size = 3 << 20;

    struct Case {
        const char* name;
        const char* option;
        QString url;
    };
    const Case cases[] = {
        {"name resolved by the server", "--socks5-hostname", QStringLiteral("http://localhost:%1/%2")},
        {"IPv4 address", "--socks5", QStringLiteral("http://127.0.0.1:%1/%2")},
        {"IPv6 literal", "--socks5", QStringLiteral("http://[::1]:%1/%2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int port =
            QString::fromLatin1(c.name).contains(QStringLiteral("IPv6")) ? http6.port() : http.port();
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sS"), QStringLiteral("--max-time"), QStringLiteral("60"),
                    QString::fromLatin1(c.option), proxy, c.url.arg(port).arg(size)});
        ASSERT_TRUE(waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 70s));
        EXPECT_EQ(curl.exitCode(), 0) << curl.readAllStandardError().toStdString();
        EXPECT_TRUE(curl.readAllStandardOutput() == httpBody(size));
    }
    EXPECT_FALSE(service->errorOf(f.id).has_value());
}

TEST_F(ForwardServiceTest, SocksProxyRefusesWhatItDoesNotSpeakAndForwardsNothing) {
    LoopbackServer echo(&echoBack);
    const PortForward f = tunnel(ForwardType::dynamic, freePort());
    startOk(f);
    const QByteArray accepted = fromHex("0500");
    struct Case {
        const char* name;
        QByteArray sent;
        QByteArray answer; // everything the proxy writes before it drops the client
    };
    const Case cases[] = {
        {"username/password only", fromHex("050102"), fromHex("05ff")},
        {"BIND",
         socksGreeting() + fromHex("05020001"
                                   "7f000001"
                                   "0050"),
         accepted + Socks5Parser::reply(7)},
        {"UDP ASSOCIATE",
         socksGreeting() + fromHex("05030001"
                                   "7f000001"
                                   "0050"),
         accepted + Socks5Parser::reply(7)},
        {"unknown address type",
         socksGreeting() + fromHex("05010009"
                                   "7f000001"
                                   "0050"),
         accepted + Socks5Parser::reply(8)},
        {"HTTP request", "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", QByteArray()},
        {"silent in the middle of the handshake", socksGreeting() + fromHex("0501"), accepted},
    };
    // Channels the server was asked for, from here on: none of these conversations may open one.
    await(pool.client(hostId));
    const int channelsBefore = directTcpipRequests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = std::async(std::launch::async, [port = f.bindPort, sent = c.sent] {
            const int fd = connectTcp(port);
            sendAll(fd, sent); // and stays silent, its sending half open
            QByteArray got = recvAll(fd);
            ::close(fd);
            return got;
        });
        EXPECT_EQ(pump(answer, 10s).toHex(), c.answer.toHex());
    }
    EXPECT_EQ(directTcpipRequests(), channelsBefore);
    EXPECT_EQ(echo.accepted(), 0);
    EXPECT_FALSE(service->errorOf(f.id).has_value());
    EXPECT_EQ(service->openConnections(f.id), 0);
}

TEST_F(ForwardServiceTest, SocksProxyReportsAnUnreachableDestinationUntilTheNextSuccess) {
    LoopbackServer echo(&echoBack);
    const PortForward f = tunnel(ForwardType::dynamic, freePort());
    startOk(f);
    const int closed = freePort();
    auto answer = std::async(std::launch::async, [port = f.bindPort, closed] {
        const int fd = connectTcp(port);
        sendAll(fd, socksGreeting() + socksConnectIpv4(closed));
        QByteArray got = recvAll(fd);
        ::close(fd);
        return got;
    });
    EXPECT_EQ(pump(answer).toHex(), (fromHex("0500") + Socks5Parser::reply(4)).toHex());
    const QString prefix = QStringLiteral("Last connection to 127.0.0.1:%1 failed: ").arg(closed);
    // The server's own reason comes last; only libssh's channel number in it varies.
    const QRegularExpression described(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(prefix) +
        QStringLiteral(R"(The server refused the forwarded connection: Channel opening failure: channel \d+ )"
                       R"(error \(2\) Connection refused)")));
    EXPECT_TRUE(described.match(error(f)).hasMatch()) << error(f).toStdString();
    EXPECT_TRUE(service->isRunning(f.id));

    auto echoed = std::async(std::launch::async, [port = f.bindPort, target = echo.port()] {
        const int fd = connectTcp(port);
        sendAll(fd, socksGreeting() + socksConnectIpv4(target));
        return exchangeOn(fd, "fine");
    });
    EXPECT_EQ(pump(echoed), fromHex("0500") + Socks5Parser::reply(0) + "fine");
    EXPECT_FALSE(service->errorOf(f.id).has_value());
}

TEST_F(ForwardServiceTest, SocksProxyRefusesANameWithANulByte) {
    LoopbackServer echo(&echoBack);
    const PortForward f = tunnel(ForwardType::dynamic, freePort());
    startOk(f);
    await(pool.client(hostId));
    const int channelsBefore = directTcpipRequests();

    // Cut at the NUL, the name would be 127.0.0.1, where the echo server listens.
    const char raw[] = "127.0.0.1\0.attacker.example\x1b[2J";
    const QByteArray name(raw, sizeof raw - 1);
    QByteArray request = fromHex("05010003");
    request.append(char(name.size()))
        .append(name)
        .append(char(echo.port() >> 8))
        .append(char(echo.port() & 0xff));
    auto answer = std::async(std::launch::async, [port = f.bindPort, sent = socksGreeting() + request] {
        const int fd = connectTcp(port);
        sendAll(fd, sent);
        QByteArray got = recvAll(fd);
        ::close(fd);
        return got;
    });
    EXPECT_EQ(pump(answer).toHex(), (fromHex("0500") + Socks5Parser::reply(4)).toHex());
    EXPECT_EQ(error(f).toStdString(),
              QStringLiteral("Last connection to 127.0.0.1\\x00.attacker.example\\x1b[2J:%1 failed: "
                             "The destination name holds a NUL byte")
                  .arg(echo.port())
                  .toStdString());
    EXPECT_EQ(directTcpipRequests(), channelsBefore);
    EXPECT_EQ(echo.accepted(), 0);
    EXPECT_TRUE(service->isRunning(f.id));
}

TEST_F(ForwardServiceTest, SocksProxyCarriesManyParallelTransfersByteExact) {
    LoopbackServer echo(&echoBack);
    const PortForward f = tunnel(ForwardType::dynamic, freePort());
    startOk(f);
    constexpr int transfers = 200;
    const QByteArray reply = fromHex("0500") + Socks5Parser::reply(0);

    std::vector<QByteArray> payloads;
    std::vector<std::future<QByteArray>> results;
    for (int i = 0; i < transfers; ++i) {
        payloads.push_back(randomBytes(64 * 1024 + i * 512));
        // Greeting, request and the first bytes of data in one write, before any reply: the early bytes
        // must reach the destination first.
        results.push_back(std::async(
            std::launch::async, [port = f.bindPort, target = echo.port(), payload = payloads.back()] {
                const int fd = connectTcp(port);
                QByteArray domainRequest = fromHex("05010003") + char(9) + "localhost";
                domainRequest.append(char(target >> 8)).append(char(target & 0xff));
                return exchangeOn(fd, socksGreeting() + domainRequest + payload);
            }));
    }
    int exact = 0;
    for (int i = 0; i < transfers; ++i) {
        const QByteArray got = pump(results[std::size_t(i)], 120s);
        exact += got == reply + payloads[std::size_t(i)] ? 1 : 0;
    }
    EXPECT_EQ(exact, transfers);
    EXPECT_TRUE(waitUntil([&] { return service->openConnections(f.id) == 0; }));
}

TEST_F(ForwardServiceTest, TheTargetsEndOfDataReachesTheLocalClientWhileItMayStillSend) {
    // The target answers, ends its sending half, and goes on reading: the client must see the end of the
    // answer without the connection closing, and what it sends afterwards must still arrive.
    std::promise<QByteArray> afterEnd;
    LoopbackServer target([&](int fd) {
        sendAll(fd, "hello");
        ::shutdown(fd, SHUT_WR);
        afterEnd.set_value(recvAll(fd));
    });
    auto received = afterEnd.get_future();
    const PortForward f = tunnel(ForwardType::local, freePort(), target.port());
    startOk(f);
    auto client = std::async(std::launch::async, [port = f.bindPort] {
        const int fd = connectTcp(port);
        const timeval limit{10, 0}; // a missing end of data fails the test instead of hanging it
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const QByteArray got = recvAll(fd); // returns at the end of data, not at the close
        sendAll(fd, "late words");
        ::shutdown(fd, SHUT_WR);
        char byte;
        ::recv(fd, &byte, 1, 0);
        ::close(fd);
        return got;
    });
    EXPECT_EQ(pump(client, 20s), QByteArray("hello"));
    EXPECT_EQ(pump(received, 20s), QByteArray("late words"));
}

TEST_F(ForwardServiceTest, ASlowLocalReaderGetsEveryByteInOrderAndThenTheEnd) {
    // The target sends far more than the socket buffers and the SSH window hold, then ends: while the client
    // does not read, the tunnel's socket stays full and the server is held back; afterwards every byte comes
    // in order, and the end of data only after the last of them.
    const QByteArray payload = randomBytes(24 << 20);
    LoopbackServer target([&](int fd) {
        sendAll(fd, payload);
        ::shutdown(fd, SHUT_WR);
        char byte;
        ::recv(fd, &byte, 1, 0);
    });
    const PortForward f = tunnel(ForwardType::local, freePort(), target.port());
    startOk(f);
    auto client = std::async(std::launch::async, [port = f.bindPort] {
        const int fd = connectTcp(port);
        int small = 16 * 1024; // a small receive buffer fills quickly
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::this_thread::sleep_for(1500ms);
        QByteArray got;
        char buffer[4096];
        for (;;) {
            // Small reads with pauses at first, so that the tunnel's socket fills and drains many times.
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            got.append(buffer, n);
            if (got.size() < (1 << 20))
                std::this_thread::sleep_for(1ms);
        }
        ::close(fd);
        return got;
    });
    const QByteArray got = pump(client, 120s);
    EXPECT_EQ(got.size(), payload.size());
    EXPECT_TRUE(got == payload) << "the bytes differ";
    EXPECT_TRUE(waitUntil([&] { return service->openConnections(f.id) == 0; }));
}

TEST_F(ForwardServiceTest, ALocalClientThatLeavesMidTransferEndsItsConnectionOnly) {
    // The target keeps sending; the client reads a little and goes away. The tunnel's connection ends, and
    // the tunnel serves the next client.
    std::atomic<bool> stop{false};
    LoopbackServer target([&](int fd) {
        const QByteArray chunk = randomBytes(64 * 1024);
        while (!stop && sendAll(fd, chunk)) {
        }
    });
    LoopbackServer echo(&echoBack);
    const PortForward f = tunnel(ForwardType::local, freePort(), target.port());
    startOk(f);
    auto leaver = std::async(std::launch::async, [port = f.bindPort] {
        const int fd = connectTcp(port);
        QByteArray got(1 << 20, Qt::Uninitialized);
        const ssize_t n = ::recv(fd, got.data(), size_t(got.size()), MSG_WAITALL);
        ::close(fd); // unread bytes make this a reset
        return qint64(n);
    });
    EXPECT_EQ(pump(leaver), 1 << 20);
    EXPECT_TRUE(waitUntil([&] { return service->openConnections(f.id) == 0; }, 20s));
    stop = true;

    const PortForward e = tunnel(ForwardType::local, freePort(), echo.port());
    startOk(e);
    const QByteArray payload = randomBytes(256 * 1024);
    auto echoed = exchange(e.bindPort, payload);
    EXPECT_TRUE(pump(echoed) == payload);
}

TEST_F(ForwardServiceTest, ASlowTargetGetsEveryUploadedByteInOrderAndThenTheEnd) {
    // The client uploads far more than the SSH window and the socket buffers hold while the target does not
    // read: the window closes and the tunnel stops reading the client, then everything arrives in order,
    // followed by the end of the client's stream.
    const QByteArray payload = randomBytes(24 << 20);
    std::promise<QByteArray> received;
    LoopbackServer target([&](int fd) {
        int small = 16 * 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::this_thread::sleep_for(1500ms);
        received.set_value(recvAll(fd));
        sendAll(fd, "done");
    });
    auto got = received.get_future();
    const PortForward f = tunnel(ForwardType::local, freePort(), target.port());
    startOk(f);
    auto answer = exchange(f.bindPort, payload);
    const QByteArray uploaded = pump(got, 120s);
    EXPECT_EQ(uploaded.size(), payload.size());
    EXPECT_TRUE(uploaded == payload) << "the bytes differ";
    EXPECT_EQ(pump(answer), QByteArray("done"));
    EXPECT_TRUE(waitUntil([&] { return service->openConnections(f.id) == 0; }));
}
