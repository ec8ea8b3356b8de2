// Jump hosts and agent authentication against real sshd and ssh-agent processes.
#include "error.h"
#include "forwarding/forward_service.h"
#include "sftp/sftp_ops.h"
#include "ssh/host_key_mismatch.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"
#include "ssh_test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <csignal>

using namespace brisklane;
using namespace brisklane::test;
using namespace std::chrono_literals;

namespace {

// Inodes of the sockets this process holds.
QSet<QString> ownSocketInodes() {
    QSet<QString> inodes;
    // Each entry is a link named after a descriptor; for a socket it points to text such as
    // "socket:[12345]".
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // QDir::System is needed because links to sockets lead to no ordinary file and would be left
    // out of the listing.
    for (const QString& name : fds.entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
        // Qt may put the folder in front of the target, so the text is searched for instead of
        // compared from its start. From "socket:[12345]" the part after the bracket is "12345]",
        // and chopping one character leaves the inode.
        const QString target = QFile::symLinkTarget(fds.filePath(name));
        if (target.contains(QLatin1String("socket:[")))
            inodes << target.section(QLatin1Char('['), 1).chopped(1);
    }
    return inodes;
}

// Whether a TCP socket of this process is connected to the IPv4 address:port.
bool connectedTo(const QString& address, int port) {
    const quint32 ip = QHostAddress(address).toIPv4Address();
    // /proc/net/tcp writes the address in the kernel's (little-endian) byte order.
    const QString wanted = QStringLiteral("%1:%2")
                               .arg(qFromBigEndian(ip), 8, 16, QLatin1Char('0'))
                               .arg(port, 4, 16, QLatin1Char('0'))
                               .toUpper();
    const QSet<QString> mine = ownSocketInodes();
    // The table lists the sockets of the whole network namespace, so the jump server's own
    // connection to the target is in it too. Only the comparison with this process's inodes tells
    // the two apart.
    const QList<QByteArray> lines = readFile(QStringLiteral("/proc/self/net/tcp")).split('\n');
    // The first line holds the column titles.
    for (const QByteArray& line : lines.mid(1)) {
        // simplified() folds the padding into single spaces, so the columns can be counted: 2 is
        // the remote address and 9 the inode.
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The size check also passes over the empty piece behind the last newline.
        if (fields.size() > 9 && QString::fromLatin1(fields[2]) == wanted &&
            mine.contains(QString::fromLatin1(fields[9])))
            return true;
    }
    return false;
}

// Port 0 lets the system choose. The listener is gone when the function returns, so the number can
// be bound by the caller or used as a port where nothing listens.
int freeLocalPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Runs a shell on the connection, types a command and gives the output up to `marker`.
QString shellOutput(SshConnection& connection, const QByteArray& command, const QString& marker) {
    std::unique_ptr<SshChannel> shell = await(connection.openShell("xterm-256color", 80, 24));
    QString seen;
    // Connected before resume() and write(), so that no output can arrive unheard. The output may
    // come in several pieces and is collected until the marker is complete.
    QObject::connect(shell.get(), &SshChannel::dataReceived,
                     [&](const QByteArray& bytes, bool) { seen += QString::fromUtf8(bytes); });
    shell->resume();
    shell->write(command + '\n');
    // A timeout is not reported here: the caller gets what was seen so far and notices that the
    // marker is missing.
    waitUntil([&] { return seen.contains(marker); });
    shell->close();
    return seen;
}

} // namespace

