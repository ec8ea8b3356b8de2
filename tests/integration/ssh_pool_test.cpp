/*
 * Runs the SSH connection pool against a real sshd and checks sign-in, host key pinning, command
 * execution, time-outs and the loss of connections. Most tests save a host in the store, ask the
 * pool for a connection or a command by the host's id, and compare the result with the exact error
 * text, the saved host or the server's log. Connections are shared per host inside one pool, so a
 * test that needs a new sign-in to the same host builds a second pool on the same store. The log
 * grows through a test, so checks on it read only what was added after a remembered position. The
 * unit tests at the end need no server.
 */
#include "error.h"
#include "ssh/fingerprint.h"
#include "ssh/host_key_mismatch.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "ssh/utf8_decoder.h"
#include "ssh_test_support.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <thread>

using namespace brisklane;
using namespace brisklane::test;
using namespace std::chrono_literals;

namespace {

// Gives the message of the Error the command ends with, or an empty string if it succeeds.
// Exceptions of other types pass through and fail the test.
QString errorOf(QCoro::Task<ExecResult>&& task) {
    try {
        await(std::move(task));
    } catch (const Error& error) {
        return error.message();
    }
    return {};
}

// Port 0 lets the system pick a free port. Nothing listens there after the return, so a connection
// to it is refused.
int closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort(); // closed again when `server` goes
}

} // namespace

class SshPoolTest : public SshTest {
protected:
    // Uses the store of the base fixture, so what the pool pins can be read back through `store`.
    SshPool pool{store};
};

TEST_F(SshPoolTest, AuthenticatesWithEachMethodAndRefusesWrongCredentials) {
    struct Case {
        const char* name;
        AuthType authType;
        const char* password; // nullptr: the right one
        const char* key;      // client key of the fixture, or nullptr
        const char* passphrase;
        bool accepted;
        bool noPasswordSaved = false;
    };
    // The table keeps raw pointers into this array, so it must outlive `cases`.
    const QByteArray phrase = SshdFixture::keyPassphrase;
    const Case cases[] = {
        {"password right", AuthType::password, nullptr, nullptr, nullptr, true},
        {"password wrong", AuthType::password, "not-the-password", nullptr, nullptr, false},
        {"keyboard-interactive right", AuthType::keyboardInteractive, nullptr, nullptr, nullptr, true},
        {"keyboard-interactive wrong", AuthType::keyboardInteractive, "not-the-password", nullptr, nullptr,
         false},
        {"ed25519 OpenSSH key", AuthType::publicKey, nullptr, "ed25519", nullptr, true},
        {"ed25519 key with passphrase", AuthType::publicKey, nullptr, "ed25519-pass", phrase.constData(),
         true},
        {"RSA PEM key with passphrase", AuthType::publicKey, nullptr, "rsa-pem-pass", phrase.constData(),
         true},
        {"wrong passphrase", AuthType::publicKey, nullptr, "ed25519-pass", "wrong phrase", false},
        {"password, none saved", AuthType::password, nullptr, nullptr, nullptr, false, true},
        {"keyboard-interactive, none saved", AuthType::keyboardInteractive, nullptr, nullptr, nullptr, false,
         true},
    };
    // Each case saves its own host, so no case finds a connection or a pinned key left by another,
    // although all of them use the same server.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host = sshd->host(c.authType);
        if (c.password)
            host.password = QString::fromLatin1(c.password);
        if (c.key)
            host.privateKey = sshd->clientKey(QString::fromLatin1(c.key));
        if (c.passphrase)
            host.privateKeyPassphrase = QString::fromLatin1(c.passphrase);
        if (c.noPasswordSaved)
            host.password.reset();
        const QString id = addHost(host);
        // Marks where this case's log starts; without it, the failed passwords of earlier cases
        // would be found by the checks below.
        const qsizetype logBefore = sshd->log().size();

        if (c.accepted) {
            const ExecResult result = await(pool.exec(id, QStringLiteral("whoami")));
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.stdout, QStringLiteral("brisklanetest\n"));
            EXPECT_TRUE(pool.isConnected(id));
        } else {
            const QString error = connectError(pool, id);
            // Order matters: the cases without a password come first, then those with a
            // passphrase. A wrong passphrase fails while the key is read, so it has a different
            // error from credentials the server turned down.
            if (c.noPasswordSaved) {
                EXPECT_EQ(error, QStringLiteral("No password is saved for brisklanetest@127.0.0.1"));
                // No empty password went to the server.
                ASSERT_TRUE(waitUntil([&] {
                    const QString log = sshd->log().mid(logBefore);
                    // The log is written by another process and can lag behind the client. Only
                    // after the end of the connection is logged does the absence of an attempt
                    // mean anything.
                    return log.contains(QStringLiteral("Connection closed")) ||
                           log.contains(QStringLiteral("Disconnected from"));
                })) << sshd->log().mid(logBefore).toStdString();
                const QString log = sshd->log().mid(logBefore);
                EXPECT_FALSE(log.contains(QStringLiteral("method password"))) << log.toStdString();
                EXPECT_FALSE(log.contains(QStringLiteral("Failed keyboard-interactive")))
                    << log.toStdString();
                EXPECT_FALSE(log.contains(QStringLiteral("Failed password"))) << log.toStdString();
            } else if (c.passphrase) {
                EXPECT_EQ(error,
                          QStringLiteral("Could not read the private key: the passphrase is wrong or the "
                                         "key format is not supported"));
            } else {
                EXPECT_EQ(error, QStringLiteral("All configured authentication methods failed for "
                                                "brisklanetest@127.0.0.1"));
            }
            // No secret in the message.
            EXPECT_FALSE(error.contains(QLatin1String(SshdFixture::password)));
            EXPECT_FALSE(error.contains(QStringLiteral("not-the-password")));
            EXPECT_FALSE(error.contains(QLatin1String(SshdFixture::keyPassphrase)));
            EXPECT_FALSE(error.contains(QStringLiteral("wrong phrase")));
            EXPECT_FALSE(pool.isConnected(id));
            // A failed attempt pins nothing.
            EXPECT_FALSE(store.hostById(id)->hostKeyFingerprint.has_value());
        }
    }
}

