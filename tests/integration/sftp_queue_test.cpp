// Resumed transfers and the transfer queue against a real sshd.

#include "error.h"
#include "sftp/sftp_ops.h"
#include "sftp/transfer_queue.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"
#include "ssh_test_support.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

using namespace brisklane;
using namespace brisklane::test;
using namespace std::chrono_literals;

namespace {

// The generator is seeded and draws once per byte, so the same size and seed give the same bytes
// on each run, and a mismatch can be reproduced. The buffer may start uninitialized because the
// loop writes every byte; size 0 gives an empty array.
QByteArray randomBytes(qsizetype size, quint32 seed = 7) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

using Queue = TransferQueue;
using State = TransferQueue::State;
using Direction = TransferQueue::Direction;

// Gives each test a fresh directory on the server and one on this computer. Shell commands, direct
// SFTP calls and the queue all go through the one pool, so a test can cut the connection that a
// transfer is using.
class SftpQueueTest : public SshTest {
protected:
    void SetUp() override {
        SshTest::SetUp();
        // A skip raised in the base SetUp only returns from that function, so this one has to stop
        // as well. root then stays empty, which tells TearDown that there is nothing to remove.
        if (IsSkipped())
            return;
        hostId = addHost(sshd->host());
        // The double quotes let the remote shell expand $HOME, and mktemp ends its output with a
        // newline, which has to go before the path is used as a prefix.
        root = sh(QStringLiteral("mktemp -d \"$HOME/sftp-queue.XXXXXX\"")).trimmed();
        ASSERT_FALSE(root.isEmpty());
    }
    void TearDown() override {
        if (!root.isEmpty())
            sh(QStringLiteral("rm -rf -- ") + SshPool::shQuote(root));
    }

    // A non-zero exit is recorded as a test failure, but the output is still returned. A command
    // that may fail in the normal course must therefore handle that itself, as the stat call
    // further down does with "|| echo 0".
    QString sh(const QString& command) {
        const ExecResult result = await(pool.exec(hostId, command));
        EXPECT_EQ(result.exitCode, 0) << command.toStdString() << ": " << result.stderr.toStdString();
        return result.stdout;
    }
    QString at(const QString& name) const { return root + QLatin1Char('/') + name; }
    QString localAt(const QString& name) const { return QDir(local.path()).filePath(name); }
    QByteArray remoteBytes(const QString& path) {
        return await(SftpOps(hostId, pool).readBytes(path, 1 << 30));
    }
    void putRemote(const QString& path, const QByteArray& bytes) {
        await(SftpOps(hostId, pool).writeBytes(path, bytes));
    }