// A target sshd on 127.0.0.2 that the test reaches only through a jump sshd on 127.0.0.1.
class SshJumpTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be asked for here
        // before sshd is used.
        if (IsSkipped())
            return;
        target = std::make_unique<SshdFixture>(QStringList{QStringLiteral("ed25519")}, QStringList{},
                                               QStringLiteral("127.0.0.2"));
        Host jumpHost = sshd->host();
        jumpHost.name = QStringLiteral("bastion");
        // The jump host is saved first, because the target needs its id.
        jumpId = addHost(jumpHost);
        Host targetHost = target->host();
        targetHost.name = QStringLiteral("inner");
        targetHost.jumpHostId = jumpId;
        targetId = addHost(targetHost);
    }

    // Log lines of the jump host's server that open a channel to the target.
    qsizetype waysToTarget() const {
        // Each new channel to the target adds such a line, so an unchanged count shows that an
        // open connection was reused.
        return sshd->log().count(QStringLiteral("to 127.0.0.2 port ") + QString::number(target->port()));
    }

    std::unique_ptr<SshdFixture> target;
    QString jumpId;
    QString targetId;
    // Declared last and so destroyed first, while the target server and the inherited store still
    // exist.
    SshPool pool{store};
};

TEST_F(SshJumpTest, CommandsTerminalsFilesAndTunnelsReachTheTargetThroughTheJumpHost) {
    // SSH_CONNECTION holds the client's address and port followed by the server's, so the second
    // pair names the end that was reached.
    const ExecResult result = await(pool.exec(targetId, QStringLiteral("echo \"$SSH_CONNECTION\"")));
    EXPECT_EQ(result.exitCode, 0) << result.stderr.toStdString();
    // The target's server sees the connection come to 127.0.0.2 (from the jump host's side).
    EXPECT_TRUE(result.stdout.contains(QStringLiteral(" 127.0.0.2 ") + QString::number(target->port())))
        << result.stdout.toStdString();
    // Only the target was asked for; the connection to the jump host was made on the way and is
    // kept in the pool as well.
    EXPECT_TRUE(pool.isConnected(jumpId));
    EXPECT_TRUE(pool.isConnected(targetId));
    EXPECT_EQ(waysToTarget(), 1);
    // Nothing of this process talks to the target directly; the jump host's connection is ours.
    EXPECT_FALSE(connectedTo(QStringLiteral("127.0.0.2"), target->port()));
    EXPECT_TRUE(connectedTo(QStringLiteral("127.0.0.1"), sshd->port()));
    // Both hops pinned their own keys.
    ASSERT_TRUE(store.hostById(jumpId)->hostKeyFingerprint.has_value());
    ASSERT_TRUE(store.hostById(targetId)->hostKeyFingerprint.has_value());
    // Equal pins would mean that one hop's key had been stored for the other.
    EXPECT_NE(*store.hostById(jumpId)->hostKeyFingerprint, *store.hostById(targetId)->hostKeyFingerprint);

    // A terminal.
    std::shared_ptr<SshConnection> connection = await(pool.client(targetId));
    // The terminal echoes the typed command, which contains "inner-$((6*7))". "inner-42" appears
    // only once the remote shell has worked it out.
    EXPECT_TRUE(shellOutput(*connection, "echo inner-$((6*7))", QStringLiteral("inner-42"))
                    .contains(QStringLiteral("inner-42")));

    // A file both ways, larger than the socket pair's and the channel's buffers.
    SftpOps ops(targetId, pool);
    QByteArray payload(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The low byte of i * 131 repeats every 256 bytes, so i >> 9 is mixed in to tell neighbouring
    // blocks of 512 apart: byte 0 is 0, byte 512 is 1. A lost or swapped block then shows in the
    // comparison.
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = char((i * 131) ^ (i >> 9));
    const QString local = dir.filePath(QStringLiteral("payload.bin"));
    writeFile(local, payload);
    // The server runs on this machine, so the file lands in the real /tmp; the port in its name
    // keeps tests running at the same time apart.
    const QString remote =
        QStringLiteral("/tmp/brisklane-jump-") + QString::number(target->port()) + QStringLiteral(".bin");
    await(ops.uploadFile(local, remote));
    const QString back = dir.filePath(QStringLiteral("back.bin"));
    await(ops.downloadFile(remote, back));
    EXPECT_EQ(readFile(back), payload);
    await(pool.exec(targetId, QStringLiteral("rm -f ") + SshPool::shQuote(remote)));

    // A local tunnel through the target to its own SSH port: the server's greeting comes back.
    ForwardService forwards(store, pool);
    PortForward tunnel;
    tunnel.hostId = targetId;
    tunnel.type = ForwardType::local;
    tunnel.bindPort = freeLocalPort();
    tunnel.targetHost = QStringLiteral("127.0.0.2");
    tunnel.targetPort = target->port();
    // The forward is saved before it is started.
    await(store.upsertForward(tunnel));
    await(forwards.start(tunnel));
    ASSERT_TRUE(forwards.isRunning(tunnel.id))
        << forwards.errorOf(tunnel.id).value_or(QString()).toStdString();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, quint16(tunnel.bindPort));
    QByteArray greeting;
    // The greeting may arrive in pieces, so it is gathered up to the line end. An SSH server
    // speaks first, so the client has nothing to send.
    ASSERT_TRUE(waitUntil([&] {
        greeting += client.readAll();
        return greeting.contains('\n');
    }));
    EXPECT_TRUE(greeting.startsWith("SSH-2.0-OpenSSH")) << greeting.toStdString();
    client.abort();
    await(forwards.stop(tunnel.id));

    // Still one connection to each host, and one way to the target.
    EXPECT_EQ(waysToTarget(), 1);
}

