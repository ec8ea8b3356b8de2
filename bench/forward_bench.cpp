// Tunnel benchmarks against OpenSSH on loopback, same sshd and same cipher for both clients:
//   local:   N bytes from a TCP source on this PC through our local tunnel vs `ssh -N -L`, to a counting sink
//   SOCKS5:  curl downloading an N-byte file from `python3 -m http.server` through our SOCKS5 proxy vs
//            `ssh -N -D`
//   remote:  N bytes from the source on this PC through our remote tunnel vs `ssh -N -R`, the sink connecting
//            to the port sshd listens on
//   echo:    round trips of one byte through a second tunnel of the same connection while a transfer runs
//   memory:  100 MiB through our local tunnel to a sink that reads 1 MiB every 10 ms; growth of the peak RSS
// Usage: forward_bench [--instructions] [MiB per transfer, default 1024] [runs, default 3]. Each run moves
// the same bytes through ours and then through OpenSSH; the figures are medians and ranges over the runs:
// throughput, CPU seconds per GiB of each client (ours: the UI thread and the connection's I/O thread of this
// process; OpenSSH: the ssh process), and the ratios OpenSSH / ours (>= 1.0: we are faster or cheaper).
// With --instructions the benchmark runs itself under callgrind (16 MiB unless told) and prints instructions
// per byte of both clients instead. Needs root (the sshd fixture creates its test account).
//
// The tunnels of ForwardService run on this (main) thread's event loop; the blocking source and sink run on
// threads of their own while the main thread sits in a QEventLoop until they are done.

#include "forwarding/forward_service.h"
#include "security/file_keychain.h"
#include "ssh/ssh_pool.h"
#include "storage/app_store.h"
#include "support/bench_peer.h"
#include "support/check.h"
#include "support/loopback_server.h"
#include "support/measure.h"
#include "support/sshd_fixture.h"
#include "support/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace brisklane;
using namespace brisklane::test;

namespace {

using bench::cipher;
constexpr qint64 mib = qint64(1) << 20;
constexpr qint64 warmUpBytes = 16 * mib;
constexpr qint64 slowBytes = 100 * mib;
constexpr qint64 slowChunk = mib;
constexpr int slowPauseMs = 10;

QStringList sshArguments(const SshdFixture& sshd) {
    return bench::opensshArguments(sshd, {QStringLiteral("-o"), QStringLiteral("ExitOnForwardFailure=yes")});
}

// A port nobody listens on right now (for listeners that take a port number, not 0).
int freePort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Whether something listens on 127.0.0.1:port (read from /proc/net/tcp, so nothing connects to it).
bool listening(int port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray local = "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
            return true;
    }
    return false;
}

