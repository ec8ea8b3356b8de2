/*
 * Drives terminal sessions against the fixture's SSH server, and the session log on its own in
 * temporary folders. Typed text goes to the remote shell, and its output comes back to the screen,
 * to the tail and, if asked for, to a log file; notices made locally reach the screen alone.
 * Status changes arrive through the event loop, so the tests wait for a state or a text before
 * they check or type further. Several commands let the shell compute a number, as in
 * before-$((6*7)), so that finding "before-42" proves the command ran and is not just its echo.
 */
#include "ssh/session_log.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "ssh/terminal_tail.h"
#include "ssh_test_support.h"
#include "terminal/terminal_emulator.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace brisklane;
using namespace brisklane::test;
using namespace std::chrono_literals;

namespace {

// Covers the visible rows alone; lines that have scrolled off need allText(). A line that wraps is
// cut by the joining newline, so a text searched for here has to fit on one row.
QString screenText(const TerminalSession& session) {
    QStringList rows;
    for (int row = 0; row < session.rows(); ++row)
        rows << session.rowText(row);
    return rows.join(QLatin1Char('\n'));
}

} // namespace

// The pool is built from the store of the base fixture, which is constructed before it and
// destroyed after it.
class TerminalSessionTest : public SshTest {
protected:
    SshPool pool{store};
};

TEST_F(TerminalSessionTest, UnreachableHostShowsTheRedFailureLine) {
    Host host = sshd->host();
    QTcpServer probe;
    // Port 0 lets the system pick a free one. Closing the listener again leaves a port where
    // nothing answers, so the connection is refused at once instead of timing out.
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
    // One signal for the step from connecting to error. start() adds none, because a new session
    // already counts as connecting.
    EXPECT_EQ(changed.count(), 1);

    // The first row names the user, address and port being tried, and the failure below stays on
    // one row: with a five-digit port it takes 75 of the 80 columns.
    EXPECT_EQ(session.rowText(0),
              QStringLiteral("Connecting to brisklanetest@127.0.0.1:%1...").arg(host.port));
    const QString failure =
        QStringLiteral("Connection failed: Could not connect to 127.0.0.1:%1: Connection refused")
            .arg(host.port);
    EXPECT_TRUE(screenText(session).contains(failure)) << screenText(session).toStdString();
    const TerminalEmulator& terminal = session.terminal();
    // The failure starts on the third row. Its first cell stands for the colour of the line.
    const TerminalAttributes& first = terminal.attributes(terminal.screenLine(2).cells[0].attributes);
    EXPECT_EQ(first.foreground, TerminalColor::indexed(1)); // red
    EXPECT_EQ(session.readTail(1000), QString());           // local lines never enter the tail

    // A host that is gone gives the fallback title.
    await(store.deleteHost(id));
    // The title is looked up in the store when asked for, so a running session notices that its
    // host was deleted.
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
    // Waiting for the first answer before resizing keeps the two apart; otherwise the first stty
    // could already report the new size.
    ASSERT_TRUE(waitUntil([&] { return session.readTail(4000).contains(QStringLiteral("24 80")); }))
        << session.readTail(4000).toStdString();
    // resize() takes columns before rows while stty prints rows before columns, so (100, 30) is
    // expected back as "30 100".
    session.resize(100, 30);
    session.sendText(QStringLiteral("stty size\r"));
    ASSERT_TRUE(waitUntil([&] { return session.readTail(4000).contains(QStringLiteral("30 100")); }))
        << session.readTail(4000).toStdString();

    session.sendText(QStringLiteral("exit\r"));
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::closed; }));
    // One signal for connected and one for closed; the resize in between adds none.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_TRUE(screenText(session).contains(QStringLiteral("[session closed]")));
    EXPECT_FALSE(session.readTail(100000).contains(QStringLiteral("[session closed]")));
}