TEST_F(SshJumpTest, LosingTheJumpHostEndsTheConnectionBehindIt) {
    std::shared_ptr<SshConnection> connection = await(pool.client(targetId));
    // Watches before the connections are dropped; a spy made later could miss the signal.
    QSignalSpy closed(connection.get(), &SshConnection::closed);
    // Only the jump host's server is touched. The target's server keeps running, yet its
    // connection has lost the way it came by.
    sshd->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return !closed.isEmpty(); }));
    EXPECT_FALSE(pool.isConnected(targetId));
    EXPECT_TRUE(connection->closeReason().contains(QStringLiteral("lost")))
        << connection->closeReason().toStdString();
    // The next call finds its way again.
    EXPECT_EQ(await(pool.exec(targetId, QStringLiteral("echo again"))).stdout, QStringLiteral("again\n"));
}

TEST_F(SshJumpTest, ATargetThatStopsAnsweringIsFoundLostWhileItsJumpHostStays) {
    Host inner = *store.hostById(targetId);
    // Saved before the first connection is made, so that connection is opened with the short
    // interval.
    inner.keepAliveInterval = 1; // lost after 3 silent seconds
    await(store.upsertHost(inner));
    std::shared_ptr<SshConnection> connection = await(pool.client(targetId));
    // Quiet but alive: the keep-alives are answered through the jump host.
    QTest::qWait(4500);
    // The quiet time of 4.5 seconds is longer than the 3 after which a silent server counts as
    // lost, so staying connected shows that answers came in.
    ASSERT_TRUE(pool.isConnected(targetId));

    QSignalSpy closed(connection.get(), &SshConnection::closed);
    // Stopped processes leave their sockets open, so nothing reports an end of the connection;
    // only the missing answers can give it away.
    const QList<qint64> stopped = target->connectionPids();
    ASSERT_FALSE(stopped.isEmpty());
    for (qint64 pid : stopped)
        ::kill(pid_t(pid), SIGSTOP);
    QElapsedTimer clock;
    clock.start();
    // The wait is longer than the limit checked next, so a slow detection is reported with its
    // measured time instead of as a plain timeout.
    ASSERT_TRUE(waitUntil([&] { return !closed.isEmpty(); }, 10s));
    EXPECT_LE(clock.elapsed(), 6000);
    EXPECT_TRUE(connection->closeReason().startsWith(
        QStringLiteral("Connection to 127.0.0.2 lost: the server has not answered for ")))
        << connection->closeReason().toStdString();
    EXPECT_FALSE(pool.isConnected(targetId));
    EXPECT_TRUE(pool.isConnected(jumpId));
    // A stopped process does not act on a termination signal until it is continued, so they are
    // woken before the server is shut down.
    for (qint64 pid : stopped)
        ::kill(pid_t(pid), SIGCONT);
}