bool waitListening(int port, int timeoutMs = 15000) {
    QElapsedTimer clock;
    clock.start();
    while (!listening(port)) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// An OpenSSH client or helper server, started at once and stopped by its PID.
class Child {
public:
    Child(const QString& program, const QStringList& arguments) {
        _process.setStandardOutputFile(QProcess::nullDevice());
        _process.start(program, arguments);
        bench::check(_process.waitForStarted(), "%s did not start", qPrintable(program));
    }
    ~Child() {
        const qint64 pid = _process.processId();
        if (pid > 0 && _process.state() != QProcess::NotRunning) {
            ::kill(pid_t(pid), SIGTERM);
            if (!_process.waitForFinished(5000))
                ::kill(pid_t(pid), SIGKILL);
        }
        _process.waitForFinished(5000);
    }
    // Standard error so far, for failure messages.
    QByteArray errors() { return _process.readAllStandardError(); }
    qint64 pid() const { return _process.processId(); }

private:
    QProcess _process;
};

// A TCP server on 127.0.0.1 that writes `setBytes` bytes of a fixed pattern to every client, as fast as the
// client takes them, then ends its sending half. Each connection is served on a thread of its own.
class SourceServer {
public:
    SourceServer() {
        _pattern.resize(256 * 1024);
        for (qsizetype i = 0; i < _pattern.size(); ++i)
            _pattern[i] = char('a' + (i * 7) % 26);
    }

    int port() const { return _server.port(); }
    void setBytes(qint64 bytes) { _bytes = bytes; }

private:
    void _serve(int fd, qint64 bytes) const {
        qint64 sent = 0;
        while (sent < bytes) {
            const size_t want = size_t(std::min<qint64>(bytes - sent, _pattern.size()));
            const ssize_t n = ::send(fd, _pattern.constData(), want, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += n;
        }
        ::shutdown(fd, SHUT_WR);
    }

    QByteArray _pattern;
    std::atomic<qint64> _bytes{0};
    LoopbackServer _server{
        [this](int fd) { _serve(fd, _bytes.load()); }}; // last: serves once the rest exists
};

// Runs `work` on a thread of its own while this thread runs its event loop; returns when the work is done.
template <typename F>
void runBeside(F work) {
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    loop.exec();
    thread->wait();
}

struct Received {
    qint64 bytes = 0;
    double seconds = 0;
};

// Connects to 127.0.0.1:port and reads until `expected` bytes came or the stream ends. With `chunk` > 0 it
// reads `chunk` bytes at a time and pauses `pauseMs` after each: a slow reader.
Received sink(int port, qint64 expected, qint64 chunk = 0, int pauseMs = 0) {
    Received result;
    QElapsedTimer clock;
    clock.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return result;
    }
    std::vector<char> buffer(size_t(chunk > 0 ? chunk : 256 * 1024));
    while (result.bytes < expected) {
        const size_t want = size_t(std::min<qint64>(qint64(buffer.size()), expected - result.bytes));
        const ssize_t n = ::recv(fd, buffer.data(), want, chunk > 0 ? MSG_WAITALL : 0);
        if (n <= 0)
            break;
        result.bytes += n;
        if (chunk > 0)
            QThread::msleep(pauseMs);
    }
    result.seconds = double(clock.nsecsElapsed()) / 1e9;
    ::close(fd);
    return result;
}

// Moves `bytes` from the source through the tunnel listening on `port`; gives the seconds taken.
double transfer(SourceServer& source, int port, qint64 bytes) {
    source.setBytes(bytes);
    Received got;
    runBeside([&] { got = sink(port, bytes); });
    bench::check(got.bytes == bytes, "the tunnel on port %d gave %lld of %lld bytes", port, got.bytes, bytes);
    return got.seconds;
}

// Downloads http://127.0.0.1:<httpPort>/file through the SOCKS5 proxy on `socksPort` with curl; gives the
// seconds taken.
double curlThrough(int socksPort, int httpPort, qint64 bytes) {
    QProcess curl;
    QEventLoop loop;
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                QStringLiteral("%{size_download}"), QStringLiteral("--socks5-hostname"),
                QStringLiteral("127.0.0.1:%1").arg(socksPort),
                QStringLiteral("http://127.0.0.1:%1/file").arg(httpPort)});
    if (curl.waitForStarted())
        loop.exec();
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const QByteArray size = curl.readAllStandardOutput().trimmed();
    bench::check(curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0 &&
                     size.toLongLong() == bytes,
                 "curl through port %d: exit %d, %s of %lld bytes", socksPort, curl.exitCode(),
                 size.constData(), bytes);
    return seconds;
}

// A "VmHWM"/"VmRSS" line of /proc/self/status, in KiB.
qint64 statusKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key)) + 1).simplified().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Sets the peak RSS back to the current RSS.
void resetPeakRss() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

class Tunnels {
public:
    Tunnels(AppStore& store, SshPool& pool, QString hostId)
        : _store(store)
        , _service(store, pool)
        , _hostId(std::move(hostId)) {}