    SshPool pool{store};
    QString hostId;
    QString root;
    // Deletes its directory when the fixture is destroyed, so TearDown only has to deal with the
    // server side.
    QTemporaryDir local;
};

// Ends the SSH connection from this side (the socket closes) or from the server's (its processes are killed).
enum class Cut { closeSocket, killServer };

// Runs each direction four times on one destination: three attempts that are cut, then one left
// alone that must finish from what the others left behind.
TEST_F(SftpQueueTest, TransfersCutAtSeveralPointsResumeToByteExactFiles) {
    const QByteArray bytes = randomBytes(6 * 1024 * 1024 + 333);
    // The offsets rise and the last stays below the 6291789 bytes of the file, so each attempt has
    // more to carry over than the one before and is still cut before the end.
    const std::pair<qint64, Cut> cuts[] = {{300 * 1024, Cut::closeSocket},
                                           {2 * 1024 * 1024, Cut::killServer},
                                           {5 * 1024 * 1024, Cut::closeSocket}};
    for (const Direction direction : {Direction::upload, Direction::download}) {
        const bool up = direction == Direction::upload;
        SCOPED_TRACE(up ? "upload" : "download");
        const QString source = localAt(QStringLiteral("source"));
        const QString remote = at(up ? QStringLiteral("uploaded") : QStringLiteral("original"));
        const QString target = localAt(QStringLiteral("downloaded"));
        if (up)
            writeFile(source, bytes);
        else
            putRemote(remote, bytes);
        // Measures the destination itself instead of trusting the progress reports. A missing file
        // counts as 0; for uploads the fallback echo also keeps the exit code at 0, which sh()
        // checks.
        auto partialSize = [&]() -> qint64 {
            if (!up)
                return QFileInfo::exists(target) ? QFileInfo(target).size() : 0;
            return sh(QStringLiteral("stat -c %s ") + SshPool::shQuote(remote) +
                      QStringLiteral(" 2>/dev/null || echo 0"))
                .trimmed()
                .toLongLong();
        };
        // Each attempt builds a new SftpOps, so a continued transfer cannot lean on anything that
        // object remembered from the attempt before.
        auto transfer = [&](SftpOps::Progress progress) {
            SftpOps ops(hostId, pool);
            return up ? await(ops.resumeUpload(source, remote, progress))
                      : await(ops.resumeDownload(remote, target, progress));
        };

        qint64 kept = 0;
        for (const auto& [at, cut] : cuts) {
            SCOPED_TRACE(at);
            std::shared_ptr<SshConnection> connection = await(pool.client(hostId));
            bool fired = false;
            QString error;
            // -1 marks "no report yet", since 0 could be a real progress value.
            qint64 first = -1;
            try {
                // The structured bindings are copied into the lambda by name, because a plain
                // reference capture of them is not valid in C++17. Here at is the cut offset and
                // hides the fixture's at().
                transfer([&, at = at, cut = cut](qint64 done, qint64) {
                    if (first < 0)
                        first = done;
                    // Reports come in steps and may jump past the offset, hence >= and not ==. The
                    // flag makes the cut happen once, even if further reports arrive before the
                    // transfer fails.
                    if (!fired && done >= at) {
                        fired = true;
                        if (cut == Cut::closeSocket)
                            connection->close();
                        else
                            sshd->dropConnections();
                    }
                });
            } catch (const Error& e) {
                error = e.message();
            }
            EXPECT_TRUE(fired);
            EXPECT_FALSE(error.isEmpty()) << "the cut ends the transfer";
            if (kept > 0) { // the attempt continued the partial copy: its first report lies beyond it
                EXPECT_GT(first, kept);
            }
            connection.reset();
            // The size check and the next attempt both go through the pool, so they must wait
            // until it has let go of the dead connection.
            ASSERT_TRUE(waitUntil([&] { return !pool.isConnected(hostId); }));
            const qint64 now = partialSize();
            EXPECT_GT(now, kept) << "each attempt adds to the partial copy";
            EXPECT_LT(now, bytes.size());
            kept = now;
        }
        // No progress callback this time, so nothing cuts the run. It must start at exactly the
        // size measured after the third cut.
        const SftpOps::ResumeStart start = transfer({});
        EXPECT_EQ(start.from, kept);
        EXPECT_TRUE(start.restartReason.isEmpty()) << start.restartReason.toStdString();
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE((up ? remoteBytes(remote) : readFile(target)) == bytes);
    }
}

TEST_F(SftpQueueTest, APartialCopyThatDiffersStartsOverAndSaysWhy) {
    const QByteArray bytes = randomBytes(300 * 1024, 11);
    putRemote(at(QStringLiteral("file")), bytes);
    writeFile(localAt(QStringLiteral("file")), bytes);
    struct Case {
        const char* name;
        Direction direction;
        QByteArray partial; // what an earlier transfer left at the destination
        // The expected restart reason; an empty string means that the partial copy is to be
        // continued.
        const char* reason;
    };
    // 204800 bytes with one bit flipped in byte 204795. The length is plausible for a partial
    // copy, so only comparing content can reveal the difference.
    QByteArray changedTail = bytes.left(200 * 1024);
    changedTail[200 * 1024 - 5] = char(changedTail[200 * 1024 - 5] ^ 0x40);
    QByteArray changedHead = bytes.left(200 * 1024);
    changedHead[0] = char(changedHead[0] ^ 1); // outside the compared block: continued, as documented
    const Case cases[] = {
        {"download, changed near its end", Direction::download, changedTail,
         "the partial copy on this computer does not match the file on the server"},
        {"download, longer than the file", Direction::download, bytes + "more",
         "the partial copy on this computer is larger than the file on the server"},
        {"upload, changed near its end", Direction::upload, changedTail,
         "the partial copy on the server does not match the file on this computer"},
        {"upload, longer than the file", Direction::upload, bytes + "x",
         "the partial copy on the server is larger than the file on this computer"},
        {"download, intact", Direction::download, bytes.left(123457), ""},
        {"upload, intact", Direction::upload, bytes.left(65536 + 1), ""},
    };
    SftpOps ops(hostId, pool);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString remote = at(QStringLiteral("copy"));
        const QString target = localAt(QStringLiteral("copy"));
        // -1 is no valid start offset, so the comparison at the end of the loop fails if onStart
        // is never called.
        SftpOps::ResumeStart heard{-1, {}};
        auto onStart = [&](SftpOps::ResumeStart start) { heard = start; };
        SftpOps::ResumeStart start;
        if (c.direction == Direction::download) {
            writeFile(target, c.partial);
            start = await(ops.resumeDownload(at(QStringLiteral("file")), target, {}, onStart));
            EXPECT_TRUE(readFile(target) == bytes);
        } else {
            putRemote(remote, c.partial);
            start = await(ops.resumeUpload(localAt(QStringLiteral("file")), remote, {}, onStart));
            EXPECT_TRUE(remoteBytes(remote) == bytes);
        }
        EXPECT_EQ(start.restartReason, QString::fromLatin1(c.reason));
        // The first character of an empty reason is the terminator, so an intact copy expects its
        // own size, such as 123457, and a rejected one expects 0.
        EXPECT_EQ(start.from, *c.reason ? 0 : c.partial.size());
        EXPECT_EQ(heard.from, start.from);
    }
}

