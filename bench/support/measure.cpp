/*
 * Measures what a transfer costs and prints it next to OpenSSH's cost, in two independent ways.
 * For CPU time, callers read thread, process or child counters before and after the work,
 * subtract, and pass the samples to the comparison printer. For instruction counts, the benchmark
 * first restarts itself under callgrind, then zeroes the counters, does the work and requests a
 * dump, whose text is parsed into totals and into crypto, copy and remaining shares. An
 * environment variable carries the dump folder from the outer process to the restarted one, and
 * every dump is written to and looked up in that folder.
 */
#include "support/measure.h"

#include "ssh/ssh_io_loop.h"
#include "support/check.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define BRISKLANE_HAS_CALLGRIND 1
#else
#define BRISKLANE_HAS_CALLGRIND 0
#endif

namespace brisklane::bench {

namespace {

constexpr double gib = double(qint64(1) << 30);
// Set by the outer process just before it starts valgrind and read back by outputDir in the
// restarted one.
constexpr const char* dirVariable = "BRISKLANE_CALLGRIND_DIR";

// A file that cannot be opened gives the same empty result as an empty one. Callers rely on this
// for /proc entries that vanish when a thread ends.
QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The number after `key` at the start of a line of a callgrind dump ("summary: 123"); -1 when absent.
qint64 dumpField(const QByteArray& text, const QByteArray& key) {
    // The key counts only at the start of a line, so the same text inside a function name is not
    // taken for the field. A match after a newline is moved one byte on, to the key itself.
    qsizetype at = text.startsWith(key) ? 0 : text.indexOf("\n" + key);
    if (at < 0)
        return -1;
    if (at > 0)
        ++at;
    const qsizetype end = text.indexOf('\n', at);
    // For "summary: 123" followed by a newline, the key takes 8 bytes and the line ends at 12, so
    // 4 bytes are cut out and trimmed to 123. Without a final newline the length -1 takes the rest
    // of the text.
    return text.mid(at + key.size(), end < 0 ? -1 : end - at - key.size()).trimmed().toLongLong();
}

// Gives no sign of failure: a program that is absent or fails leaves just its output, if any. The
// dump methods notice by finding no dump and then print this text as the reason.
QString runQuiet(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
}

// Whether a function (callgrind_annotate's "file:function [object]" text) is the cipher or MAC: libcrypto's
// code, or libssh's and OpenSSH's own cipher and MAC functions.
bool isCrypto(const QString& where) {
    // Static, so the pattern is built once although each function line of a dump may be tested. It
    // matches anywhere in the text, so a function counts as crypto through its object alone, such
    // as one in libcrypto.
    static const QRegularExpression crypto(
        QStringLiteral("libcrypto|aes|gcm|ghash|gmac|chacha|poly1305|umac|hmac|sha1|sha256|sha512|"
                       "cipher_crypt|ssh_cipher|EVP_|CRYPTO_|ossl_|evp_"),
        QRegularExpression::CaseInsensitiveOption);
    return crypto.match(where).hasMatch();
}

bool isCopy(const QString& function) {
    static const QRegularExpression copy(QStringLiteral("mem(cpy|move|set)|__memcpy|__memmove|__memset"));
    return copy.match(function).hasMatch();
}

} // namespace

Split& Split::operator+=(const Split& other) {
    crypto += other.crypto;
    copy += other.copy;
    rest += other.rest;
    return *this;
}

Split Split::operator-(const Split& other) const {
    return {crypto - other.crypto, copy - other.copy, rest - other.rest};
}

// A negative total marks a count that could not be read. Subtracting with one would give a
// believable but wrong number, so the result is a default Counted instead.
Counted Counted::operator-(const Counted& other) const {
    if (total < 0 || other.total < 0)
        return {};
    return {total - other.total, split - other.split};
}

// Goes through the dump once, carrying the current object, the current function's kind and the
// pending-call flag from line to line. A dump that cannot be opened gives a default Split.
Split Callgrind::split(const QString& dumpFile) {
    // The dump's exclusive cost per function: the cost lines under "fn=", except the one after each "calls="
    // line, which is the inclusive cost of that call. Names may be compressed: "(id) name" defines an id,
    // "(id)" refers to it, for functions (fn=, cfn=) and objects (ob=, cob=).
    Split split;
    QFile file(dumpFile);
    if (!file.open(QIODevice::ReadOnly))
        return split;
    QHash<QByteArray, QByteArray> functions, objects;
    auto name = [](QHash<QByteArray, QByteArray>& names, const QByteArray& text) {
        // A name without an id is used as it stands. "(5) memcpy" is stored under "(5)" and
        // returns memcpy; a later bare "(5)" looks it up again. An id never defined gives an empty
        // name, which ends up in the rest.
        if (!text.startsWith('('))
            return text;
        const qsizetype close = text.indexOf(')');
        const QByteArray id = text.left(close + 1);
        const QByteArray rest = text.mid(close + 1).trimmed();
        if (!rest.isEmpty())
            names.insert(id, rest);
        return names.value(id);
    };
    QByteArray object;
    enum class Kind { crypto, copy, rest } kind = Kind::rest;
    bool callCost = false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const char first = line.front();
        // Cost lines open with a position, either absolute or relative to the previous one (+, -
        // or *). The number after the last space is the cost, so "+3 120" adds 120 to the current
        // function's kind.
        if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '*') {
            // Reads and clears the flag in one step, so exactly one cost line is skipped after
            // each call. Adding it would count the callee's work twice, once here and once under
            // its own fn= line.
            if (std::exchange(callCost, false))
                continue;
            const qint64 cost = line.mid(line.lastIndexOf(' ') + 1).toLongLong();
            (kind == Kind::crypto ? split.crypto : kind == Kind::copy ? split.copy : split.rest) += cost;
        } else if (line.startsWith("fn=")) {
            const QString function = QString::fromUtf8(name(functions, line.mid(3)));
            // Copying is tested first, so a memcpy inside libcrypto counts as copy and not as
            // crypto. The kind is settled here with the object seen last, and holds until the next
            // fn= line.
            kind = isCopy(function)                                                        ? Kind::copy
                   : isCrypto(function + QStringLiteral(" [") + QString::fromUtf8(object)) ? Kind::crypto
                                                                                           : Kind::rest;
        } else if (line.startsWith("ob=")) {
            object = name(objects, line.mid(3));
        } else if (line.startsWith("cfn=")) {
            // The returned name is not needed, but the call is: a callee's name may be spelled out
            // here for the first time, and later fn= lines then give just its id.
            name(functions, line.mid(4));
        } else if (line.startsWith("cob=")) {
            name(objects, line.mid(4));
        } else if (line.startsWith("calls=")) {
            callCost = true;
        }
    }
    return split;
}