TEST_F(SshPoolTest, FirstConnectionPinsTheHostKeyAndSavesTheHost) {
    Host host = sshd->host();
    // A time just after the epoch, so the pin's new time stamp is sure to be later. The value to
    // compare with is read back from the store after saving.
    host.updatedAt = Timestamp::fromMicrosSinceEpoch(1000);
    const QString id = addHost(host);
    const Timestamp before = store.hostById(id)->updatedAt;
    // Created after addHost, so the one signal counted below is the save of the pin.
    QSignalSpy saved(&store, &AppStore::changed);

    await(pool.client(id));

    const Host* pinned = store.hostById(id);
    ASSERT_TRUE(pinned->hostKeyFingerprint.has_value());
    // The stored form is the algorithm name, a colon, and then bytes in hex with colons between
    // them.
    EXPECT_TRUE(pinned->hostKeyFingerprint->startsWith(QStringLiteral("ssh-ed25519:53:48:41:32:35:36:3a:")))
        << pinned->hostKeyFingerprint->toStdString();
    EXPECT_GT(pinned->updatedAt, before);
    EXPECT_EQ(saved.count(), 1);

    // The pin is in the vault, as the next start of the program reads it.
    AppStore reopened(keychain, dir.path());
    await(reopened.init());
    EXPECT_EQ(reopened.hostById(id)->hostKeyFingerprint, pinned->hostKeyFingerprint);
}