    // Saves and starts a tunnel; gives its bind port, or 0 when it did not come up.
    PortForward start(ForwardType type, int targetPort) {
        PortForward f;
        f.hostId = _hostId;
        f.type = type;
        f.bindHost = QStringLiteral("127.0.0.1");
        f.bindPort = freePort();
        f.targetHost = QStringLiteral("127.0.0.1");
        f.targetPort = targetPort;
        await(_store.upsertForward(f));
        await(_service.start(f));
        bench::check(_service.isRunning(f.id) && !_service.errorOf(f.id), "the tunnel did not start: %s",
                     qPrintable(_service.errorOf(f.id).value_or(QString())));
        return f;
    }
    void stop(const PortForward& f) { await(_service.stop(f.id)); }

private:
    AppStore& _store;
    ForwardService _service;
    QString _hostId;
};

// How one client moves the bytes once; gives the seconds taken.
using Move = std::function<double()>;

struct Settings {
    qint64 bytes = 0;
    int runs = 1;
    bool instructions = false; // running under callgrind: count instructions instead of timing
};

// Starts an OpenSSH client; under callgrind it runs under callgrind too.
std::unique_ptr<Child> startOpenssh(const Settings& settings, const QStringList& arguments) {
    if (!settings.instructions)
        return std::make_unique<Child>(QStringLiteral("ssh"), arguments);
    const QStringList command = bench::Callgrind::callgrindCommand(QStringLiteral("ssh"), arguments);
    return std::make_unique<Child>(command.front(), command.mid(1));
}

int listenTimeoutMs(const Settings& settings) {
    return settings.instructions ? 120000 : 15000;
}

// Moves the bytes through ours and then through OpenSSH's client `openssh` (its PID), `settings.runs` times,
// and prints medians and ranges of throughput and CPU per GiB; under callgrind, one transfer each and the
// instructions per byte.
void compare(const char* what, const char* label, const Settings& settings, qint64 openssh, const Move& ours,
             const Move& theirs) {
    if (settings.instructions) {
        bench::Callgrind::zero();
        ours();
        const bench::Instructions counted = bench::Callgrind::dump(QString::fromLatin1(label));
        bench::Callgrind::zeroProcess(openssh);
        theirs();
        const bench::Counted opensshCount =
            bench::Callgrind::dumpProcess(openssh, QString::fromLatin1(label));
        bench::printInstructions(what, settings.bytes, counted, opensshCount);
        return;
    }
    std::vector<bench::Sample> oursSamples;
    std::vector<bench::Sample> opensshSamples;
    for (int run = 0; run < settings.runs; ++run) {
        const bench::ClientCpu before = bench::clientCpu();
        const double oursSeconds = ours();
        const bench::ClientCpu used = bench::clientCpu() - before;
        oursSamples.push_back({oursSeconds, used.total(), used.ioNs});

        const qint64 opensshBefore = bench::processCpuNs(openssh);
        const double opensshSeconds = theirs();
        opensshSamples.push_back({opensshSeconds, bench::processCpuNs(openssh) - opensshBefore, -1});
    }
    bench::printComparison(what, settings.bytes, oursSamples, opensshSamples);
}

// Round trips of one byte through the echo server behind `echoPort` while `bytes` go through `port`.
struct Echoes {
    std::vector<double> ms;
    qint64 transferred = 0;
};

Echoes echoDuringTransfer(SourceServer& source, int port, int echoPort, qint64 bytes) {
    source.setBytes(bytes);
    Echoes echoes;
    std::atomic<bool> done{false};
    runBeside([&] {
        std::thread pinger([&] {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            timeval timeout{10, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(echoPort));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                QThread::msleep(100); // the transfer is under way
                do {                  // at least one round trip, also after a short transfer
                    QElapsedTimer clock;
                    clock.start();
                    char byte = 'x';
                    if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1 || ::recv(fd, &byte, 1, 0) != 1)
                        break;
                    echoes.ms.push_back(double(clock.nsecsElapsed()) / 1e6);
                    QThread::msleep(5);
                } while (!done);
            }
            ::close(fd);
        });
        echoes.transferred = sink(port, bytes).bytes;
        done = true;
        pinger.join();
    });
    bench::check(echoes.transferred == bytes, "the transfer beside the echoes gave %lld of %lld bytes",
                 echoes.transferred, bytes);
    bench::check(!echoes.ms.empty(), "no byte came back through the echo tunnel on port %d", echoPort);
    return echoes;
}