TEST_F(SftpQueueTest, ManySmallFilesWithAParallelLimitArriveByteExactBothWays) {
    constexpr int files = 200;
    constexpr int limit = 4;
    QDir(local.path()).mkpath(QStringLiteral("up"));
    QDir(local.path()).mkpath(QStringLiteral("down"));
    sh(QStringLiteral("mkdir ") + SshPool::shQuote(at(QStringLiteral("many"))));
    QList<QByteArray> contents;
    for (int i = 0; i < files; ++i) {
        // Sizes run from 0 for the first file to 7363 for the last (199 * 37), so an empty file is
        // included. Each file has its own seed and thus its own content.
        contents.append(randomBytes(i * 37 % 9000, quint32(i)));
        writeFile(localAt(QStringLiteral("up/f%1").arg(i)), contents.last());
    }

    Queue queue(SftpOps(hostId, pool));
    queue.setLimit(limit);
    int running = 0;
    int mostRunning = 0;
    // Recounts the running items on each change and keeps the peak. Comparing the peak for
    // equality later shows both that the limit was reached and that it was not exceeded.
    QObject::connect(&queue, &Queue::itemChanged, [&] {
        running = int(std::count_if(queue.items().begin(), queue.items().end(),
                                    [](const Queue::Item& item) { return item.state == State::running; }));
        mostRunning = std::max(mostRunning, running);
    });
    for (int i = 0; i < files; ++i)
        queue.add(Direction::upload, localAt(QStringLiteral("up/f%1").arg(i)),
                  at(QStringLiteral("many/f%1").arg(i)));
    ASSERT_TRUE(waitUntil([&] { return queue.idle(); }, 120s));
    EXPECT_EQ(mostRunning, limit);
    Queue::Totals totals = queue.totals();
    EXPECT_EQ(totals.finished, files);
    // The uploads were added without a size, yet both sums must agree at the end; the 200 files
    // hold 736300 bytes together.
    EXPECT_EQ(totals.done, totals.bytes);

    // Without this the second round would count the uploads too and find 400 finished items
    // instead of 200. The peak is reset for a similar reason: the uploads' value would satisfy the
    // second check.
    queue.clearFinished();
    EXPECT_TRUE(queue.items().isEmpty());
    mostRunning = 0;
    for (int i = 0; i < files; ++i)
        queue.add(Direction::download, localAt(QStringLiteral("down/f%1").arg(i)),
                  at(QStringLiteral("many/f%1").arg(i)), contents[i].size());
    ASSERT_TRUE(waitUntil([&] { return queue.idle(); }, 120s));
    EXPECT_EQ(mostRunning, limit);
    EXPECT_EQ(queue.totals().finished, files);
    // Downloads are compared with the original contents, not with the server's files, so damage on
    // either leg shows up here.
    for (int i = 0; i < files; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(readFile(localAt(QStringLiteral("down/f%1").arg(i))) == contents[i]);
    }
}

