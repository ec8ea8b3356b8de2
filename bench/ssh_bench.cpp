// SSH layer benchmarks against OpenSSH on loopback, same sshd and same cipher for both clients:
//   channel:    1 GiB read from an exec channel vs `ssh host 'head -c 1G /dev/zero' > /dev/null`, several
//               runs: throughput, CPU seconds per GiB of each client (ours: the UI thread and the
//               connection's I/O thread; OpenSSH: the ssh process) and their ratios, medians and ranges
//   round trip: 200 sequential exec("true") on the pooled connection vs 200 `ssh -S <ControlMaster> host
//   true` terminal:   100 MB of text through a TerminalSession (terminal engine + scrollback + tail), MB/s
// Usage: ssh_bench [--instructions] [channel MiB, default 1024] [runs, default 3]. With --instructions the
// benchmark runs itself under callgrind and prints the channel's instructions per byte of both clients (16
// MiB unless told) instead. Needs root (the sshd fixture creates its test account). Prints figures and ratios
// (>= 1.0: we are faster).

#include "security/file_keychain.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "support/bench_peer.h"
#include "support/check.h"
#include "support/measure.h"
#include "support/sshd_fixture.h"
#include "support/terminal_text.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>

#include <cstdio>

using namespace brisklane;
using namespace brisklane::test;

namespace {

constexpr qint64 mib = qint64(1) << 20;
constexpr int roundTrips = 200;
constexpr qint64 terminalBytes = 100'000'000;
using bench::cipher;

QStringList sshArguments(const SshdFixture& sshd) {
    return bench::opensshArguments(sshd);
}

struct SshRun {
    double seconds = 0;
    qint64 pid = 0;
};

// Runs ssh (or `program`, which runs ssh) with the arguments, output thrown away; gives the wall time in
// seconds and the PID it had. Stops the benchmark unless it exits with 0.
SshRun runSsh(const QStringList& arguments, const QString& program = QStringLiteral("ssh")) {
    QProcess ssh;
    ssh.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    ssh.start(program, arguments);
    const qint64 pid = ssh.processId();
    ssh.waitForFinished(-1);
    bench::check(ssh.exitStatus() == QProcess::NormalExit && ssh.exitCode() == 0, "%s %s: exit %d, %s",
                 qPrintable(program), qPrintable(arguments.join(QLatin1Char(' '))), ssh.exitCode(),
                 ssh.readAllStandardError().constData());
    return {double(clock.nsecsElapsed()) / 1e9, pid};
}

double readChannel(SshConnection& connection, qint64 bytes) {
    QElapsedTimer clock;
    clock.start();
    auto opening = connection.openExec(QStringLiteral("head -c %1 /dev/zero").arg(bytes));
    std::unique_ptr<SshChannel> channel = await(std::move(opening));
    qint64 received = 0;
    QObject::connect(channel.get(), &SshChannel::dataReceived,
                     [&](const QByteArray& data, bool) { received += data.size(); });
    QEventLoop loop;
    QObject::connect(channel.get(), &SshChannel::finished, &loop, &QEventLoop::quit);
    channel->resume();
    loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    bench::check(received == bytes && channel->exitStatus() == 0,
                 "the channel gave %lld of %lld bytes, exit status %d", received, bytes,
                 channel->exitStatus().value_or(-1));
    return seconds;
}

void execTrue(SshPool& pool, const QString& hostId) {
    const ExecResult result = await(pool.exec(hostId, QStringLiteral("true")));
    bench::check(result.exitCode == 0, "exec(true) gave exit code %d: %s", result.exitCode,
                 qPrintable(result.stderr));
}

int runBenchmark(int argc, char** argv) {
    const bool instructions = argc > 1 && QByteArray(argv[1]) == "--instructions";
    if (instructions) {
        if (auto exitCode = bench::Callgrind::rerunUnderCallgrind(argc, argv))
            return *exitCode;
    }
    QCoreApplication app(argc, argv);
    if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty()) {
        std::printf("ssh_bench skipped: %s\n", qPrintable(reason));
        return 0;
    }
    const int first = instructions ? 2 : 1;
    const qint64 channelBytes =
        (argc > first ? QByteArray(argv[first]).toLongLong() : (instructions ? 16 : 1024)) * mib;
    const int runs = instructions ? 1 : (argc > first + 1 ? QByteArray(argv[first + 1]).toInt() : 3);
    if (channelBytes <= 0 || runs <= 0) {
        std::fprintf(stderr,
                     "usage: ssh_bench [--instructions] [channel MiB, default 1024] [runs, default 3]\n");
        return 2;
    }
    bench::BenchPeer peer;
    const SshdFixture& sshd = peer.sshd;
    AppStore& store = peer.store;
    const Host& host = peer.host;
    const QTemporaryDir& dir = peer.dir;
    SshPool pool(store);
    auto connecting = pool.client(host.id);
    std::shared_ptr<SshConnection> connection = await(std::move(connecting));

