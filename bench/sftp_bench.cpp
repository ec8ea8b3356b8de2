// SFTP benchmarks against OpenSSH on loopback, same sshd and same cipher for both clients:
//   download: a file with SftpOps::downloadFile vs `sftp -b` "get", to /dev/null and to a real file
//   upload:   a local file with SftpOps::uploadFile vs `sftp -b` "put", to /dev/null and to a real file
//   echo:     round-trip latency of one byte through a `cat` channel on the same connection while a download
//             runs (median, 95th percentile, worst)
// Each path runs several times, ours and then OpenSSH's in turn; the figures are medians and ranges of
// throughput and of CPU seconds per GiB (ours: every thread of this process, the file writer included;
// OpenSSH: sftp and the ssh it starts) with the ratios OpenSSH / ours (>= 1.0: we are faster or cheaper).
// Every transfer is checked: the bytes counted or the size of the file written, and sftp's exit code.
// Usage: sftp_bench [--instructions] [MiB, default 1024] [runs, default 3]. With --instructions the benchmark
// runs itself under callgrind and prints, for the downloads and uploads to /dev/null (16 MiB unless told),
// the instructions per byte of both clients and their split instead. `sftp_bench small` runs only the case of
// 1,000 small files through the transfer queue, one at a time and several at once, against `sftp` and `scp
// -r` (sftp_small_files.cpp); the plain run ends with it. Needs root (the sshd fixture creates its test
// account).

#include "security/file_keychain.h"
#include "sftp/sftp_ops.h"
#include "sftp_small_files.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"
#include "storage/app_store.h"
#include "support/bench_peer.h"
#include "support/check.h"
#include "support/measure.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace brisklane;
using namespace brisklane::test;

namespace {

using bench::cipher;
constexpr qint64 mib = qint64(1) << 20;

// Runs `sftp -b` with one batch command; gives the wall time in seconds. Stops the benchmark unless sftp
// exits with 0.
double runSftp(const SshdFixture& sshd, const QString& command, bool underCallgrind = false) {
    QTemporaryDir dir;
    const QString batch = QDir(dir.path()).filePath(QStringLiteral("batch"));
    writeFile(batch, command.toUtf8() + '\n');
    const QStringList arguments{QStringLiteral("-b"),
                                batch,
                                QStringLiteral("-F"),
                                QStringLiteral("/dev/null"),
                                QStringLiteral("-i"),
                                QDir(sshd.dir()).filePath(QStringLiteral("client_ed25519")),
                                QStringLiteral("-o"),
                                QStringLiteral("IdentitiesOnly=yes"),
                                QStringLiteral("-o"),
                                QStringLiteral("StrictHostKeyChecking=no"),
                                QStringLiteral("-o"),
                                QStringLiteral("UserKnownHostsFile=/dev/null"),
                                QStringLiteral("-o"),
                                QStringLiteral("LogLevel=ERROR"),
                                QStringLiteral("-o"),
                                QStringLiteral("Ciphers=") + QLatin1String(cipher),
                                QStringLiteral("-P"),
                                QString::number(sshd.port()),
                                QString::fromLatin1(SshdFixture::user) + QStringLiteral("@127.0.0.1")};
    QProcess sftp;
    sftp.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    if (underCallgrind) {
        const QStringList line = bench::Callgrind::callgrindCommand(QStringLiteral("sftp"), arguments, true);
        sftp.start(line.front(), line.mid(1));
    } else {
        sftp.start(QStringLiteral("sftp"), arguments);
    }
    sftp.waitForFinished(-1);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    bench::check(sftp.exitStatus() == QProcess::NormalExit && sftp.exitCode() == 0,
                 "sftp \"%s\": exit %d, %s", qPrintable(command), sftp.exitCode(),
                 sftp.readAllStandardError().constData());
    return seconds;
}

// One transfer of ours, timed, with the CPU of this whole process (the file writer's thread ends with the
// transfer, so per-thread figures would miss it).
bench::Sample timedOurs(QCoro::Task<void>&& task) {
    const qint64 cpuBefore = bench::selfCpuNs();
    const bench::ClientCpu threadsBefore = bench::clientCpu();
    QElapsedTimer clock;
    clock.start();
    await(std::move(task));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    return {seconds, bench::selfCpuNs() - cpuBefore, (bench::clientCpu() - threadsBefore).ioNs};
}

// One transfer of OpenSSH's sftp, timed, with the CPU of sftp and its ssh.
bench::Sample timedSftp(const SshdFixture& sshd, const QString& command) {
    const qint64 before = bench::endedChildrenCpuNs();
    const double seconds = runSftp(sshd, command);
    return {seconds, bench::endedChildrenCpuNs() - before, -1};
}

qint64 localSize(const QString& path) {
    return QFileInfo(path).size();
}

} // namespace