TEST_F(SshPoolTest, ChangedHostKeyIsRefusedBeforeAuthenticationUntilThePinIsCleared) {
    const QString id = addHost(sshd->host());
    await(pool.client(id));
    const QString oldPin = *store.hostById(id)->hostKeyFingerprint;
    // Without this check, the later one that no auth request was logged would also pass if the
    // server did not log such requests at all.
    EXPECT_TRUE(sshd->log().contains(QStringLiteral("userauth-request"))); // the log does show auth requests

    sshd->changeHostKeys();
    const qsizetype logBefore = sshd->log().size();
    // `pool` still holds a connection made with the old key and would hand it out again. A new
    // pool has to do the handshake and so meets the new key.
    SshPool fresh(store);
    try {
        await(fresh.client(id));
        FAIL() << "a changed host key was accepted";
    } catch (const HostKeyMismatch& mismatch) {
        EXPECT_EQ(mismatch.expected, oldPin);
        EXPECT_NE(mismatch.got, oldPin);
        EXPECT_TRUE(mismatch.got.startsWith(QStringLiteral("ssh-ed25519:")));
        // The message gives both keys as `ssh-keygen -lf` prints them, so they can be compared by eye.
        const QString keygen = QString::fromLatin1(
            SshdFixture::run(QStringLiteral("ssh-keygen"),
                             {QStringLiteral("-lf"), sshd->hostKeyPub(QStringLiteral("ed25519"))})
                .split(' ')
                .value(1));
        ASSERT_TRUE(keygen.startsWith(QStringLiteral("SHA256:"))) << keygen.toStdString();
        EXPECT_EQ(fingerprintDisplay(mismatch.got), keygen + QStringLiteral(" (ssh-ed25519)"));
        EXPECT_EQ(mismatch.message(),
                  QStringLiteral("Host key changed! expected ") + fingerprintDisplay(oldPin) +
                      QStringLiteral(", got ") + keygen +
                      QStringLiteral(" (ssh-ed25519). Possible MITM. Clear the pinned key in host settings "
                                     "if the server was reinstalled."));
        EXPECT_TRUE(fingerprintDisplay(oldPin).startsWith(QStringLiteral("SHA256:")));
        EXPECT_FALSE(mismatch.message().contains(QStringLiteral("53:48:41"))) << "no hex of the text";
    }
    // The refusal must leave the old pin in place; if it were replaced, a second attempt would
    // accept the new key.
    EXPECT_EQ(*store.hostById(id)->hostKeyFingerprint, oldPin);
    EXPECT_FALSE(fresh.isConnected(id));
    // Waits until the server has logged the end of the connection, so an auth request logged late
    // cannot slip past the next check.
    ASSERT_TRUE(waitUntil([&] {
        return sshd->log().mid(logBefore).contains(QStringLiteral("Connection closed")) ||
               sshd->log().mid(logBefore).contains(QStringLiteral("Disconnected from"));
    }));
    EXPECT_FALSE(sshd->log().mid(logBefore).contains(QStringLiteral("userauth-request")))
        << sshd->log().mid(logBefore).toStdString();

    // The user clears the pin: the next connection pins the new key.
    Host cleared = *store.hostById(id);
    // Works on a copy and saves it, so the pool sees the cleared pin through the store. The same
    // pool that refused the key then accepts it, so the refusal is not remembered.
    cleared.hostKeyFingerprint.reset();
    await(store.upsertHost(cleared));
    await(fresh.client(id));
    ASSERT_TRUE(store.hostById(id)->hostKeyFingerprint.has_value());
    EXPECT_NE(*store.hostById(id)->hostKeyFingerprint, oldPin);
}