TEST_F(TerminalSessionTest, LargeOutputKeepsABoundedTailAndScrollback) {
    const QString id = addHost(sshd->host());
    // Set before the session is made, which takes its scrollback size from the settings on
    // construction.
    store.settings.scrollbackLines = 100;
    TerminalSession session(id, pool, store);
    EXPECT_EQ(session.scrollbackCapacity(), 100);
    session.start();
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::connected; }));

    // exec puts the command in place of the login shell, so the session ends with the output and
    // no prompt follows END. The backslashes are doubled twice: C++ halves them once and the
    // double quotes of the remote shell once more, which leaves tr and printf with a single one.
    session.sendText(QStringLiteral(
        "exec sh -c \"head -c 100000 /dev/zero | tr '\\\\000' x; printf '\\\\033[1mEND\\\\033[0m'\"\r"));
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::closed; }, 20s));
    // Asks for one character more than the tail may hold, so the whole tail comes back whatever
    // its length.
    const QString tail = session.readTail(TerminalTail::limit + 1);
    EXPECT_GE(tail.size(), TerminalTail::keep);
    EXPECT_LE(tail.size(), TerminalTail::limit);
    // The output ends in bold END with escape sequences around it. Finding "xEND" shows that the
    // tail holds plain text and that trimming takes from the front.
    EXPECT_TRUE(tail.endsWith(QStringLiteral("xEND"))) << tail.right(40).toStdString();
    // 100000 characters fill 1250 rows of 80, far more than the 100 lines allowed, so the
    // scrollback must be exactly full.
    EXPECT_EQ(session.scrollbackLines(), 100);
}

TEST_F(TerminalSessionTest, CloseEndsTheShellWithoutImmediateNotice) {
    const QString id = addHost(sshd->host());
    TerminalSession session(id, pool, store);
    session.start();
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::connected; }));
    // Attached after the session has connected, so it counts nothing but what close() causes.
    QSignalSpy changed(&session, &TerminalSession::changed);
    session.close();
    // The status changes inside close(), but the signal follows later from the event loop. Code
    // that calls close() can thus read the new status at once and is not called back in the middle
    // of the call.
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
    // Nothing between these two calls lets the event loop run, so the connection attempt is still
    // pending when the session is closed.
    closed.start();
    closed.close();
    // A second session waits for the same failed connection; once it shows the failure, so has the first.
    TerminalSession witness(id, pool, store);
    witness.start();
    ASSERT_TRUE(waitUntil([&] { return witness.status() == TermStatus::error; }));
    // Gives signals that are still queued for the closed session a chance to arrive before they
    // are counted.
    QCoreApplication::processEvents();

    EXPECT_EQ(closed.status(), TermStatus::closed);
    // The failure of the shared attempt must not turn closed into error, emit a signal or print to
    // a session the user has already left.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(screenText(closed).contains(QStringLiteral("Connection failed")))
        << screenText(closed).toStdString();
    EXPECT_TRUE(screenText(witness).contains(QStringLiteral("Connection failed")));
}

// The screen and the scrollback, oldest line first.
QString allText(const TerminalSession& session) {
    // Rows count from the oldest scrollback line. The end is column 0 of the row after the last
    // one, so the last screen row is included in full.
    const TerminalEmulator& terminal = session.terminal();
    return QString::fromStdString(terminal.text({0, 0}, {terminal.scrollbackSize() + terminal.rows(), 0}));
}

