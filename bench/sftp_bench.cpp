// SFTP benchmarks against OpenSSH on loopback, same sshd and same cipher for both clients:
//   download: a 1 GiB file with SftpOps::downloadFile vs `sftp -b` "get", to /dev/null and to a real file
//   upload:   a 1 GiB local file with SftpOps::uploadFile vs `sftp -b` "put", to /dev/null and to a real file
//   echo:     round-trip latency of one byte through a `cat` channel on the same connection while a download
//             runs (median, 95th percentile, worst)
//   small:    1,000 small files through the transfer queue, one at a time and several at once, vs `sftp` and
//             `scp -r` (sftp_small_files.cpp); `sftp_bench small` runs this case alone
// Needs root (the sshd fixture creates its test account). Prints figures and ratios (>= 1.0: we are faster).

#include "security/file_keychain.h"
#include "sftp/sftp_ops.h"
#include "sftp_small_files.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"
#include "storage/app_store.h"
#include "support/bench_peer.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstdio>

using namespace brisklane;
using namespace brisklane::test;

namespace {

constexpr qint64 fileBytes = qint64(1) << 30;
using bench::cipher;
constexpr double mib = 1024.0 * 1024.0;

// Runs `sftp -b` with one batch command; gives the wall time in seconds.
double runSftp(const SshdFixture& sshd, const QString& command) {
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
    sftp.start(QStringLiteral("sftp"), arguments);
    sftp.waitForFinished(-1);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (sftp.exitCode() != 0)
        std::fprintf(stderr, "sftp failed: %s\n", sftp.readAllStandardError().constData());
    return seconds;
}

template <typename Task>
double timed(Task&& task) {
    QElapsedTimer clock;
    clock.start();
    await(std::forward<Task>(task));
    return double(clock.nsecsElapsed()) / 1e9;
}

void row(const char* what, double ours, double openssh) {
    std::printf("%-34s ours %7.1f MiB/s   sftp %7.1f MiB/s   ratio %.2f\n", what, fileBytes / mib / ours,
                fileBytes / mib / openssh, openssh / ours);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure shows as soon as it is measured
    if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty()) {
        std::printf("sftp_bench skipped: %s\n", qPrintable(reason));
        return 0;
    }
    bench::BenchPeer peer;
    const SshdFixture& sshd = peer.sshd;
    AppStore& store = peer.store;
    const Host& host = peer.host;
    const QTemporaryDir& dir = peer.dir;
    SshPool pool(store);
    SftpOps ops(host.id, pool);

    const QString home = await(ops.home());
    if (argc > 1 && QByteArray(argv[1]) == "small") {
        benchSmallFiles(sshd, pool, host.id, home, dir.path());
        return 0;
    }
    const QString remoteFile = home + QStringLiteral("/bench-1g");
    const QString remoteCopy = home + QStringLiteral("/bench-1g-up");
    await(ops._run(
        QStringLiteral("head -c %1 /dev/zero > %2").arg(fileBytes).arg(SshPool::shQuote(remoteFile))));
    const QString localFile = QDir(dir.path()).filePath(QStringLiteral("local-1g"));
    const QString localCopy = QDir(dir.path()).filePath(QStringLiteral("local-copy"));
    {
        QFile file(localFile);
        file.open(QIODevice::WriteOnly);
        const QByteArray block(1 << 20, '\0');
        for (qint64 done = 0; done < fileBytes; done += block.size())
            file.write(block);
    }
    const QString sink = QProcess::nullDevice();
    std::printf("sftp_bench: 1 GiB, cipher %s, one run each\n", cipher);

    // Warm-up: connection, sessions, page cache.
    await(ops.downloadFile(remoteFile, sink));

    const double downNullOurs = timed(ops.downloadFile(remoteFile, sink));
    const double downNullTheirs = runSftp(sshd, QStringLiteral("get bench-1g /dev/null"));
    row("download to /dev/null", downNullOurs, downNullTheirs);

    const double downFileOurs = timed(ops.downloadFile(remoteFile, localCopy));
    QFile::remove(localCopy);
    const double downFileTheirs = runSftp(sshd, QStringLiteral("get bench-1g ") + localCopy);
    QFile::remove(localCopy);
    row("download to a file", downFileOurs, downFileTheirs);

    const double upNullOurs = timed(ops.uploadFile(localFile, QStringLiteral("/dev/null")));
    const double upNullTheirs =
        runSftp(sshd, QStringLiteral("put ") + localFile + QStringLiteral(" /dev/null"));
    row("upload to /dev/null", upNullOurs, upNullTheirs);

    const double upFileOurs = timed(ops.uploadFile(localFile, remoteCopy));
    await(ops._run(QStringLiteral("rm -f ") + SshPool::shQuote(remoteCopy)));
    const double upFileTheirs =
        runSftp(sshd, QStringLiteral("put ") + localFile + QStringLiteral(" bench-1g-up"));
    await(ops._run(QStringLiteral("rm -f ") + SshPool::shQuote(remoteCopy)));
    row("upload to a file", upFileOurs, upFileTheirs);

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

    await(ops._run(QStringLiteral("rm -f ") + SshPool::shQuote(remoteFile)));
    benchSmallFiles(sshd, pool, host.id, home, dir.path());
    return 0;
}