TEST_F(SshPoolTest, FingerprintTextDecodesToWhatSshKeygenPrints) {
    struct Case {
        const char* keyType;
        const char* algorithm;
    };
    // The algorithm is the one negotiated for the handshake and not always the name of the key
    // type: the "rsa" key is stored under "rsa-sha2-512".
    for (const Case c : {Case{"ed25519", "ssh-ed25519"}, Case{"ecdsa", "ecdsa-sha2-nistp256"},
                         Case{"rsa", "rsa-sha2-512"}}) {
        SCOPED_TRACE(c.keyType);
        // A server with a single host key, so the negotiation cannot settle on another type.
        SshdFixture server({QString::fromLatin1(c.keyType)});
        Host host = server.host();
        const QString id = addHost(host);
        await(pool.client(id));
        const QString text = *store.hostById(id)->hostKeyFingerprint;

        const QString prefix = QString::fromLatin1(c.algorithm) + QLatin1Char(':');
        ASSERT_TRUE(text.startsWith(prefix)) << text.toStdString();
        // Takes off the algorithm and its colon, then the colons between the pairs. The bytes left
        // are the text ssh-keygen prints, not the raw digest.
        const QByteArray decoded = QByteArray::fromHex(text.mid(prefix.size()).toLatin1().replace(':', ""));
        // "256 SHA256:base64 comment (ED25519)"
        const QByteArray keygen =
            SshdFixture::run(QStringLiteral("ssh-keygen"),
                             {QStringLiteral("-lf"), server.hostKeyPub(QString::fromLatin1(c.keyType))})
                .split(' ')
                .value(1);
        EXPECT_EQ(decoded, keygen);
        // The same comparison the other way round: it also fixes the form, lower-case hex with a
        // colon between bytes, which decoding alone would let vary.
        EXPECT_EQ(text.mid(prefix.size()), QString::fromLatin1(keygen.toHex(':')));
    }
}

TEST_F(SshPoolTest, ConcurrentCallersShareOneConnection) {
    const QString id = addHost(sshd->host());
    const qsizetype logBefore = sshd->log().size(); // past the fixture's readiness probe
    // Both calls start before either is awaited, so the second arrives while the first is still
    // connecting. It must join that attempt instead of starting its own.
    auto first = pool.client(id);
    auto second = pool.client(id);
    auto a = await(std::move(first));
    auto b = await(std::move(second));
    EXPECT_EQ(a, b);
    // Every connection the pool makes authenticates: one authentication means one connection.
    EXPECT_EQ(sshd->log().mid(logBefore).count(QStringLiteral("method password")), 1);
    EXPECT_EQ(sshd->log().mid(logBefore).count(QStringLiteral("Accepted password")), 1);
}

TEST_F(SshPoolTest, ExecGivesOutputStreamsAndExitCodes) {
    struct Case {
        const char* name;
        const char* command;
        int exitCode;
        QString out;
        QString err;
    };
    const Case cases[] = {
        {"stdout", "echo hello", 0, QStringLiteral("hello\n"), {}},
        {"stderr and status", "echo oops >&2; exit 3", 3, {}, QStringLiteral("oops\n")},
        {"both streams", "printf out; printf err >&2", 0, QStringLiteral("out"), QStringLiteral("err")},
        {"UTF-8", "printf 'caf\\303\\251 \\342\\202\\254'", 0, QStringLiteral(u"café €"), {}},
        {"malformed UTF-8", "printf 'a\\377b'", 0, QStringLiteral(u"a\uFFFDb"), {}},
        {"killed by a signal has no exit status", "kill -KILL $$", -1, {}, {}},
        {"quoted argument", "printf %s it\\'s", 0, QStringLiteral("it's"), {}},
    };
    const QString id = addHost(sshd->host());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExecResult result = await(pool.exec(id, QString::fromLatin1(c.command)));
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.stdout, c.out);
        EXPECT_EQ(result.stderr, c.err);
    }
    // Checks the quoting with a real shell: the apostrophe must not end the argument, and $HOME
    // must arrive as written, not expanded.
    EXPECT_EQ(
        await(pool.exec(id, QStringLiteral("printf %s ") + SshPool::shQuote(QStringLiteral("it's $HOME"))))
            .stdout,
        QStringLiteral("it's $HOME"));
}