TEST_F(TerminalSessionTest, EnterReconnectsALostSessionBelowTheOldOutput) {
    // Turned off so that Enter is the one thing that can bring the session back in this part.
    store.settings.autoReconnect = false;
    const QString id = addHost(sshd->host());
    TerminalSession session(id, pool, store);
    session.start();
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::connected; }));
    EXPECT_FALSE(session.canReconnect());
    session.sendText(QStringLiteral("echo before-$((6*7))\r"));
    ASSERT_TRUE(waitUntil([&] { return session.readTail(4000).contains(QStringLiteral("before-42")); }));

    sshd->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::closed; }, 10s));
    // Two separate questions: whether Enter would reconnect, and whether an attempt is already
    // scheduled. Here the first holds and the second does not.
    EXPECT_TRUE(session.canReconnect());
    EXPECT_FALSE(session.reconnectPending()) << "the setting is off";
    EXPECT_TRUE(screenText(session).contains(QStringLiteral("Press Enter to reconnect")));

    session.sendBytes("x"); // not Enter: nothing happens
    EXPECT_EQ(session.status(), TermStatus::closed);
    // On a lost session a carriage return is taken as the wish to reconnect, not as input for a
    // shell.
    session.sendBytes("\r");
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::connected; }, 10s))
        << screenText(session).toStdString();
    session.sendText(QStringLiteral("echo after-$((6*8))\r"));
    ASSERT_TRUE(waitUntil([&] { return session.readTail(4000).contains(QStringLiteral("after-48")); }));

    // The old output, then a divider line across the screen, then the new shell's output.
    const QString text = allText(session);
    const qsizetype before = text.indexOf(QStringLiteral("before-42"));
    // The divider is recognised as a run of line characters as wide as the screen.
    const qsizetype divider = text.indexOf(QString(session.columns(), QChar(0x2500)));
    const qsizetype after = text.indexOf(QStringLiteral("after-48"));
    // A missing text gives -1. The comparisons then fail as well, so this one condition checks
    // both that the three are present and that they are in order.
    EXPECT_TRUE(before >= 0 && before < divider && divider < after) << text.toStdString();
    // The tail goes on across the reconnect instead of starting afresh with the new shell.
    EXPECT_TRUE(session.readTail(100000).contains(QStringLiteral("before-42")));

    // A shell that exits offers the reconnect but never reconnects by itself; a session closed here does
    // neither.
    store.settings.autoReconnect = true;
    session.sendText(QStringLiteral("exit\r"));
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::closed; }));
    EXPECT_TRUE(session.canReconnect());
    // The setting is on now, yet nothing is scheduled: a shell that ended by itself is not a lost
    // connection.
    EXPECT_FALSE(session.reconnectPending());
    session.close();
    // close() withdraws the offer, so the Enter sent next must leave the session closed.
    EXPECT_FALSE(session.canReconnect());
    session.sendBytes("\r");
    EXPECT_EQ(session.status(), TermStatus::closed);
}

TEST_F(TerminalSessionTest, LostConnectionReconnectsByItselfOnTheSchedule) {
    store.settings.autoReconnect = true;
    const QString id = addHost(sshd->host());
    const int goodPort = sshd->host().port;
    TerminalSession session(id, pool, store);
    constexpr int unit = 40; // milliseconds standing for one second of the schedule
    // Shrinks the schedule by a factor of 25: the wait of 16 s becomes 640 ms.
    session.setRetryUnit(std::chrono::milliseconds(unit));
    // When each attempt starts, measured from the loss.
    QElapsedTimer clock;
    std::vector<qint64> attempts;
    // Collects the start of each retry. The first connection leaves no entry, as the session is
    // connecting from the beginning, which is why four entries are expected for four retries.
    QObject::connect(&session, &TerminalSession::changed, [&] {
        if (session.status() == TermStatus::connecting)
            attempts.push_back(clock.elapsed());
    });
    session.start();
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::connected; }));

    // The server cannot be reached for three attempts, then it can again.
    Host moved = *store.hostById(id);
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    moved.port = closed.serverPort();
    closed.close();
    // Saved before the connection is dropped, so that the first retry already finds the dead port.
    // The retries have to read the host from the store each time for this to work.
    await(store.upsertHost(moved));
    clock.start();
    sshd->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return attempts.size() == 3; }, 20s)) << screenText(session).toStdString();
    // Attempts count from 0, so 3 means that the fourth is now waiting. Its delay of 16 units
    // leaves 640 ms to put the port right.
    EXPECT_TRUE(waitUntil([&] { return session.reconnectAttempt() == 3; }));
    moved.port = goodPort;
    await(store.upsertHost(moved));
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::connected; }, 20s))
        << screenText(session).toStdString();
    ASSERT_EQ(attempts.size(), 4u);
    // Success clears the count, so a later loss would begin with the short wait again.
    EXPECT_FALSE(session.reconnectAttempt().has_value());

    // Waits of 2, 4, 8 and 16 units between the attempts (each attempt's own failure adds a little).
    qint64 previous = 0;
    for (int i = 0; i < 4; ++i) {
        const qint64 wait = attempts[std::size_t(i)] - previous;
        // For the first attempt the wait must lie between 2 * 40 - 5 = 75 ms and 2080 ms. The 5 ms
        // allow for timer rounding, the 2000 ms for a busy machine and for the time the previous
        // attempt took to fail.
        EXPECT_GE(wait, reconnectDelaySeconds(i) * unit - 5) << "attempt " << i;
        EXPECT_LT(wait, reconnectDelaySeconds(i) * unit + 2000) << "attempt " << i;
        previous = attempts[std::size_t(i)];
    }
    // The notice speaks in seconds of the schedule, so it says 16 s although the shortened wait is
    // 640 ms. It may have scrolled off by now, hence the look at the scrollback.
    EXPECT_TRUE(screenText(session).contains(QStringLiteral("Reconnecting in 16 s")) ||
                allText(session).contains(QStringLiteral("Reconnecting in 16 s")));
    session.sendText(QStringLiteral("echo back-$((5*5))\r"));
    EXPECT_TRUE(waitUntil([&] { return session.readTail(4000).contains(QStringLiteral("back-25")); }));
}