TEST_F(SftpQueueTest, PauseCancelAndRetryContinueWhereTheTransferStopped) {
    const QByteArray bytes = randomBytes(24 * 1024 * 1024, 3);
    putRemote(at(QStringLiteral("big")), bytes);
    Queue queue(SftpOps(hostId, pool));

    // Pause and cancel both stop the transfer, keep its partial copy, and the next run continues it.
    for (const State stopAs : {State::paused, State::cancelled}) {
        SCOPED_TRACE(stopAs == State::paused ? "pause" : "cancel");
        // Each round has its own target; otherwise the second would find the complete file of the
        // first.
        const QString target = localAt(stopAs == State::paused ? QStringLiteral("p") : QStringLiteral("c"));
        const int id = queue.add(Direction::download, target, at(QStringLiteral("big")), bytes.size());
        // Stops only after more than 2 MiB of the 24 have arrived, which leaves a sizeable partial
        // copy and much still to transfer.
        ASSERT_TRUE(waitUntil([&] { return queue.item(id)->done > 2 * 1024 * 1024; }, 60s));
        if (stopAs == State::paused)
            queue.pause(id);
        else
            queue.cancel(id);
        // The state changes as soon as the call returns, while the run may still be winding down.
        // Hence the second look once the queue is idle, and the file is measured only then, when
        // nothing is writing to it.
        EXPECT_EQ(queue.item(id)->state, stopAs);
        ASSERT_TRUE(waitUntil([&] { return queue.idle(); }, 30s));
        EXPECT_EQ(queue.item(id)->state, stopAs) << "the stopped run does not overwrite the chosen state";
        const qint64 partial = QFileInfo(target).size();
        EXPECT_GT(partial, 0);
        EXPECT_LT(partial, bytes.size());
        // The run stops at its first report after the request: pieces of the same job may be on disk already.
        EXPECT_LE(queue.item(id)->done, partial);

        qint64 firstReport = -1;
        // Keeps the first running report of this item that lies beyond the partial copy; later
        // ones are ignored because firstReport is then no longer negative.
        auto watch = QObject::connect(&queue, &Queue::itemChanged, [&](int changed) {
            if (changed == id && firstReport < 0 && queue.item(id)->state == State::running &&
                queue.item(id)->done > partial)
                firstReport = queue.item(id)->done;
        });
        if (stopAs == State::paused)
            queue.resume(id);
        else
            queue.retry(id);
        ASSERT_TRUE(waitUntil([&] { return queue.idle(); }, 60s));
        // The lambda refers to variables of this loop pass, and the queue emits again in the next
        // one, so the connection must not outlive the pass.
        QObject::disconnect(watch);
        EXPECT_EQ(queue.item(id)->state, State::done);
        EXPECT_TRUE(queue.item(id)->note.isEmpty()) << queue.item(id)->note.toStdString();
        EXPECT_LT(firstReport - partial, 8 * 1024 * 1024) << "continued, not started over";
        EXPECT_TRUE(readFile(target) == bytes);
    }

    // A failed item carries the server's message; retrying the failed ones runs it again.
    const int missing =
        queue.add(Direction::download, localAt(QStringLiteral("m")), at(QStringLiteral("later")));
    // The remote file does not exist yet. A failed item still lets the queue become idle, so the
    // wait ends here too.
    ASSERT_TRUE(waitUntil([&] { return queue.idle(); }));
    EXPECT_EQ(queue.item(missing)->state, State::failed);
    EXPECT_TRUE(queue.item(missing)->error.contains(QStringLiteral("No such file")))
        << queue.item(missing)->error.toStdString();
    EXPECT_EQ(queue.totals().failed, 1);
    putRemote(at(QStringLiteral("later")), "now here");
    // The retry reuses the existing item, so the id obtained before the failure is still the one
    // to check.
    queue.retryFailed();
    ASSERT_TRUE(waitUntil([&] { return queue.idle(); }));
    EXPECT_EQ(queue.item(missing)->state, State::done);
    EXPECT_EQ(readFile(localAt(QStringLiteral("m"))), QByteArray("now here"));
}

} // namespace
