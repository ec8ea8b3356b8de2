// SSH layer benchmarks against OpenSSH on loopback, same sshd and same cipher for both clients:
//   channel:    1 GiB read from an exec channel vs `ssh host 'head -c 1G /dev/zero' > /dev/null`
//   round trip: 200 sequential exec("true") on the pooled connection vs 200 `ssh -S <ControlMaster> host
//   true` terminal:   100 MB of text through a TerminalSession (terminal engine + scrollback + tail), MB/s
// Needs root (the sshd fixture creates its test account). Prints figures and ratios (>= 1.0: we are faster).

#include "security/file_keychain.h"
#include "ssh/ssh_channel.h"
#include "ssh/ssh_connection.h"
#include "ssh/ssh_pool.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "support/bench_peer.h"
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

constexpr qint64 channelBytes = qint64(1) << 30;
constexpr int roundTrips = 200;
constexpr qint64 terminalBytes = 100'000'000;
using bench::cipher;

QStringList sshArguments(const SshdFixture& sshd) {
    return bench::opensshArguments(sshd);
}

// Runs ssh with the arguments, output thrown away; gives the wall time in seconds.
double runSsh(const QStringList& arguments) {
    QProcess ssh;
    ssh.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    ssh.start(QStringLiteral("ssh"), arguments);
    ssh.waitForFinished(-1);
    if (ssh.exitCode() != 0)
        std::fprintf(stderr, "ssh failed: %s\n", ssh.readAllStandardError().constData());
    return double(clock.nsecsElapsed()) / 1e9;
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
    if (received != bytes)
        std::fprintf(stderr, "channel gave %lld of %lld bytes\n", received, bytes);
    return seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty()) {
        std::printf("ssh_bench skipped: %s\n", qPrintable(reason));
        return 0;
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
    readChannel(*connection, 64 << 20); // warm-up
    const double ours = readChannel(*connection, channelBytes);
    QStringList catArguments = sshArguments(sshd);
    catArguments << QStringLiteral("127.0.0.1") << QStringLiteral("head -c %1 /dev/zero").arg(channelBytes);
    const double openssh = runSsh(catArguments);
    const double mib = double(channelBytes) / (1 << 20);
    std::printf("channel 1 GiB (%s): brisklane %.0f MiB/s, OpenSSH %.0f MiB/s, ratio %.2f\n", cipher,
                mib / ours, mib / openssh, openssh / ours);

    // Round trips.
    await(pool.exec(host.id, QStringLiteral("true")));
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < roundTrips; ++i)
        await(pool.exec(host.id, QStringLiteral("true")));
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