// A lost network may come back, but a wrong password or a changed key will not mend by waiting,
// and repeating the sign-in would only add failures. In both cases the session tries once, ends in
// error and leaves further attempts to the user.
TEST_F(TerminalSessionTest, RetriesStopAtARefusedSignInOrAChangedHostKey) {
    store.settings.autoReconnect = true;
    struct Case {
        const char* name;
        std::function<void(const QString& id)> breakIt; // also drops the connection
        QString failure;
    };
    const Case cases[] = {
        {"refused password",
         [&](const QString& id) {
             Host host = *store.hostById(id);
             host.password = QStringLiteral("changed elsewhere");
             await(store.upsertHost(host));
             sshd->dropConnections();
         },
         QStringLiteral("All configured authentication methods failed")},
        {"changed host key", [&](const QString&) { sshd->changeHostKeys(); },
         QStringLiteral("Host key changed!")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pool for each case, so a connection made for the earlier one cannot be reused.
        SshPool fresh{store};
        const QString id = addHost(sshd->host());
        TerminalSession session(id, fresh, store);
        session.setRetryUnit(10ms);
        int attempts = 0;
        QObject::connect(&session, &TerminalSession::changed, [&] {
            if (session.status() == TermStatus::connecting)
                ++attempts;
        });
        session.start();
        ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::connected; }));
        // Reset once connected, so that what is counted from here on are reconnects.
        attempts = 0;
        c.breakIt(id);
        ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::error; }, 20s))
            << screenText(session).toStdString();
        QTest::qWait(500); // fifty units: a schedule would have tried again by now
        // Exactly one: the loss does start a retry, and its failure ends the series.
        EXPECT_EQ(attempts, 1);
        EXPECT_EQ(session.status(), TermStatus::error);
        EXPECT_FALSE(session.reconnectPending());
        EXPECT_FALSE(session.reconnectAttempt().has_value());
        const QString screen = screenText(session);
        EXPECT_TRUE(screen.contains(c.failure)) << screen.toStdString();
        // The offer has to be the last thing on the screen, below the reason for the failure.
        EXPECT_TRUE(screen.trimmed().endsWith(QStringLiteral("Press Enter to reconnect")))
            << screen.toStdString();
    }
}

TEST_F(TerminalSessionTest, SessionLogHoldsThePlainOutput) {
    Host host = sshd->host();
    // A name that would lead out of the folder if used as it is. The slashes become underscores
    // while the dots stay, giving "web_.._01_", and the file still lies directly in the logs
    // folder.
    host.name = QStringLiteral("web/../01");
    host.sessionLog = true; // the setting stays off: the host asks for it alone
    const QString id = addHost(host);
    TerminalSession session(id, pool, store);
    session.start();
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::connected; }));
    // The octal bytes 342 202 254 are the UTF-8 form of the euro sign. With the colour codes
    // around "red", the line tests both decoding and the removal of escape sequences.
    session.sendText(QStringLiteral("printf '\\033[31mred\\033[0m \\342\\202\\254 done\\n'; exit\r"));
    ASSERT_TRUE(waitUntil([&] { return session.status() == TermStatus::closed; }));

    const QString path = session.logPath();
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(QFileInfo(path).absolutePath(), QDir(dir.path()).filePath(QStringLiteral("logs")));
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("web_.._01_"))) << path.toStdString();
    // Qt writes permissions as hexadecimal digits, so this mask covers the group and everyone
    // else.
    EXPECT_EQ(QFile(path).permissions() & 0x0077, 0) << "owner-only";
    // The writer thread catches up with what the terminal showed.
    QString logged;
    // The log is written by another thread and may lag behind the closed session. Once it has
    // caught up it must equal the tail, since both hold the same decoded text without escapes;
    // this works because the output is short enough not to be trimmed from the tail.
    EXPECT_TRUE(waitUntil([&] {
        QFile file(path);
        logged = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        return logged == session.readTail(100000);
    })) << logged.toStdString();
    EXPECT_TRUE(logged.contains(QString::fromUtf8("red \xE2\x82\xAC done"))) << logged.toStdString();
    EXPECT_FALSE(logged.contains(QChar(0x1B)));
    EXPECT_FALSE(logged.contains(QStringLiteral("Connecting to"))) << "local lines are not the host's output";

    // Without the setting or the host's switch there is no log.
    Host quiet = sshd->host();
    const QString quietId = addHost(quiet);
    TerminalSession other(quietId, pool, store);
    other.start();
    ASSERT_TRUE(waitUntil([&] { return other.status() == TermStatus::connected; }));
    EXPECT_TRUE(other.logPath().isEmpty());
}