TEST_F(SshJumpTest, AChangedKeyOnEitherHopIsRefusedBeforeThatHopSeesACredential) {
    // The first connection pins the keys of both hops; the pins are copied before any key changes.
    await(pool.client(targetId));
    const QString jumpPin = *store.hostById(jumpId)->hostKeyFingerprint;
    const QString targetPin = *store.hostById(targetId)->hostKeyFingerprint;

    struct Hop {
        const char* name;
        SshdFixture* server;
        QString hostId;
        QString pin;
    };
    // The order matters: the jump host's turn ends with its new key pinned, so in the target's
    // turn the jump succeeds and the refusal comes from the target.
    const Hop hops[] = {{"jump host", sshd.get(), jumpId, jumpPin},
                        {"target", target.get(), targetId, targetPin}};
    for (const Hop& hop : hops) {
        SCOPED_TRACE(hop.name);
        hop.server->changeHostKeys();
        // Marks the end of the log so far, so that earlier logins are not mistaken for this
        // attempt.
        const qsizetype logBefore = hop.server->log().size();
        // A new pool has no open connection to reuse, so the host keys are checked again.
        SshPool fresh(store);
        try {
            await(fresh.client(targetId));
            ADD_FAILURE() << "a changed host key was accepted";
        } catch (const HostKeyMismatch& mismatch) {
            EXPECT_EQ(mismatch.expected, hop.pin);
        }
        EXPECT_FALSE(fresh.isConnected(targetId));
        // A refused key must not replace the stored pin.
        EXPECT_EQ(*store.hostById(hop.hostId)->hostKeyFingerprint, hop.pin);
        // The server writes its log in its own time. Waiting for the line that ends the connection
        // makes the missing userauth-request below mean that none was sent, not that it is still
        // to come.
        ASSERT_TRUE(waitUntil([&] {
            const QString log = hop.server->log().mid(logBefore);
            return log.contains(QStringLiteral("Connection closed")) ||
                   log.contains(QStringLiteral("Disconnected from"));
        }));
        EXPECT_FALSE(hop.server->log().mid(logBefore).contains(QStringLiteral("userauth-request")))
            << hop.server->log().mid(logBefore).toStdString();

        // The user forgets the pin of that hop: the next connection pins the new key.
        Host cleared = *store.hostById(hop.hostId);
        cleared.hostKeyFingerprint.reset();
        await(store.upsertHost(cleared));
        // Uses the pool that has just refused, which shows that the failed attempt does not block
        // a later one.
        EXPECT_EQ(await(fresh.exec(targetId, QStringLiteral("echo ok"))).stdout, QStringLiteral("ok\n"));
        EXPECT_NE(*store.hostById(hop.hostId)->hostKeyFingerprint, hop.pin);
    }
}

TEST_F(SshJumpTest, UnreachableTargetAndFailingJumpHostSayWhichHopFailed) {
    // Nothing listens at the target's new port on the jump host's side.
    Host moved = *store.hostById(targetId);
    // The port was free a moment ago, so the jump host is reached but its connection onward is
    // refused.
    moved.port = freeLocalPort();
    await(store.upsertHost(moved));
    EXPECT_TRUE(connectError(pool, targetId)
                    .startsWith(QStringLiteral("Could not connect to 127.0.0.2:") +
                                QString::number(moved.port) + QStringLiteral(" through jump host bastion: ")))
        << connectError(pool, targetId).toStdString();
    EXPECT_FALSE(pool.isConnected(targetId));

    // The jump host refuses its credentials: the error names it, and the target is never tried.
    Host wrong = *store.hostById(jumpId);
    wrong.password = QStringLiteral("not-the-password");
    await(store.upsertHost(wrong));
    // The first pool may still hold the jump host's connection made with the right password; a new
    // one has to log in with the wrong one.
    SshPool fresh(store);
    const QString error = connectError(fresh, targetId);
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("Jump host bastion: All configured authentication methods failed")))
        << error.toStdString();
}