// The first field of schedstat is the time the thread has spent on a CPU, in nanoseconds. The
// result is -1 when the file cannot be read, for example because the thread has ended.
qint64 taskCpuNs(qint64 pid, qint64 tid) {
    const QByteArray text = readSmallFile(QStringLiteral("/proc/%1/task/%2/schedstat").arg(pid).arg(tid));
    if (text.isEmpty())
        return -1;
    return text.split(' ').value(0).toLongLong();
}

// Adds up the threads alive now; the time of threads that have already ended is not included. One
// that ends between the listing and the read adds 0, not the -1 that marks it as unreadable.
qint64 processCpuNs(qint64 pid) {
    const QStringList tasks =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (tasks.isEmpty())
        return -1;
    qint64 sum = 0;
    for (const QString& task : tasks)
        sum += std::max<qint64>(0, taskCpuNs(pid, task.toLongLong()));
    return sum;
}

// The kernel adds a child's time here once the child has ended and been waited for, so read it
// after the wait. The value grows over the life of this process; one run's cost is the difference
// of two readings.
qint64 endedChildrenCpuNs() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto ns = [](const timeval& t) { return qint64(t.tv_sec) * 1'000'000'000 + qint64(t.tv_usec) * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// User and system time of the whole process, including threads that have already ended, which
// processCpuNs leaves out.
qint64 selfCpuNs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto ns = [](const timeval& t) { return qint64(t.tv_sec) * 1'000'000'000 + qint64(t.tv_usec) * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

// Splits this process's time by thread. On Linux the main thread's id equals the process id, which
// identifies the UI thread; I/O threads are found by name, and several of them are added together.
// Other threads, such as the benchmark's own, are left out.
ClientCpu clientCpu() {
    const qint64 pid = ::getpid();
    ClientCpu cpu;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        const qint64 tid = task.toLongLong();
        if (tid == pid) {
            cpu.uiNs += std::max<qint64>(0, taskCpuNs(pid, tid));
            continue;
        }
        const QByteArray name =
            readSmallFile(QStringLiteral("/proc/%1/task/%2/comm").arg(pid).arg(tid)).trimmed();
        // Linux keeps at most 15 bytes of a thread's name, so ioThreadName must fit in that for
        // the comparison to match.
        if (name == SshIoLoop::ioThreadName)
            cpu.ioNs += std::max<qint64>(0, taskCpuNs(pid, tid));
    }
    return cpu;
}

// An even count takes the mean of the two middle values: 1, 2, 4, 8 gives a median of 3 with a
// range of 1 to 8. The empty check has to come first, as front and back need an element.
Spread spread(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// Pairs run i of one side with run i of the other and ignores surplus runs. Ratios are formed per
// pair and then summarised, so the printed ratio need not equal the quotient of the two medians.
// Both the byte count and the seconds must be above zero.
void printComparison(const char* what, qint64 bytes, const std::vector<Sample>& ours,
                     const std::vector<Sample>& openssh) {
    const double mb = double(bytes) / 1e6;
    // Scales a run's CPU time to one GiB: a transfer of 256 MiB gives a factor of 4.
    const double perGib = gib / double(bytes);
    std::vector<double> oursMbs, opensshMbs, speedRatios, oursCpu, oursIo, opensshCpu, cpuRatios;
    for (size_t i = 0; i < std::min(ours.size(), openssh.size()); ++i) {
        oursMbs.push_back(mb / ours[i].seconds);
        opensshMbs.push_back(mb / openssh[i].seconds);
        // Above 1 means brisklane was faster: 2 s for OpenSSH against 1.6 s here gives 1.25. The
        // CPU ratio below reads the same way, above 1 when brisklane used less.
        speedRatios.push_back(openssh[i].seconds / ours[i].seconds);
        oursCpu.push_back(double(ours[i].cpuNs) / 1e9 * perGib);
        oursIo.push_back(double(ours[i].ioNs) / 1e9 * perGib);
        opensshCpu.push_back(double(openssh[i].cpuNs) / 1e9 * perGib);
        cpuRatios.push_back(double(openssh[i].cpuNs) / double(std::max<qint64>(1, ours[i].cpuNs)));
    }
    // Passes all three values whatever the format. printf ignores surplus arguments, so the plain
    // "%.2f" used for the I/O thread prints the median alone.
    auto show = [](const Spread& s, const char* format) {
        char text[96];
        std::snprintf(text, sizeof text, format, s.median, s.low, s.high);
        return std::string(text);
    };
    std::printf("%s, %lld MiB x %zu runs (%s), median (range):\n", what, bytes >> 20, oursMbs.size(),
                "aes128-gcm@openssh.com");
    std::printf("  throughput MB/s  brisklane %s  OpenSSH %s  ratio %s\n",
                show(spread(oursMbs), "%.0f (%.0f-%.0f)").c_str(),
                show(spread(opensshMbs), "%.0f (%.0f-%.0f)").c_str(),
                show(spread(speedRatios), "%.2f (%.2f-%.2f)").c_str());
    std::printf("  CPU s/GiB        brisklane %s [I/O thread %s]  OpenSSH %s  ratio %s\n",
                show(spread(oursCpu), "%.2f (%.2f-%.2f)").c_str(), show(spread(oursIo), "%.2f").c_str(),
                show(spread(opensshCpu), "%.2f (%.2f-%.2f)").c_str(),
                show(spread(cpuRatios), "%.2f (%.2f-%.2f)").c_str());
    std::fflush(stdout);
}

bool Callgrind::active() {
#if BRISKLANE_HAS_CALLGRIND
    return RUNNING_ON_VALGRIND != 0;
#else
    return false;
#endif
}

// An empty result tells the caller to carry on, as it already runs under valgrind. Otherwise the
// work has been done in a child process, or could not start, and the value is the exit code to
// return.
std::optional<int> Callgrind::rerunUnderCallgrind(int argc, char** argv) {
    if (active())
        return std::nullopt;
    const QString valgrind = QStandardPaths::findExecutable(QStringLiteral("valgrind"));
    if (!BRISKLANE_HAS_CALLGRIND || valgrind.isEmpty()) {
        std::fprintf(stderr, "--instructions needs valgrind (and its callgrind.h at build time)\n");
        return 1;
    }
    // A writable array and not a pointer to a literal, because mkdtemp replaces the X characters
    // in place.
    char pattern[] = "/tmp/brisklane-callgrind-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv(dirVariable, dir, 1);
    // Separate threads make callgrind write one file per thread, which dump needs to tell UI, I/O
    // and other work apart. The link to the running program is resolved here, since in the child
    // /proc/self/exe would mean another process.
    QStringList arguments = {QStringLiteral("--tool=callgrind"), QStringLiteral("--quiet"),
                             QStringLiteral("--separate-threads=yes"),
                             QStringLiteral("--callgrind-out-file=%1/ours").arg(QString::fromLocal8Bit(dir)),
                             QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))};
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    std::printf("instruction counts under callgrind; dumps in %s (callgrind_annotate reads them)\n", dir);
    // The child writes to the same output, so the buffered line has to go out before it starts or
    // it could appear after the child's results.
    std::fflush(stdout);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(valgrind, arguments);
    // Waits without a limit, as a run under callgrind takes many times longer than a plain one.
    process.waitForFinished(-1);
    return process.exitCode();
}