static int runBenchmark(int argc, char** argv) {
    const bool instructions = argc > 1 && QByteArray(argv[1]) == "--instructions";
    if (instructions) {
        if (auto exitCode = bench::Callgrind::rerunUnderCallgrind(argc, argv))
            return *exitCode;
    }
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure shows as soon as it is measured
    if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty()) {
        std::printf("sftp_bench skipped: %s\n", qPrintable(reason));
        return 0;
    }
    const bool smallOnly = argc > 1 && QByteArray(argv[1]) == "small";
    const int first = instructions ? 2 : 1;
    const qint64 fileBytes =
        (argc > first ? QByteArray(argv[first]).toLongLong() : (instructions ? 16 : 1024)) * mib;
    const int runs = argc > first + 1 ? QByteArray(argv[first + 1]).toInt() : 3;
    if (!smallOnly && (fileBytes <= 0 || runs <= 0)) {
        std::fprintf(stderr,
                     "usage: sftp_bench [--instructions] [MiB, default 1024] [runs, default 3] | small\n");
        return 2;
    }
    bench::BenchPeer peer;
    const SshdFixture& sshd = peer.sshd;
    const Host& host = peer.host;
    const QTemporaryDir& dir = peer.dir;
    SshPool pool(peer.store);
    SftpOps ops(host.id, pool);

    const QString home = await(ops.home());
    if (smallOnly) {
        benchSmallFiles(sshd, pool, host.id, home, dir.path());
        return 0;
    }
    const QString remoteFile = home + QStringLiteral("/bench-file");
    const QString remoteCopy = home + QStringLiteral("/bench-file-up");
    await(ops._run(
        QStringLiteral("head -c %1 /dev/zero > %2").arg(fileBytes).arg(SshPool::shQuote(remoteFile))));
    const QString localFile = QDir(dir.path()).filePath(QStringLiteral("local-file"));
    const QString localCopy = QDir(dir.path()).filePath(QStringLiteral("local-copy"));
    {
        QFile file(localFile);
        bench::check(file.open(QIODevice::WriteOnly), "cannot write %s", qPrintable(localFile));
        const QByteArray block(1 << 20, '\0');
        for (qint64 done = 0; done < fileBytes; done += block.size())
            bench::check(file.write(block.constData(), std::min<qint64>(block.size(), fileBytes - done)) > 0,
                         "cannot write %s", qPrintable(localFile));
    }
    const QString sink = QProcess::nullDevice();
    auto remoteSize = [&](const QString& path) {
        const QList<RemoteEntry> entries = await(ops.list(home));
        for (const RemoteEntry& entry : entries)
            if (home + QLatin1Char('/') + entry.name() == path)
                return entry.size();
        return qint64(-1);
    };
    // Our transfers report their progress; the last figure is what arrived.
    qint64 progressed = 0;
    auto progress = [&](qint64 done, qint64) { progressed = done; };
    auto checkMoved = [&](const char* what, qint64 bytes) {
        bench::check(bytes == fileBytes, "%s moved %lld of %lld bytes", what, bytes, fileBytes);
    };
    std::printf("sftp_bench: %lld MiB, cipher %s, %d runs of each path\n", fileBytes / mib, cipher, runs);

    // Warm-up: connection, sessions, page cache.
    progressed = 0;
    await(ops.downloadFile(remoteFile, sink, progress));
    checkMoved("the warm-up download", progressed);

    if (instructions) {
        // OpenSSH's sftp and ssh run once with an empty file and once with the file: the difference is the
        // transfer's.
        const QString emptyRemote = home + QStringLiteral("/bench-empty");
        const QString emptyLocal = QDir(dir.path()).filePath(QStringLiteral("local-empty"));
        await(ops.writeBytes(emptyRemote, {}));
        writeFile(emptyLocal, {});
        auto openssh = [&](const QString& empty, const QString& full) {
            const bench::Counted fixed =
                bench::Callgrind::endedProcesses([&] { runSftp(sshd, empty, true); });
            return bench::Callgrind::endedProcesses([&] { runSftp(sshd, full, true); }) - fixed;
        };
        bench::Callgrind::zero();
        progressed = 0;
        await(ops.downloadFile(remoteFile, sink, progress));
        checkMoved("our download to /dev/null", progressed);
        bench::Instructions counted = bench::Callgrind::dump(QStringLiteral("download"));
        bench::printInstructions(
            "SFTP download to /dev/null", fileBytes, counted,
            openssh(QStringLiteral("get bench-empty /dev/null"), QStringLiteral("get bench-file /dev/null")));
        bench::Callgrind::zero();
        progressed = 0;
        await(ops.uploadFile(localFile, QStringLiteral("/dev/null"), progress));
        checkMoved("our upload to /dev/null", progressed);
        counted = bench::Callgrind::dump(QStringLiteral("upload"));
        bench::printInstructions("SFTP upload to /dev/null", fileBytes, counted,
                                 openssh(QStringLiteral("put ") + emptyLocal + QStringLiteral(" /dev/null"),
                                         QStringLiteral("put ") + localFile + QStringLiteral(" /dev/null")));
        await(ops._run(QStringLiteral("rm -f ") + SshPool::shQuote(remoteFile) + QLatin1Char(' ') +
                       SshPool::shQuote(emptyRemote)));
        return 0;
    }

    std::vector<bench::Sample> ours, theirs;
    for (int run = 0; run < runs; ++run) {
        progressed = 0;
        ours.push_back(timedOurs(ops.downloadFile(remoteFile, sink, progress)));
        checkMoved("our download to /dev/null", progressed);
        theirs.push_back(timedSftp(sshd, QStringLiteral("get bench-file /dev/null")));
    }
    bench::printComparison("SFTP download to /dev/null", fileBytes, ours, theirs);

    ours.clear();
    theirs.clear();
    for (int run = 0; run < runs; ++run) {
        ours.push_back(timedOurs(ops.downloadFile(remoteFile, localCopy)));
        checkMoved("our download to a file", localSize(localCopy));
        QFile::remove(localCopy);
        theirs.push_back(timedSftp(sshd, QStringLiteral("get bench-file ") + localCopy));
        checkMoved("sftp's download to a file", localSize(localCopy));
        QFile::remove(localCopy);
    }
    bench::printComparison("SFTP download to a file", fileBytes, ours, theirs);

    ours.clear();
    theirs.clear();
    for (int run = 0; run < runs; ++run) {
        progressed = 0;
        ours.push_back(timedOurs(ops.uploadFile(localFile, QStringLiteral("/dev/null"), progress)));
        checkMoved("our upload to /dev/null", progressed);
        theirs.push_back(timedSftp(sshd, QStringLiteral("put ") + localFile + QStringLiteral(" /dev/null")));
    }
    bench::printComparison("SFTP upload to /dev/null", fileBytes, ours, theirs);

    ours.clear();
    theirs.clear();
    for (int run = 0; run < runs; ++run) {
        ours.push_back(timedOurs(ops.uploadFile(localFile, remoteCopy)));
        checkMoved("our upload to a file", remoteSize(remoteCopy));
        await(ops._run(QStringLiteral("rm -f ") + SshPool::shQuote(remoteCopy)));
        theirs.push_back(
            timedSftp(sshd, QStringLiteral("put ") + localFile + QStringLiteral(" bench-file-up")));
        checkMoved("sftp's upload to a file", remoteSize(remoteCopy));
        await(ops._run(QStringLiteral("rm -f ") + SshPool::shQuote(remoteCopy)));
    }
    bench::printComparison("SFTP upload to a file", fileBytes, ours, theirs);
    // Echo latency of a channel on the same connection while a download runs.
    std::shared_ptr<SshConnection> connection = await(pool.client(host.id));
    std::unique_ptr<SshChannel> cat = await(connection->openExec(QStringLiteral("cat")));
    qint64 echoed = 0;
    QObject::connect(cat.get(), &SshChannel::dataReceived,
                     [&](const QByteArray& bytes, bool) { echoed += bytes.size(); });
    cat->resume();
    bool finished = false;
    auto downloading = ops.downloadFile(remoteFile, sink);
    // The closure is kept in a variable: the coroutine reads its captures after the first suspension.
    auto watch = [&]() -> QCoro::Task<void> {
        co_await std::move(downloading);
        finished = true;
    };
    auto watcher = watch();
    QList<double> latencies;
    QElapsedTimer clock;
    while (!finished) {
        const qint64 before = echoed;
        clock.start();
        cat->write("k");
        while (echoed == before && !finished)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (echoed > before)
            latencies << double(clock.nsecsElapsed()) / 1e6;
        // A keystroke every 10 ms or so.
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.isEmpty())
        std::printf("echo during a download (%lld samples): median %.2f ms, p95 %.2f ms, worst %.2f ms\n",
                    qint64(latencies.size()), latencies[latencies.size() / 2],
                    latencies[qsizetype(latencies.size() * 95 / 100)], latencies.last());

    bench::check(!latencies.isEmpty(), "no echo came back during the download");
    await(ops._run(QStringLiteral("rm -f ") + SshPool::shQuote(remoteFile)));
    benchSmallFiles(sshd, pool, host.id, home, dir.path());
    return 0;
}

int main(int argc, char** argv) {
    return bench::guarded("sftp_bench", [&] { return runBenchmark(argc, argv); });
}