TEST_F(SshJumpTest, BrokenChainsAreRefusedBeforeConnecting) {
    // All these hosts lead to the same sshd and differ only in name and jump host, so one server
    // is enough for a chain that really connects.
    auto make = [&](const QString& name, std::optional<QString> jump) {
        Host h = sshd->host();
        h.name = name;
        h.jumpHostId = jump;
        return addHost(h);
    };
    // a -> b -> c -> d -> e: four jump hosts behind a; b has three.
    const QString e = make(QStringLiteral("e"), std::nullopt);
    const QString d = make(QStringLiteral("d"), e);
    const QString c = make(QStringLiteral("c"), d);
    const QString b = make(QStringLiteral("b"), c);
    const QString a = make(QStringLiteral("a"), b);
    const QString self = make(QStringLiteral("self"), std::nullopt);
    // A host has no id to refer to until it is saved, so the loop is closed by a second save; x
    // and y are tied together in the same way.
    Host selfHost = *store.hostById(self);
    selfHost.jumpHostId = self;
    await(store.upsertHost(selfHost));
    const QString x = make(QStringLiteral("x"), std::nullopt);
    const QString y = make(QStringLiteral("y"), x);
    Host xHost = *store.hostById(x);
    xHost.jumpHostId = y;
    await(store.upsertHost(xHost));
    const QString orphan =
        make(QStringLiteral("orphan"), QStringLiteral("00000000-0000-4000-8000-000000000000"));

    const qsizetype logBefore = sshd->log().size();
    struct Case {
        QString hostId;
        QString error;
    };
    const Case cases[] = {
        {a, QStringLiteral("a goes through more than 3 jump hosts (a → b → c → d → e)")},
        {self, QStringLiteral(
                   "The jump hosts of self go round in a loop (self → self): choose another jump host in "
                   "the host settings")},
        {x,
         QStringLiteral("The jump hosts of x go round in a loop (x → y → x): choose another jump host in the "
                        "host settings")},
        {orphan,
         QStringLiteral("The jump host of orphan is no longer a saved host: choose another one in its "
                        "settings")},
    };
    // The whole text is compared, including the path in the order it is followed: x's ends where
    // the loop returns to x.
    for (const Case& one : cases)
        EXPECT_EQ(connectError(pool, one.hostId), one.error);
    // The server saw no new connection, so each chain was judged before the first hop was dialled.
    EXPECT_FALSE(sshd->log().mid(logBefore).contains(QStringLiteral("Connection from")));

    // Three jump hosts are allowed.
    EXPECT_EQ(await(pool.exec(b, QStringLiteral("echo three"))).stdout, QStringLiteral("three\n"));
    // b goes through c, d and e, exactly the limit, and each of these hops is kept in the pool as
    // a connection of its own.
    EXPECT_TRUE(pool.isConnected(c));
    EXPECT_TRUE(pool.isConnected(d));
    EXPECT_TRUE(pool.isConnected(e));
}

// Agent authentication against a real ssh-agent started for the test.
class SshAgentTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        if (IsSkipped())
            return;
        // Kept apart from the value, because qgetenv gives an empty array both for an unset
        // variable and for an empty one.
        hadSocket = qEnvironmentVariableIsSet("SSH_AUTH_SOCK");
        savedSocket = qgetenv("SSH_AUTH_SOCK");
        hostId = addHost(sshd->host(AuthType::agent));
    }
    void TearDown() override {
        for (auto& agent : agents) {
            ::kill(pid_t(agent->processId()), SIGTERM);
            // Waits for the agent to end before its QProcess is destroyed, which would otherwise
            // kill it the hard way.
            agent->waitForFinished(5000);
        }
        if (hadSocket)
            qputenv("SSH_AUTH_SOCK", savedSocket);
        else
            qunsetenv("SSH_AUTH_SOCK");
    }

    // Starts an agent on a socket in the test's folder and gives the socket's path.
    QString startAgent(const QString& name) {
        const QString socket = dir.filePath(name + QStringLiteral(".sock"));
        auto agent = std::make_unique<QProcess>();
        // -D keeps the agent in the foreground. Without it the agent would fork, and the process
        // id used in TearDown would not be the agent's.
        agent->start(QStringLiteral("ssh-agent"), {QStringLiteral("-D"), QStringLiteral("-a"), socket});
        EXPECT_TRUE(agent->waitForStarted());
        // The process has started before its socket exists, and ssh-add would fail if it ran in
        // between.
        EXPECT_TRUE(waitUntil([&] { return QFile::exists(socket); }));
        // The fixture owns the agent from here on, so it outlives this call and runs until
        // TearDown.
        agents.push_back(std::move(agent));
        return socket;
    }
    void addKey(const QString& socket, const QString& keyFile) {
        QProcess add;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Set for the ssh-add process only; the test's own variable is set case by case.
        environment.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
        add.setProcessEnvironment(environment);
        add.start(QStringLiteral("ssh-add"), {keyFile});
        ASSERT_TRUE(add.waitForFinished(10000));
        // ASSERT leaves only this helper, so the calling test goes on after a failure recorded
        // here.
        ASSERT_EQ(add.exitCode(), 0) << add.readAllStandardError().toStdString();
    }

    bool hadSocket = false;
    QByteArray savedSocket;
    std::vector<std::unique_ptr<QProcess>> agents;
    QString hostId;
};