// The first tab gets three panes, at indexes 0 to 2 of the list, and the second tab one, at index
// 3. That last pane is the control: broadcast text must not turn up there.
TEST_F(TerminalSessionTest, BroadcastTypingReachesEveryPaneOfTheTabAndNoOther) {
    const QString id = addHost(sshd->host());
    Workspace workspace(store,
                        [this](const QString& hostId) { return new TerminalSession(hostId, pool, store); });
    workspace.openTerminal(id);
    workspace.split(false);
    workspace.split(true);
    workspace.openTerminal(id); // another tab
    const std::vector<TerminalSession*> all = workspace.allTerminals();
    ASSERT_EQ(all.size(), 4u);
    ASSERT_TRUE(waitUntil(
        [&] {
            return std::all_of(all.begin(), all.end(),
                               [](TerminalSession* s) { return s->status() == TermStatus::connected; });
        },
        20s));
    WorkspaceTab& first = *workspace.tabs()[0];
    EXPECT_EQ(workspace.tabOf(*all[1]), &first);

    workspace.setBroadcast(first, true);
    // Typed into the middle pane, so it has to reach the panes on both sides as well as its own.
    workspace.sendTyped(*all[1], "echo every-$((3*3))\r");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(waitUntil([&] {
            return all[std::size_t(i)]->readTail(4000).contains(QStringLiteral("every-9"));
        })) << "pane "
            << i;
    workspace.setBroadcast(first, false);
    workspace.sendTyped(*all[0], "echo alone-$((2*2))\r");
    ASSERT_TRUE(waitUntil([&] { return all[0]->readTail(4000).contains(QStringLiteral("alone-4")); }));
    // That something does not arrive cannot be waited for, so the other panes get 300 ms in which
    // a stray copy would show.
    QTest::qWait(300);
    for (int i = 1; i < 4; ++i)
        EXPECT_FALSE(all[std::size_t(i)]->readTail(4000).contains(QStringLiteral("alone-4"))) << "pane " << i;
    EXPECT_FALSE(all[3]->readTail(4000).contains(QStringLiteral("every-9"))) << "the other tab";

    // Input that depends on the modes is encoded for each pane's own: one pane's shell switched to
    // application cursor keys, the others did not.
    workspace.sendTyped(*all[1], "printf '\\033[?1h'; echo switched\r");
    // Broadcast is off at this point, so the switch affects this pane alone. The wait is for the
    // terminal to have parsed the sequence, since the encoding below depends on the mode it
    // recorded.
    ASSERT_TRUE(waitUntil([&] { return all[1]->terminal().modes().cursorKeysApplication; }));
    workspace.setBroadcast(first, true);
    // Passes a function instead of bytes. It is called with the modes of each receiving pane, so
    // the pane typed into does not decide the encoding for the others.
    workspace.sendTyped(*all[0], [](const TerminalModes& modes) -> QByteArray {
        return modes.cursorKeysApplication ? "echo app-$((6*7))\r" : "echo normal-$((6*7))\r";
    });
    for (int i = 0; i < 3; ++i) {
        const char* expected = i == 1 ? "app-42" : "normal-42";
        EXPECT_TRUE(waitUntil([&] {
            return all[std::size_t(i)]->readTail(4000).contains(QLatin1String(expected));
        })) << "pane "
            << i;
    }
}

