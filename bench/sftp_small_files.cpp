/*
 * Times one set of generated small files going up and down in four ways: through the transfer
 * queue one at a time and several at once, and through sftp and scp run as child processes. Each
 * figure comes from a pair of closures, one that brings the target directory into the state the
 * transfer expects and one that does the transfer and returns its seconds. The uploads come first;
 * the remote directory is then filled once more and serves all the downloads. A failed client or
 * an incomplete queue run is reported on stderr and its time still enters the median.
 */
#include "sftp_small_files.h"

#include "sftp/sftp_ops.h"
#include "sftp/transfer_queue.h"
#include "ssh/ssh_pool.h"
#include "support/bench_peer.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace brisklane {

namespace {

constexpr int fileCount = 1000;
constexpr int runs = 3;
constexpr int parallel = 8;

// Takes a copy, so sorting leaves the caller's list alone. The list must not be empty; with three
// values index 1 is the middle one, and an even count would give the upper of the two middle ones.
double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The reset runs before each transfer and stays out of the figure, because only the seconds that
// `once` measures itself are kept.
double medianOf(const std::function<double()>& once, const std::function<void()>& reset) {
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        reset();
        times.append(once());
    }
    return median(times);
}

double seconds(const QElapsedTimer& clock) {
    return double(clock.nsecsElapsed()) / 1e9;
}

// Runs an OpenSSH client to the end; gives its wall time in seconds.
double runOpenssh(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    process.write(input);
    // End of input is what ends `sftp -b -` after its batch; left open, sftp would wait for more
    // commands and the unlimited wait below would not return.
    process.closeWriteChannel();
    process.waitForFinished(-1);
    const double taken = seconds(clock);
    if (process.exitCode() != 0)
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program),
                     process.readAllStandardError().constData());
    return taken;
}

// The client options of bench::opensshArguments for sftp and scp, which take the port as -P and no -l.
QStringList copyArguments(const test::SshdFixture& sshd) {
    QStringList arguments = bench::opensshArguments(sshd);
    // Both options must be in the list, as indexOf gives -1 for a missing one. They can't stay as
    // they are: sftp and scp read -p as "preserve times" and -l as a bandwidth limit.
    const qsizetype port = arguments.indexOf(QStringLiteral("-p"));
    arguments[port] = QStringLiteral("-P");
    const qsizetype user = arguments.indexOf(QStringLiteral("-l"));
    // Removes -l and the user name after it; callers name the user in the destination instead.
    arguments.remove(user, 2);
    return arguments;
}

// Moves every file through a queue with `limit` transfers at once; gives the seconds until the last ended.
double throughQueue(SftpOps ops, int limit, TransferQueue::Direction direction, const QStringList& locals,
                    const QStringList& remotes) {
    TransferQueue queue(ops);
    queue.setLimit(limit);
    QElapsedTimer clock;
    clock.start();
    // The lists are paired by index, so remotes needs at least as many entries as locals. For
    // downloads, locals holds the target paths.
    for (qsizetype i = 0; i < locals.size(); ++i)
        queue.add(direction, locals[i], remotes[i]);
    while (!queue.idle())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    const double taken = seconds(clock);
    const TransferQueue::Totals totals = queue.totals();
    if (totals.finished != locals.size())
        std::fprintf(stderr, "queue: %d of %lld files done\n", totals.finished, qint64(locals.size()));
    return taken;
}

} // namespace

