#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "ssh/terminal_tail.h"
#include "ssh_test_support.h"
#include "terminal/terminal_emulator.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

using namespace brisklane;
using namespace brisklane::test;
using namespace std::chrono_literals;

namespace {

QString screenText(const TerminalSession& session) {
    QStringList rows;
    for (int row = 0; row < session.rows(); ++row)
        rows << session.rowText(row);
    return rows.join(QLatin1Char('\n'));
}

} // namespace

class TerminalSessionTest : public SshTest {
protected:
    SshPool pool{store};
};

TEST_F(TerminalSessionTest, UnreachableHostShowsTheRedFailureLine) {
    Host host = sshd->host();
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    host.port = probe.serverPort();
    probe.close();
    host.name = QStringLiteral("box");
    const QString id = addHost(host);

    TerminalSession session(id, pool, store);
    EXPECT_EQ(session.title(), QStringLiteral("box"));
    session.sendText(QStringLiteral("typed too early\r")); // dropped, no shell yet
    QSignalSpy changed(&session, &TerminalSession::changed);
    session.start();
    ASSERT_TRUE(waitUntil([&] { return session.status() != TermStatus::connecting; }));
    EXPECT_EQ(session.status(), TermStatus::error);
    EXPECT_EQ(changed.count(), 1);

    EXPECT_EQ(session.rowText(0),
              QStringLiteral("Connecting to brisklanetest@127.0.0.1:%1...").arg(host.port));
    const QString failure =
        QStringLiteral("Connection failed: Could not connect to 127.0.0.1:%1: Connection refused")
            .arg(host.port);
    EXPECT_TRUE(screenText(session).contains(failure)) << screenText(session).toStdString();
    const TerminalEmulator& terminal = session.terminal();
    const TerminalAttributes& first = terminal.attributes(terminal.screenLine(2).cells[0].attributes);
    EXPECT_EQ(first.foreground, TerminalColor::indexed(1)); // red
    EXPECT_EQ(session.readTail(1000), QString());           // local lines never enter the tail

    // A host that is gone gives the fallback title.
    await(store.deleteHost(id));
    EXPECT_EQ(session.title(), QStringLiteral("session"));
}

TEST_F(TerminalSessionTest, ShellFollowsResizeAndEndsOnExit) {
    const QString id = addHost(sshd->host());
    TerminalSession session(id, pool, store);
    QSignalSpy changed(&session, &TerminalSession::changed);
    session.start();
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::connected; }));
    EXPECT_EQ(changed.count(), 1);

    session.sendText(QStringLiteral("stty size\r"));
    ASSERT_TRUE(waitUntil([&] { return session.readTail(4000).contains(QStringLiteral("24 80")); }))
        << session.readTail(4000).toStdString();
    session.resize(100, 30);
    session.sendText(QStringLiteral("stty size\r"));
    ASSERT_TRUE(waitUntil([&] { return session.readTail(4000).contains(QStringLiteral("30 100")); }))
        << session.readTail(4000).toStdString();

    session.sendText(QStringLiteral("exit\r"));
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::closed; }));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(screenText(session).contains(QStringLiteral("[session closed]")));
    EXPECT_FALSE(session.readTail(100000).contains(QStringLiteral("[session closed]")));
}

TEST_F(TerminalSessionTest, LargeOutputKeepsABoundedTailAndScrollback) {
    const QString id = addHost(sshd->host());
    store.settings.scrollbackLines = 100;
    TerminalSession session(id, pool, store);
    EXPECT_EQ(session.scrollbackCapacity(), 100);
    session.start();
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::connected; }));

    session.sendText(QStringLiteral(
        "exec sh -c \"head -c 100000 /dev/zero | tr '\\\\000' x; printf '\\\\033[1mEND\\\\033[0m'\"\r"));
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::closed; }, 20s));
    const QString tail = session.readTail(TerminalTail::limit + 1);
    EXPECT_GE(tail.size(), TerminalTail::keep);
    EXPECT_LE(tail.size(), TerminalTail::limit);
    EXPECT_TRUE(tail.endsWith(QStringLiteral("xEND"))) << tail.right(40).toStdString();
    EXPECT_EQ(session.scrollbackLines(), 100);
}

TEST_F(TerminalSessionTest, CloseEndsTheShellWithoutImmediateNotice) {
    const QString id = addHost(sshd->host());
    TerminalSession session(id, pool, store);
    session.start();
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::connected; }));
    QSignalSpy changed(&session, &TerminalSession::changed);
    session.close();
    EXPECT_EQ(session.status(), TermStatus::closed);
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(waitUntil([&] { return changed.count() == 1; }));
    EXPECT_EQ(session.status(), TermStatus::closed);
    EXPECT_TRUE(pool.isConnected(id)); // the shared connection stays for other users
}

TEST_F(TerminalSessionTest, CloseWhileConnectingStaysClosedWhenTheConnectionFails) {
    // A listener on this thread that drops every connection: the handshake cannot fail before the event loop
    // runs, so close() below always comes while the connection is still being made.
    Host host = sshd->host();
    QTcpServer dropper;
    ASSERT_TRUE(dropper.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&dropper, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = dropper.nextPendingConnection())
            socket->abort();
    });
    host.port = dropper.serverPort();
    const QString id = addHost(host);

    TerminalSession closed(id, pool, store);
    QSignalSpy changed(&closed, &TerminalSession::changed);
    closed.start();
    closed.close();
    // A second session waits for the same failed connection; once it shows the failure, so has the first.
    TerminalSession witness(id, pool, store);
    witness.start();
    ASSERT_TRUE(waitUntil([&] { return witness.status() == TermStatus::error; }));
    QCoreApplication::processEvents();

    EXPECT_EQ(closed.status(), TermStatus::closed);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(screenText(closed).contains(QStringLiteral("Connection failed")))
        << screenText(closed).toStdString();
    EXPECT_TRUE(screenText(witness).contains(QStringLiteral("Connection failed")));
}

TEST(TerminalSessionOutput, StdoutAndStderrAreDecodedApart) {
    QTemporaryDir dir;
    FileKeychain keychain(dir.path());
    AppStore store(keychain, dir.path());
    SshPool pool(store);
    TerminalSession session(QStringLiteral("no-host"), pool, store);
    // A euro sign split across two stdout chunks with an accented letter on stderr in between.
    session.receiveOutput(QByteArray("a\xE2\x82"), false);
    session.receiveOutput(QByteArray("\xC3\xA9"), true);
    session.receiveOutput(QByteArray("\xAC"
                                     "b"),
                          false);
    EXPECT_EQ(session.rowText(0), QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC"
                                                    "b"));
    EXPECT_EQ(session.readTail(100), QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC"
                                                       "b"));
}