TEST(SessionLogFile, RotatesAtTheLimitAndKeepsTheNewestFiles) {
    QTemporaryDir dir;
    const QDateTime start(QDate(2026, 12, 17), QTime(3, 4, 5));
    // Files of 100 bytes with two rotated ones beside the current: at most 300 bytes remain.
    auto log = SessionLog::open(dir.path(), QStringLiteral("db"), start, {.maxBytes = 100, .keepRotated = 2});
    EXPECT_TRUE(log->path().endsWith(QStringLiteral("/logs/db_2026-12-17_03-04-05.log")));
    // A second log of the same host in the same second gets a file of its own.
    auto twin = SessionLog::open(dir.path(), QStringLiteral("db"), start);
    EXPECT_TRUE(twin->path().endsWith(QStringLiteral("/logs/db_2026-12-17_03-04-05-2.log")));

    // 400 bytes of text in chunks that cross the limit, with two-byte characters that must not be cut and an
    // escape sequence cut between chunks.
    QString expected;
    for (int i = 0; i < 40; ++i) {
        // Two digits, a space and three letters of two bytes make 9 bytes, or 360 for the 40
        // rounds. That does not fit into three files of 100, and as 100 is no multiple of 9 the
        // limit falls inside a chunk.
        const QString chunk = QStringLiteral("%1 \u00e9\u00e9\u00e9").arg(i, 2, 10, QChar(u'0'));
        expected += chunk;
        // Ends in the middle of a colour sequence, which the next append completes. Neither half
        // belongs to the expected text, so the log has to remember the open sequence between
        // calls.
        ASSERT_TRUE(log->append(chunk + QStringLiteral("\x1B[3")));
        ASSERT_TRUE(log->append(QStringLiteral("1m")));
    }
    // Writing happens apart from append(), so the files can be compared only after this.
    log->sync();
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray current = read(log->path());
    const QByteArray first = read(SessionLog::rotatedPath(log->path(), 1));
    const QByteArray second = read(SessionLog::rotatedPath(log->path(), 2));
    EXPECT_FALSE(QFile::exists(SessionLog::rotatedPath(log->path(), 3)));
    for (const QByteArray& part : {current, first, second}) {
        EXPECT_LE(part.size(), 100);
        // A character cut in two would decode to the replacement character, and encoding that
        // again gives other bytes than the file holds.
        EXPECT_TRUE(QString::fromUtf8(part).toUtf8() == part) << "a character was cut";
    }
    // The oldest files are gone, the rest is the end of the text, in order.
    const QByteArray kept = second + first + current;
    EXPECT_TRUE(expected.toUtf8().endsWith(kept));
    EXPECT_GE(kept.size(), 200);
    EXPECT_EQ(QFileInfo(SessionLog::folder(dir.path())).permissions() & 0x0077, 0);
}

TEST(TerminalSessionOutput, StdoutAndStderrAreDecodedApart) {
    QTemporaryDir dir;
    FileKeychain keychain(dir.path());
    AppStore store(keychain, dir.path());
    SshPool pool(store);
    // The session is never started and its host does not exist; the output is handed in directly,
    // which fixes where the chunks are cut.
    TerminalSession session(QStringLiteral("no-host"), pool, store);
    // A euro sign split across two stdout chunks with an accented letter on stderr in between.
    session.receiveOutput(QByteArray("a\xE2\x82"), false);
    // Arrives while the first two bytes of the euro sign are still held back. With one decoder for
    // both streams these bytes would break the sign; with two, the letter appears first and the
    // sign follows when its last byte comes.
    session.receiveOutput(QByteArray("\xC3\xA9"), true);
    // The literal is split because a hexadecimal escape takes in all hex digits that follow, and
    // the "b" would be read as part of it.
    session.receiveOutput(QByteArray("\xAC"
                                     "b"),
                          false);
    EXPECT_EQ(session.rowText(0), QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC"
                                                    "b"));
    EXPECT_EQ(session.readTail(100), QString::fromUtf8("a\xC3\xA9\xE2\x82\xAC"
                                                       "b"));
}