TEST_F(SshPoolTest, ExecTimeOutKillsTheCommandAndNotesIt) {
    const QString id = addHost(sshd->host());
    // Connects beforehand, so that the clock measures the command and its time-out without the
    // handshake.
    await(pool.client(id));
    QElapsedTimer clock;
    clock.start();
    const ExecResult result =
        await(pool.exec(id, QStringLiteral("echo started; echo warming >&2; exec sleep 30"), 2s));
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(result.exitCode, 124);
    EXPECT_EQ(result.stdout, QStringLiteral("started\n"));
    // Output from before the time-out is kept. The note follows the command's own line end and a
    // further one, hence the empty line between them.
    EXPECT_EQ(result.stderr, QStringLiteral("warming\n\n[timed out after 2s]"));
    // The command was killed, not left running.
    EXPECT_TRUE(waitUntil([&] {
        // pgrep exits with 1 when it finds nothing, which `|| true` evens out; only the empty
        // output counts. It is asked repeatedly because the process may take a moment to go.
        return await(pool.exec(id, QStringLiteral("pgrep -u brisklanetest -x sleep || true")))
            .stdout.isEmpty();
    }));
}

TEST_F(SshPoolTest, ConnectionDroppedByTheServerIsNoLongerConnected) {
    const QString id = addHost(sshd->host());
    auto connection = await(pool.client(id));
    ASSERT_TRUE(pool.isConnected(id));
    // The spy must exist before the drop, or a quick `closed` signal would be missed.
    QSignalSpy closed(connection.get(), &SshConnection::closed);
    ASSERT_FALSE(sshd->connectionPids().isEmpty());
    sshd->dropConnections();
    ASSERT_TRUE(waitUntil([&] { return !closed.isEmpty(); }));
    EXPECT_FALSE(pool.isConnected(id));
    // The next call connects again.
    EXPECT_EQ(await(pool.exec(id, QStringLiteral("echo again"))).stdout, QStringLiteral("again\n"));
    // `connection` still holds the old object, so its address cannot have been reused and unequal
    // pointers do mean a new connection.
    EXPECT_NE(await(pool.client(id)), connection);
}

TEST_F(SshPoolTest, ClosedConnectionAnswersLaterCallsWithAnError) {
    const QString id = addHost(sshd->host());
    auto connection = await(pool.client(id));
    connection->close();
    // close() need not have finished when it returns, so the test waits for the closed state
    // before it makes the calls that must fail.
    ASSERT_TRUE(waitUntil([&] { return connection->isClosed(); }));
    // Its I/O thread has ended: calls fail at once instead of waiting on a job nothing will run.
    EXPECT_THROW(await(connection->runOnIoThread<int>([](ssh_session) { return 1; })), Error);
    EXPECT_THROW(await(connection->openExec(QStringLiteral("true"))), Error);
}

TEST_F(SshPoolTest, FailedAttemptsGiveReadableErrorsAndLeaveNothingBehind) {
    // Short time-outs keep the silent server from holding up the test; the one second shows up in
    // the expected handshake error.
    SshPool quick(store, SshTimeouts{1000ms, 1000ms});
    QTcpServer silent; // accepts TCP, never speaks SSH
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));

    Host unreachable = sshd->host();
    unreachable.port = closedPort();
    Host mute = sshd->host();
    mute.port = silent.serverPort();
    const QString unreachableId = addHost(unreachable);
    const QString muteId = addHost(mute);

    struct Case {
        const char* name;
        QString hostId;
        QString error;
    };
    const Case cases[] = {
        {"unknown host", QStringLiteral("no-such-id"), QStringLiteral("Unknown host no-such-id")},
        {"nothing listens", unreachableId,
         QStringLiteral("Could not connect to 127.0.0.1:%1: Connection refused").arg(unreachable.port)},
        {"server never speaks", muteId,
         QStringLiteral("127.0.0.1 did not finish the SSH handshake in 1 seconds")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The time limit holds for each attempt. An unfinished attempt left in the pool could make
        // the second one hang or give a different error.
        for (int attempt = 0; attempt < 2;
             ++attempt) { // a failed attempt leaves nothing: the next one is fresh
            QElapsedTimer clock;
            clock.start();
            EXPECT_EQ(connectError(quick, c.hostId), c.error);
            EXPECT_LT(clock.elapsed(), 2500);
            EXPECT_FALSE(quick.isConnected(c.hostId));
        }
        // exec must pass on the connection's error unchanged, so callers read the same reason
        // whichever way they came in.
        EXPECT_EQ(errorOf(quick.exec(c.hostId, QStringLiteral("true"))), c.error);
    }
}