QString Callgrind::outputDir() {
    return QString::fromLocal8Bit(qgetenv(dirVariable));
}

// Callgrind's client requests zero and dump the calling thread only; callgrind_control (through valgrind's
// gdbserver) reaches every thread of the process.
void Callgrind::zero() {
    zeroProcess(::getpid());
}

// Asks callgrind for a dump of this process and sorts its threads into UI, I/O and other. The
// static counter mirrors callgrind's own dump number in the file names, so each dump of this
// process has to go through here or the two drift apart.
Instructions Callgrind::dump(const QString& label) {
    Instructions counts;
    static int dumps = 0;
    const QString output = runQuiet(QStringLiteral("callgrind_control"),
                                    {QStringLiteral("-d"), label, QString::number(::getpid())});
    ++dumps;
    // One file per thread: ours.<dump>-<thread>.
    const QDir dir(outputDir());
    const QStringList files =
        dir.entryList({QStringLiteral("ours.%1-*").arg(dumps)}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const QByteArray text = readSmallFile(dir.filePath(file));
        const qint64 cost = std::max<qint64>(0, dumpField(text, "summary:"));
        // Thread 1 is the main thread, here the UI thread. Dumps carry no thread names, so the I/O
        // and writer threads are recognised by their run functions appearing in the text.
        if (dumpField(text, "thread:") == 1)
            counts.ui += cost;
        else if (text.contains("SshIoLoop::_run") || text.contains("BackgroundWriter::_run"))
            counts.io += cost;
        else {
            counts.other += cost;
            // Skips the split below, so the benchmark's own threads stay out of the per-function
            // figures just as they stay out of the client's total.
            continue;
        }
        counts.clientSplit += split(dir.filePath(file));
    }
    // The counts stay as they were initialised in this case; printInstructions refuses a client
    // count that is not above zero.
    if (files.isEmpty())
        std::fprintf(stderr, "no callgrind dump %d (%s) in %s: %s\n", dumps, qPrintable(label),
                     qPrintable(dir.path()), qPrintable(output));
    return counts;
}