TEST(SessionLogFile, StopsWithTheRealReasonAndBeforeTheDiskIsFull) {
    QTemporaryDir dir;
    const QDateTime start(QDate(2026, 12, 17), QTime(3, 4, 5));
    // A disk that is full: the system's own device for it.
    SessionLog::Limits full;
    // Replaces the way the log creates its file. Without buffering in QFile, the system's refusal
    // shows at the write itself and not at some later flush.
    full.makeFile = [](const QString&) {
        auto file = std::make_unique<QFile>(QStringLiteral("/dev/full"));
        file->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        return file;
    };
    auto log = SessionLog::open(dir.path(), QStringLiteral("db"), start, full);
    // Still accepted, because the text is just handed over and the write has not failed yet. The
    // failure is known after sync(), and from then on append() says no.
    EXPECT_TRUE(log->append(QString(64 * 1024, QLatin1Char('x'))));
    log->sync();
    EXPECT_FALSE(log->append(QStringLiteral("more")));
    EXPECT_EQ(log->error(), QStringLiteral("No space left on device"));

    // A disk with less free space than the log leaves: nothing is written, and the log says why.
    SessionLog::Limits roomy;
    // More free space than a disk can have, so the check for it fails on whatever machine the test
    // runs.
    roomy.minFreeBytes = std::numeric_limits<qint64>::max();
    auto careful = SessionLog::open(dir.path(), QStringLiteral("web"), start, roomy);
    EXPECT_TRUE(careful->append(QStringLiteral("hello")));
    careful->sync();
    EXPECT_FALSE(careful->append(QStringLiteral("more")));
    EXPECT_TRUE(careful->error().contains(QStringLiteral("nearly full"))) << careful->error().toStdString();
    EXPECT_EQ(QFileInfo(careful->path()).size(), 0);
}

TEST(SessionLogFile, TheFolderIsBoundedOldestFirst) {
    QTemporaryDir dir;
    const QString logs = SessionLog::folder(dir.path());
    QDir().mkpath(logs);
    // Logs of earlier sessions, oldest first, and the crash log, which is never touched.
    const QStringList earlier = {QStringLiteral("a_2026-01-01_00-00-00.log"),
                                 QStringLiteral("b_2026-01-02_00-00-00.2.log"),
                                 QStringLiteral("c_2026-01-03_00-00-00-2.log")};
    // The files are dated a day apart in the order of the list, so that their age does not depend
    // on how fast the test creates them.
    QDateTime when(QDate(2026, 1, 1), QTime(0, 0));
    for (const QString& name : earlier) {
        QFile file(QDir(logs).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(1000, 'o'));
        // The data must be written out before the date is set, since a later write would give the
        // file the current time again.
        file.flush();
        file.setFileTime(when, QFileDevice::FileModificationTime);
        when = when.addDays(1);
    }
    QFile crash(QDir(logs).filePath(QStringLiteral("crash.log")));
    ASSERT_TRUE(crash.open(QIODevice::WriteOnly));
    // Larger than the whole bound of 2200 by itself. If it counted towards the bound, the other
    // logs would all have to go.
    crash.write(QByteArray(5000, 'c'));
    crash.close();

    SessionLog::Limits limits;
    limits.maxFolderBytes = 2200;
    limits.maxBytes = 400;
    limits.keepRotated = 1;
    auto log = SessionLog::open(dir.path(), QStringLiteral("d"), QDateTime::currentDateTime(), limits);
    log->sync();
    // 3000 bytes of older logs: the oldest goes, and 2000 are left.
    EXPECT_FALSE(QFile::exists(QDir(logs).filePath(earlier[0])));
    // 3000 bytes are over the bound of 2200; without the first file 2000 are left, so the deleting
    // has to stop there.
    EXPECT_TRUE(QFile::exists(QDir(logs).filePath(earlier[1])));
    EXPECT_TRUE(QFile::exists(QDir(logs).filePath(earlier[2])));
    // A rotation past the bound takes the next oldest.
    ASSERT_TRUE(log->append(QString(600, QLatin1Char('n'))));
    // 600 bytes do not fit into one file of 400, so the log rotates. Together with the 2000 older
    // bytes the folder would pass 2200 again; removing the next file of 1000 brings it back below,
    // and the youngest of the earlier logs stays.
    log->sync();
    EXPECT_FALSE(QFile::exists(QDir(logs).filePath(earlier[1])));
    EXPECT_TRUE(QFile::exists(QDir(logs).filePath(earlier[2])));
    EXPECT_TRUE(QFile::exists(QDir(logs).filePath(QStringLiteral("crash.log"))));
}