// Work posted while a blocking call runs on the connection's thread must not wait for the next packet.
TEST_F(SshPoolTest, ConcurrentExecsRunSideBySide) {
    const QString id = addHost(sshd->host());
    // Opens the connection first, so that round 0 is not charged for the handshake.
    await(pool.exec(id, QStringLiteral("true")));
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer clock;
        clock.start();
        auto first = pool.exec(id, QStringLiteral("sleep 1; echo a"));
        auto second = pool.exec(id, QStringLiteral("sleep 1; echo b"));
        EXPECT_EQ(await(std::move(first)).stdout, QStringLiteral("a\n"));
        EXPECT_EQ(await(std::move(second)).stdout, QStringLiteral("b\n"));
        // One after the other, the two commands would need at least 2000 ms; side by side they
        // need little more than 1000 ms. The limit of 1800 ms tells the two apart.
        EXPECT_LT(clock.elapsed(), 1800) << "round " << round << ": the second command waited for the first";
    }
}

// A server that stops answering (here: its connection processes stopped, as a dead network or a frozen host
// would look) is found lost after a few unanswered keep-alive intervals, while a quiet live one is not.
TEST_F(SshPoolTest, AServerThatStopsAnsweringIsFoundLostWithinAFewKeepAliveIntervals) {
    Host host = sshd->host();
    host.keepAliveInterval = 1; // lost after 3 silent seconds
    const QString id = addHost(host);
    auto connection = await(pool.client(id));
    // The terminal and the long command below go through the same pool and host, so they share
    // `connection` and must both notice its loss.
    TerminalSession terminal(id, pool, store);
    terminal.start();
    ASSERT_TRUE(waitUntil([&] { return terminal.status() == TermStatus::connected; }));
    // Not a sleep: another test looks for leftover sleep processes of the test account.
    auto longCommand = pool.exec(id, QStringLiteral("exec cat"), 50s);

    // Quiet but alive: the keep-alives are answered, the connection stays.
    QTest::qWait(4500);
    ASSERT_TRUE(pool.isConnected(id));
    EXPECT_EQ(await(pool.exec(id, QStringLiteral("echo alive"))).stdout, QStringLiteral("alive\n"));

    QSignalSpy closed(connection.get(), &SshConnection::closed);
    // Stopped processes keep their sockets open, so the client sees no close and no reset. Silence
    // is the only sign it gets. The list is kept, because the same processes are woken at the end.
    const QList<qint64> stopped = sshd->connectionPids();
    ASSERT_FALSE(stopped.isEmpty());
    for (qint64 pid : stopped)
        ::kill(pid_t(pid), SIGSTOP);
    QElapsedTimer clock;
    clock.start();

    // A command started now cannot even open its channel: it ends within its own time-out all the same.
    const ExecResult timedOut = await(pool.exec(id, QStringLiteral("echo never"), 2s));
    EXPECT_LT(clock.elapsed(), 2900);
    EXPECT_EQ(timedOut.exitCode, 124);
    EXPECT_EQ(timedOut.stdout, QString());
    // The note follows the explanation directly here, as no output of the command came before it.
    EXPECT_EQ(
        timedOut.stderr,
        QStringLiteral("The server did not start the command within the time-out\n[timed out after 2s]"));

    ASSERT_TRUE(waitUntil([&] { return !closed.isEmpty(); }, 8s));
    const qint64 foundAfter = clock.elapsed();
    EXPECT_GE(foundAfter, 1500)
        << "three silent intervals, the first of which may have begun before the stop";
    // The upper limit leaves room beyond the three intervals for a slow machine, while the wait
    // above gives up after 8 seconds.
    EXPECT_LE(foundAfter, 6000);
    EXPECT_FALSE(pool.isConnected(id));
    // The number of seconds is left out of the comparison because it depends on timing. The full
    // text is kept for the checks below, which want the same reason word for word.
    const QString reason = connection->closeReason();
    EXPECT_TRUE(
        reason.startsWith(QStringLiteral("Connection to 127.0.0.1 lost: the server has not answered for ")))
        << reason.toStdString();

    // Everything on the connection learns it at once, with the reason.
    QElapsedTimer failing;
    failing.start();
    try {
        // Started long before the stop and allowed 50 seconds, so it can end here only through the
        // loss of the connection. That is an Error, unlike the time-out above.
        await(std::move(longCommand));
        ADD_FAILURE() << "a command whose connection was lost gave a result";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), reason);
    }
    try {
        await(connection->openExec(QStringLiteral("true")));
        ADD_FAILURE() << "a lost connection opened a channel";
    } catch (const Error& error) {
        EXPECT_EQ(error.message(), reason);
    }
    // Both failures together: neither may wait for a time-out of its own once the loss is known.
    EXPECT_LT(failing.elapsed(), 500);
    ASSERT_TRUE(waitUntil([&] { return terminal.status() == TermStatus::closed; }));

    // Wakes the processes again, since a stopped process does not act on an ordinary termination
    // signal until it is continued.
    for (qint64 pid : stopped)
        ::kill(pid_t(pid), SIGCONT);
}