// Callgrind itself replaces %p with the process id, so process 4711 writes openssh.4711, the name
// that endedProcess looks for. Qt's arg fills in just the numbered %1.
QStringList Callgrind::callgrindCommand(const QString& program, const QStringList& arguments,
                                        bool withChildren) {
    QStringList command{QStringLiteral("valgrind"), QStringLiteral("--tool=callgrind"),
                        QStringLiteral("--quiet"),
                        QStringLiteral("--callgrind-out-file=%1/openssh.%p").arg(outputDir())};
    if (withChildren)
        command << QStringLiteral("--trace-children=yes");
    return command + QStringList{program} + arguments;
}

// Finds the processes that run started by comparing the folder before and after. They must have
// ended when run returns, because callgrind writes the final dump at exit. One new dump without a
// summary voids the whole sum, so a partial total is never returned.
Counted Callgrind::endedProcesses(const std::function<void()>& run) {
    const QDir dir(outputDir());
    const QStringList before = dir.entryList({QStringLiteral("openssh.*")}, QDir::Files);
    run();
    Counted sum{0, {}};
    for (const QString& file : dir.entryList({QStringLiteral("openssh.*")}, QDir::Files)) {
        if (before.contains(file))
            continue;
        const qint64 total = dumpField(readSmallFile(dir.filePath(file)), "summary:");
        if (total < 0)
            return {};
        sum.total += total;
        sum.split += split(dir.filePath(file));
    }
    return sum;
}