void benchSmallFiles(const test::SshdFixture& sshd, SshPool& pool, const QString& hostId, const QString& home,
                     const QString& localDir) {
    SftpOps ops(hostId, pool);
    const QString source = QDir(localDir).filePath(QStringLiteral("small"));
    const QString back = QDir(localDir).filePath(QStringLiteral("small-back"));
    // The queue gets this absolute path, while sftp and scp name bench-small relative to the login
    // directory, so home must be that directory for them to meet.
    const QString remote = home + QStringLiteral("/bench-small");
    QDir().mkpath(source);
    // The fixed seed gives the same sizes and contents on every run of the benchmark, which keeps
    // figures comparable.
    QRandomGenerator generator(5);
    qint64 total = 0;
    QStringList locals, backs, remotes;
    for (int i = 0; i < fileCount; ++i) {
        // bounded(3584) gives 0 to 3583, so a file has 512 to 4095 bytes; the loop below fills
        // every one of them.
        QByteArray bytes(512 + int(generator.bounded(3584)), Qt::Uninitialized);
        for (char& byte : bytes)
            byte = char(generator.bounded(256));
        total += bytes.size();
        // Padded to four digits: 7 becomes f0007.
        const QString name = QStringLiteral("f%1").arg(i, 4, 10, QLatin1Char('0'));
        test::writeFile(QDir(source).filePath(name), bytes);
        locals << QDir(source).filePath(name);
        backs << QDir(back).filePath(name);
        remotes << remote + QLatin1Char('/') + name;
    }
    std::printf("small files: %d files, %.1f KiB in all, median of %d runs\n", fileCount,
                double(total) / 1024, runs);
    // The queue is given file paths only, so the directory is made for it beforehand.
    const auto remoteFresh = [&] {
        test::await(ops._run(QStringLiteral("rm -rf ") + SshPool::shQuote(remote) +
                             QStringLiteral(" && mkdir ") + SshPool::shQuote(remote)));
    };
    // For `put -r` and `scp -r` the target must not exist: they then create it under that name,
    // whereas an existing bench-small would receive the files one level down, in
    // bench-small/small.
    const auto remoteGone = [&] {
        test::await(ops._run(QStringLiteral("rm -rf ") + SshPool::shQuote(remote)));
    };
    const auto localFresh = [&] {
        QDir(back).removeRecursively();
        QDir().mkpath(back);
    };
    // The recursive downloads need the same: an existing directory would get a bench-small inside
    // it.
    const auto localGone = [&] { QDir(back).removeRecursively(); };
    const QString destination = QString::fromLatin1(test::SshdFixture::user) + QStringLiteral("@127.0.0.1");

    // Warm-up: the connection and its SFTP sessions.
    remoteFresh();
    throughQueue(ops, parallel, TransferQueue::Direction::upload, locals.mid(0, 20), remotes.mid(0, 20));

    const double upOne = medianOf(
        [&] { return throughQueue(ops, 1, TransferQueue::Direction::upload, locals, remotes); }, remoteFresh);
    const double upMany = medianOf(
        [&] { return throughQueue(ops, parallel, TransferQueue::Direction::upload, locals, remotes); },
        remoteFresh);
    const double upSftp = medianOf(
        [&] {
            // Unlike the queue, which reuses the pool's connection, sftp and scp have their
            // process start and login inside the measured time.
            return runOpenssh(
                QStringLiteral("sftp"),
                copyArguments(sshd) << QStringLiteral("-b") << QStringLiteral("-") << destination,
                (QStringLiteral("put -r ") + source + QStringLiteral(" bench-small\n")).toUtf8());
        },
        remoteGone);
    const double upScp = medianOf(
        [&] {
            return runOpenssh(QStringLiteral("scp"), copyArguments(sshd)
                                                         << QStringLiteral("-r") << source
                                                         << destination + QStringLiteral(":bench-small"));
        },
        remoteGone);

    // Download resets touch only the local side, so this one upload feeds all twelve download
    // runs.
    remoteFresh();
    throughQueue(ops, parallel, TransferQueue::Direction::upload, locals, remotes);
    const double downOne = medianOf(
        [&] { return throughQueue(ops, 1, TransferQueue::Direction::download, backs, remotes); }, localFresh);
    const double downMany = medianOf(
        [&] { return throughQueue(ops, parallel, TransferQueue::Direction::download, backs, remotes); },
        localFresh);
    const double downSftp = medianOf(
        [&] {
            return runOpenssh(QStringLiteral("sftp"),
                              copyArguments(sshd)
                                  << QStringLiteral("-b") << QStringLiteral("-") << destination,
                              (QStringLiteral("get -r bench-small ") + back + QLatin1Char('\n')).toUtf8());
        },
        localGone);
    const double downScp = medianOf(
        [&] {
            return runOpenssh(QStringLiteral("scp"),
                              copyArguments(sshd) << QStringLiteral("-r")
                                                  << destination + QStringLiteral(":bench-small") << back);
        },
        localGone);
    remoteGone();
    localGone();

    // Ratios divide by the time at the higher limit: with 2.00 s there and 3.00 s for sftp, the
    // ratio is 1.50. The x figure is the gain over one transfer at a time.
    const auto line = [](const char* what, double one, double many, double sftp, double scp) {
        std::printf("%-9s queue limit 1 %6.2f s   limit %d %6.2f s (x%.2f)   sftp %6.2f s (ratio %.2f)   "
                    "scp %6.2f s (ratio %.2f)\n",
                    what, one, parallel, many, one / many, sftp, sftp / many, scp, scp / many);
    };
    line("upload", upOne, upMany, upSftp, upScp);
    line("download", downOne, downMany, downSftp, downScp);
}

} // namespace brisklane