    // Channel throughput.
    auto catArguments = [&](qint64 bytes) {
        QStringList arguments = sshArguments(sshd);
        arguments << QStringLiteral("127.0.0.1") << QStringLiteral("head -c %1 /dev/zero").arg(bytes);
        return arguments;
    };
    readChannel(*connection, instructions ? mib : 64 * mib); // warm-up
    if (instructions) {
        bench::Callgrind::zero();
        readChannel(*connection, channelBytes);
        const bench::Instructions ours = bench::Callgrind::dump(QStringLiteral("channel"));
        // OpenSSH's client runs once without data and once with: the difference is the transfer's.
        const QStringList empty = bench::Callgrind::callgrindCommand(QStringLiteral("ssh"), catArguments(0));
        const QStringList full =
            bench::Callgrind::callgrindCommand(QStringLiteral("ssh"), catArguments(channelBytes));
        const bench::Counted fixed = bench::Callgrind::endedProcess(runSsh(empty.mid(1), empty.front()).pid);
        const bench::Counted total = bench::Callgrind::endedProcess(runSsh(full.mid(1), full.front()).pid);
        bench::printInstructions("channel (exec, head -c)", channelBytes, ours, total - fixed);
        return 0;
    }
    std::vector<bench::Sample> oursSamples;
    std::vector<bench::Sample> opensshSamples;
    for (int run = 0; run < runs; ++run) {
        const bench::ClientCpu before = bench::clientCpu();
        const double ours = readChannel(*connection, channelBytes);
        const bench::ClientCpu used = bench::clientCpu() - before;
        oursSamples.push_back({ours, used.total(), used.ioNs});
        const qint64 childrenBefore = bench::endedChildrenCpuNs();
        const double openssh = runSsh(catArguments(channelBytes)).seconds;
        opensshSamples.push_back({openssh, bench::endedChildrenCpuNs() - childrenBefore, -1});
    }
    bench::printComparison("channel (exec, head -c)", channelBytes, oursSamples, opensshSamples);

    // Round trips.
    execTrue(pool, host.id);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < roundTrips; ++i)
        execTrue(pool, host.id);
    const double oursTrips = double(clock.nsecsElapsed()) / 1e9;

    const QString control = QDir(dir.path()).filePath(QStringLiteral("ctl"));
    QStringList master = sshArguments(sshd);
    master << QStringLiteral("-M") << QStringLiteral("-S") << control << QStringLiteral("-f")
           << QStringLiteral("-N") << QStringLiteral("127.0.0.1");
    runSsh(master);
    QStringList through = sshArguments(sshd);
    through << QStringLiteral("-S") << control << QStringLiteral("127.0.0.1") << QStringLiteral("true");
    runSsh(through); // warm-up
    clock.restart();
    for (int i = 0; i < roundTrips; ++i)
        runSsh(through);
    const double opensshTrips = double(clock.nsecsElapsed()) / 1e9;
    QStringList exitMaster = sshArguments(sshd);
    exitMaster << QStringLiteral("-S") << control << QStringLiteral("-O") << QStringLiteral("exit")
               << QStringLiteral("127.0.0.1");
    runSsh(exitMaster);
    std::printf(
        "round trip x%d exec(true): brisklane %.2f ms each, OpenSSH ControlMaster %.2f ms each, ratio %.2f\n",
        roundTrips, oursTrips * 1000 / roundTrips, opensshTrips * 1000 / roundTrips,
        opensshTrips / oursTrips);

    // Terminal model.
    TerminalSession session(host.id, pool, store);
    const QByteArray block = bench::terminalText();
    clock.restart();
    qint64 fed = 0;
    while (fed < terminalBytes) {
        session.receiveOutput(block);
        fed += block.size();
    }
    const double terminalSeconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf("terminal model: %.0f MB through the terminal engine + scrollback + tail in %.2f s: %.0f "
                "MB/s (target 100)\n",
                double(fed) / 1e6, terminalSeconds, double(fed) / 1e6 / terminalSeconds);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return bench::guarded("ssh_bench", [&] { return runBenchmark(argc, argv); });
}