void Callgrind::zeroProcess(qint64 pid) {
    runQuiet(QStringLiteral("callgrind_control"), {QStringLiteral("-z"), QString::number(pid)});
}

// For a process that keeps running, such as a server; endedProcess handles one that has exited.
Counted Callgrind::dumpProcess(qint64 pid, const QString& label) {
    const QString output =
        runQuiet(QStringLiteral("callgrind_control"), {QStringLiteral("-d"), label, QString::number(pid)});
    // The dump is written before callgrind_control returns; the newest dump of this process with the label.
    const QDir dir(outputDir());
    // Looks up to 50 times with a pause of 100 ms, so it gives up after about five seconds. Files
    // are sorted newest first, so the latest dump wins when a label is used again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        const QStringList files =
            dir.entryList({QStringLiteral("openssh.%1.*").arg(pid)}, QDir::Files, QDir::Time);
        for (const QString& file : files) {
            const QByteArray text = readSmallFile(dir.filePath(file));
            if (text.contains("Trigger: dump " + label.toUtf8() + "\n") ||
                text.contains("Trigger: dump " + label.toUtf8()))
                return {dumpField(text, "summary:"), split(dir.filePath(file))};
        }
        QThread::msleep(100);
    }
    std::fprintf(stderr, "no callgrind dump of process %lld: %s\n", pid, qPrintable(output));
    return {};
}

// The dump written at exit has no number after the process id, unlike those made on request, so
// the process must have ended before this is called.
Counted Callgrind::endedProcess(qint64 pid) {
    const QString file = QDir(outputDir()).filePath(QStringLiteral("openssh.%1").arg(pid));
    const qint64 total = dumpField(readSmallFile(file), "summary:");
    return total < 0 ? Counted{} : Counted{total, split(file)};
}

// Throws a Failure when either side has no count, so call it inside guarded to turn that into an
// exit code. The ratio is OpenSSH over brisklane: 3.0 against 2.0 instructions per byte gives
// 1.50, and above 1 means brisklane needs fewer.
void printInstructions(const char* what, qint64 bytes, const Instructions& ours, const Counted& openssh) {
    check(ours.client() > 0 && openssh.total > 0, "%s: no instruction count (ours %lld, OpenSSH %lld)", what,
          ours.client(), openssh.total);
    const double b = double(bytes);
    std::printf(
        "%s, %lld MiB under callgrind: instructions per byte brisklane %.2f [I/O thread %.2f, UI thread "
        "%.2f; benchmark's own threads %.2f], OpenSSH %.2f, ratio %.2f\n",
        what, bytes >> 20, double(ours.client()) / b, double(ours.io) / b, double(ours.ui) / b,
        double(ours.other) / b, double(openssh.total) / b,
        double(openssh.total) / double(std::max<qint64>(1, ours.client())));
    // Divides by the same byte count as the totals above, so the three shares can be compared with
    // them directly.
    auto show = [b](const Split& s) {
        char text[128];
        std::snprintf(text, sizeof text, "crypto %.2f, memcpy/memset %.2f, rest %.2f", double(s.crypto) / b,
                      double(s.copy) / b, double(s.rest) / b);
        return std::string(text);
    };
    std::printf("  per byte by function: brisklane %s; OpenSSH %s\n", show(ours.clientSplit).c_str(),
                show(openssh.split).c_str());
    std::fflush(stdout);
}

} // namespace brisklane::bench