void printEchoes(const char* who, const Echoes& echoes) {
    const bench::Spread s = bench::spread(echoes.ms);
    std::printf("  %s: %zu round trips, median %.2f ms, max %.2f ms\n", who, echoes.ms.size(), s.median,
                s.high);
}

// Echoes every byte back to its sender.
void echo(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0 || ::send(fd, buffer, size_t(n), MSG_NOSIGNAL) != n)
            return;
    }
}

} // namespace

static int runBenchmark(int argc, char** argv) {
    const bool instructions = argc > 1 && QByteArray(argv[1]) == "--instructions";
    if (instructions) {
        if (auto exitCode = bench::Callgrind::rerunUnderCallgrind(argc, argv))
            return *exitCode;
    }
    QCoreApplication app(argc, argv);
    if (const QString reason = SshdFixture::skipReason(); !reason.isEmpty()) {
        std::printf("forward_bench skipped: %s\n", qPrintable(reason));
        return 0;
    }
    const int first = instructions ? 2 : 1;
    Settings settings;
    settings.instructions = instructions;
    settings.bytes = (argc > first ? QByteArray(argv[first]).toLongLong() : (instructions ? 16 : 1024)) * mib;
    settings.runs = instructions ? 1 : (argc > first + 1 ? QByteArray(argv[first + 1]).toInt() : 3);
    if (settings.bytes <= 0 || settings.runs <= 0) {
        std::fprintf(stderr, "usage: forward_bench [--instructions] [MiB per transfer, default 1024] [runs, "
                             "default 3]\n");
        return 2;
    }
    const qint64 bytes = settings.bytes;
    const qint64 warmUp = instructions ? mib : warmUpBytes;
    bench::BenchPeer peer;
    const SshdFixture& sshd = peer.sshd;
    AppStore& store = peer.store;
    const Host& host = peer.host;
    SshPool pool(store);
    Tunnels tunnels(store, pool, host.id);
    SourceServer source;
    LoopbackServer echoServer(echo);

    // Local tunnel; a second one to the echo server shares the connection.
    {
        const PortForward f = tunnels.start(ForwardType::local, source.port());
        const PortForward e = tunnels.start(ForwardType::local, echoServer.port());
        const int port = freePort();
        const int echoPort = freePort();
        QStringList arguments = sshArguments(sshd);
        arguments << QStringLiteral("-N") << QStringLiteral("-L")
                  << QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(port).arg(source.port())
                  << QStringLiteral("-L")
                  << QStringLiteral("127.0.0.1:%1:127.0.0.1:%2").arg(echoPort).arg(echoServer.port())
                  << QStringLiteral("127.0.0.1");
        auto ssh = startOpenssh(settings, arguments);
        bench::check(waitListening(port, listenTimeoutMs(settings)), "ssh -L did not listen: %s",
                     ssh->errors().constData());
        transfer(source, f.bindPort, warmUp);
        transfer(source, port, warmUp);
        compare(
            "local tunnel", "local", settings, ssh->pid(),
            [&] { return transfer(source, f.bindPort, bytes); },
            [&] { return transfer(source, port, bytes); });
        if (!instructions) {
            std::printf("echo through a second tunnel of the same connection during a %lld MiB transfer:\n",
                        bytes / mib);
            printEchoes("brisklane", echoDuringTransfer(source, f.bindPort, e.bindPort, bytes));
            printEchoes("OpenSSH  ", echoDuringTransfer(source, port, echoPort, bytes));
            std::fflush(stdout);
        }
        tunnels.stop(e);
        tunnels.stop(f);
    }

    // SOCKS5 proxy, curl fetching a file from a local HTTP server.
    {
        QTemporaryDir web;
        QFile file(QDir(web.path()).filePath(QStringLiteral("file")));
        bench::check(file.open(QIODevice::WriteOnly) && file.resize(bytes), "cannot make the %lld-byte file",
                     bytes);
        file.close();
        const int httpPort = freePort();
        Child http(QStringLiteral("python3"),
                   {QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"),
                    QStringLiteral("127.0.0.1"), QStringLiteral("--directory"), web.path(),
                    QString::number(httpPort)});
        bench::check(waitListening(httpPort), "http.server did not listen: %s", http.errors().constData());

        const PortForward f = tunnels.start(ForwardType::dynamic, 0);
        const int port = freePort();
        QStringList arguments = sshArguments(sshd);
        arguments << QStringLiteral("-N") << QStringLiteral("-D") << QStringLiteral("127.0.0.1:%1").arg(port)
                  << QStringLiteral("127.0.0.1");
        auto ssh = startOpenssh(settings, arguments);
        bench::check(waitListening(port, listenTimeoutMs(settings)), "ssh -D did not listen: %s",
                     ssh->errors().constData());
        compare(
            "SOCKS5 + curl", "socks", settings, ssh->pid(),
            [&] { return curlThrough(f.bindPort, httpPort, bytes); },
            [&] { return curlThrough(port, httpPort, bytes); });
        tunnels.stop(f);
    }

    // Remote tunnel: sshd listens, the source is on this PC.
    {
        const PortForward f = tunnels.start(ForwardType::remote, source.port());
        bench::check(waitListening(f.bindPort), "sshd did not listen for our remote tunnel");
        const int port = freePort();
        QStringList arguments = sshArguments(sshd);
        arguments << QStringLiteral("-N") << QStringLiteral("-R")
                  << QStringLiteral("%1:127.0.0.1:%2").arg(port).arg(source.port())
                  << QStringLiteral("127.0.0.1");
        auto ssh = startOpenssh(settings, arguments);
        bench::check(waitListening(port, listenTimeoutMs(settings)), "ssh -R did not listen: %s",
                     ssh->errors().constData());
        transfer(source, f.bindPort, warmUp);
        transfer(source, port, warmUp);
        compare(
            "remote tunnel", "remote", settings, ssh->pid(),
            [&] { return transfer(source, f.bindPort, bytes); },
            [&] { return transfer(source, port, bytes); });
        tunnels.stop(f);
    }
    if (instructions)
        return 0;

    // Peak memory while a slow reader holds the relay back.
    {
        const PortForward f = tunnels.start(ForwardType::local, source.port());
        transfer(source, f.bindPort, warmUpBytes);
        source.setBytes(slowBytes);
        resetPeakRss();
        const qint64 before = statusKiB("VmRSS:");
        Received got;
        runBeside([&] { got = sink(f.bindPort, slowBytes, slowChunk, slowPauseMs); });
        const qint64 peak = statusKiB("VmHWM:");
        tunnels.stop(f);
        bench::check(got.bytes == slowBytes, "the slow reader got %lld of %lld bytes", got.bytes, slowBytes);
        std::printf(
            "slow reader, %lld MiB at 1 MiB per %d ms through our local tunnel in %.2f s: RSS %.1f MiB "
            "before, peak %.1f MiB, growth %.1f MiB\n",
            slowBytes / mib, slowPauseMs, got.seconds, double(before) / 1024, double(peak) / 1024,
            double(peak - before) / 1024);
    }
    return 0;
}

int main(int argc, char** argv) {
    return bench::guarded("forward_bench", [&] { return runBenchmark(argc, argv); });
}