TEST_F(SshAgentTest, AuthenticatesWithTheAgentsKeyAndSaysWhyWhenItCannot) {
    const QString loaded = startAgent(QStringLiteral("loaded"));
    addKey(loaded, QDir(sshd->dir()).filePath(QStringLiteral("client_ed25519")));
    const QString empty = startAgent(QStringLiteral("empty"));
    const QString stranger = startAgent(QStringLiteral("stranger"));
    // Generated here and given to no server, so the agent can offer it but the login has to fail.
    const QString strangerKey = dir.filePath(QStringLiteral("stranger_key"));
    SshdFixture::run(QStringLiteral("ssh-keygen"), {QStringLiteral("-q"),
                                                    QStringLiteral("-t"),
                                                    QStringLiteral("ed25519"),
                                                    QStringLiteral("-N"),
                                                    {},
                                                    QStringLiteral("-f"),
                                                    strangerKey});
    addKey(stranger, strangerKey);
    const QString user = QString::fromLatin1(SshdFixture::user);

    struct Case {
        const char* name;
        // Optional, because an unset variable and a path where nothing listens are different cases
        // with different messages.
        std::optional<QString> socket; // none: SSH_AUTH_SOCK unset
        QString error;                 // empty: connects
    };
    const Case cases[] = {
        {"agent with the authorized key", loaded, {}},
        {"no agent", std::nullopt, QStringLiteral("No SSH agent is running: SSH_AUTH_SOCK is not set")},
        {"agent holding no keys", empty,
         QStringLiteral("The SSH agent at ") + empty +
             QStringLiteral(" holds no keys: add one with ssh-add")},
        {"agent whose key the server does not know", stranger,
         QStringLiteral("The server accepted none of the 1 key in the SSH agent for ") + user +
             QStringLiteral("@127.0.0.1")},
        {"socket that nothing listens on", dir.filePath(QStringLiteral("gone.sock")),
         QStringLiteral("Could not reach the SSH agent at ") + dir.filePath(QStringLiteral("gone.sock")) +
             QStringLiteral(": No such file or directory")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.socket)
            qputenv("SSH_AUTH_SOCK", c.socket->toLocal8Bit());
        else
            qunsetenv("SSH_AUTH_SOCK");
        // A new pool for each case, or the connection from the first one would be reused and the
        // later agents never asked.
        SshPool fresh(store);
        EXPECT_EQ(connectError(fresh, hostId), c.error);
        // Ties the state of the pool to the message: connected exactly when no error is expected.
        EXPECT_EQ(fresh.isConnected(hostId), c.error.isEmpty());
        if (c.error.isEmpty()) {
            EXPECT_EQ(await(fresh.exec(hostId, QStringLiteral("whoami"))).stdout, user + QLatin1Char('\n'));
        }
    }
    // The server saw the agent's key: a public key login.
    EXPECT_TRUE(sshd->log().contains(QStringLiteral("Accepted publickey for ") + user))
        << sshd->log().toStdString();
}