TEST_F(SshPoolTest, ExecTimeOutsBeyondTheTimerRangeAreRefused) {
    const QString id = addHost(sshd->host());
    struct Case {
        const char* name;
        std::chrono::milliseconds timeout;
        const char* error;
    } cases[] = {
        {"4294968 seconds", 4294968s,
         "A command time-out of 4294968 seconds is out of range: it must lie between 0 and 2147483 seconds "
         "(about 24 days)"},
        {"one past the largest", SshPool::maxExecTimeout + 1ms,
         "A command time-out of 2147483 seconds is out of range: it must lie between 0 and 2147483 seconds "
         "(about 24 days)"},
        {"negative", -1s,
         "A command time-out of -1 seconds is out of range: it must lie between 0 and 2147483 seconds (about "
         "24 days)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOf(pool.exec(id, QStringLiteral("true"), c.timeout)), QString::fromLatin1(c.error));
    }
    EXPECT_FALSE(pool.isConnected(id)) << "refused before connecting";
    // The largest value is itself allowed. The command ends at once, so this shows that such a
    // timer can be set without firing early.
    const ExecResult longest = await(pool.exec(id, QStringLiteral("echo fits"), SshPool::maxExecTimeout));
    EXPECT_EQ(longest.exitCode, 0);
    EXPECT_EQ(longest.stdout, QStringLiteral("fits\n"));
}

TEST(SshPoolUnit, ShQuoteAndExecResultJson) {
    // Inside single quotes the shell has no escape, so an apostrophe closes the quotes, is added
    // with a backslash, and opens them again: it's becomes 'it', \' and 's'.
    EXPECT_EQ(SshPool::shQuote(QStringLiteral("it's")), QStringLiteral("'it'\\''s'"));
    // Empty text still needs a pair of quotes, or the argument would vanish from the command line.
    EXPECT_EQ(SshPool::shQuote(QString()), QStringLiteral("''"));
    EXPECT_EQ(SshPool::shQuote(QStringLiteral("a b;$x")), QStringLiteral("'a b;$x'"));
    const ExecResult result{2, QStringLiteral("o"), QStringLiteral("e")};
    EXPECT_EQ(toCompactJson(result.toJson()), QByteArray(R"({"exitCode":2,"stdout":"o","stderr":"e"})"));
}

TEST(SshPoolUnit, Utf8DecoderJoinsCharactersSplitAcrossChunks) {
    // Characters of 1, 2, 3 and 4 bytes, then a byte that is never valid, and at the end the first
    // two bytes of a 3-byte character that is never completed: 15 bytes in all.
    const QByteArray whole = QStringLiteral(u"a\u00e9\u20ac\U0001F600z").toUtf8() + "\xff" + "q" + "\xe2\x82";
    const QString expected = QString::fromUtf8(whole);
    // Tries every way to cut the bytes into three chunks, 136 pairs of positions. Equal positions
    // and those at the ends give empty chunks, which must change nothing.
    for (qsizetype split = 0; split <= whole.size(); ++split) {
        for (qsizetype second = split; second <= whole.size(); ++second) {
            Utf8Decoder decoder;
            QString text = decoder.decode(whole.left(split));
            text += decoder.decode(whole.mid(split, second - split));
            text += decoder.decode(whole.mid(second));
            // The cut-off character at the end is held back in the hope of more bytes. Only
            // finish() turns it into replacement text, so without this call the result would be
            // too short.
            text += decoder.finish();
            EXPECT_EQ(text, expected) << "split at " << split << " and " << second;
        }
    }
}

// A stream that keeps coming reaches the UI thread in batches: one wake-up for several reads of the socket,
// not one per read. The I/O thread is held for a moment first, so that the server's window of data waits in
// the socket; counted are the turns of the event loop in which data arrived.
TEST_F(SshPoolTest, ABulkStreamReachesTheUiThreadInBatchesOfSeveralReads) {
    const QString id = addHost(sshd->host(AuthType::password));
    std::shared_ptr<SshConnection> connection = await(pool.client(id));
    // 32 MiB, or 33554432 bytes: far more than a few reads can carry, so the average per turn
    // means something.
    constexpr qint64 bytes = qint64(32) << 20;
    std::unique_ptr<SshChannel> channel =
        await(connection->openExec(QStringLiteral("head -c %1 /dev/zero").arg(bytes)));
    connection->ioLoop().postJob(
        [](ssh_session) { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
    qint64 received = 0;
    int turns = 0;
    bool inTurn = false;
    // Connected before resume(), so that the first data cannot arrive unheard and the byte count
    // can be exact.
    QObject::connect(channel.get(), &SshChannel::dataReceived, [&](const QByteArray& data, bool) {
        received += data.size();
        // The first data signal in a turn counts it and sets the flag; later signals in that turn
        // find it set. The zero timer clears the flag once control is back in the event loop, so
        // data arriving after that counts as a new turn.
        if (!std::exchange(inTurn, true)) {
            ++turns;
            QTimer::singleShot(0, [&] { inTurn = false; });
        }
    });
    channel->resume();
    ASSERT_TRUE(waitUntil([&] { return channel->isFinished(); }, std::chrono::seconds(60)));
    EXPECT_EQ(received, bytes);
    EXPECT_EQ(channel->exitStatus(), 0);
    // libssh reads at most 64 KiB from the socket per poll: one wake-up per read would be at least 512 turns.
    std::printf("%lld bytes in %d turns of the UI thread: %lld KiB per turn\n", received, turns,
                received / std::max(1, turns) / 1024);
    // 33554432 / 163840 gives at most 204 turns, an average of about 160 KiB each. That is two and
    // a half reads of 64 KiB, so one wake-up per read cannot pass.
    EXPECT_LE(turns, int(bytes / (160 * 1024)));
}
