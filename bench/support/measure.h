#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

// What the benchmarks against OpenSSH measure besides wall time, because wall time on a shared machine is
// noisy: CPU time per GiB of each client (ours: the UI thread and the connection's I/O thread of this
// process; OpenSSH: its whole client process), and instructions per byte counted by callgrind, which are
// exact and repeatable.
namespace brisklane::bench {

// CPU time (user and system) that the kernel has accounted to a thread so far, from
// /proc/<pid>/task/<tid>/schedstat, in nanoseconds; -1 when the thread is gone.
qint64 taskCpuNs(qint64 pid, qint64 tid);
// The sum over every thread of a running process; -1 when the process is gone.
qint64 processCpuNs(qint64 pid);
// CPU time of the children of this process that have ended and were waited for (getrusage).
qint64 endedChildrenCpuNs();
// CPU time of every thread of this process so far, those that have ended included (getrusage).
qint64 selfCpuNs();

// CPU time of our SSH client inside this process: the main thread, which runs the event loop, and the I/O
// threads of the SSH connections (found by their thread name). Threads of the benchmark itself (sources and
// sinks) are left out.
struct ClientCpu {
    qint64 uiNs = 0;
    qint64 ioNs = 0;
    qint64 total() const { return uiNs + ioNs; }
    ClientCpu operator-(const ClientCpu& earlier) const { return {uiNs - earlier.uiNs, ioNs - earlier.ioNs}; }
};
ClientCpu clientCpu();

// One transfer of one client.
struct Sample {
    double seconds = 0;
    qint64 cpuNs = 0;
    qint64 ioNs = -1; // ours only: the share of the connection's I/O thread
};

// Median and range of several figures.
struct Spread {
    double median = 0;
    double low = 0;
    double high = 0;
};
Spread spread(std::vector<double> values);

// Prints one path's comparison over several runs: throughput (MB/s), CPU seconds per GiB and the ratios
// OpenSSH / ours for each (>= 1.0: ours is faster, or spends less CPU), each as median and range.
void printComparison(const char* what, qint64 bytes, const std::vector<Sample>& ours,
                     const std::vector<Sample>& openssh);

// Instruction counts with callgrind.
//
// `--instructions` on a benchmark's command line makes it run itself again under
// `valgrind --tool=callgrind --separate-threads=yes`; in that run it zeroes callgrind's counters before each
// transfer of ours and dumps them after it (with callgrind_control, which reaches every thread), and reads
// the dumps back per thread. OpenSSH's client runs under callgrind too (`callgrindCommand`), and its counters
// are zeroed and dumped around the same transfer in the same way.
//
// Each count is also split by function (callgrind_annotate's exclusive cost per function): the cipher and
// MAC (libcrypto and the cipher functions of libssh), memcpy/memmove/memset, and the rest, so that the
// distance to the floor that the copies and the crypto set is visible.
struct Split {
    qint64 crypto = 0;
    qint64 copy = 0; // memcpy, memmove, memset
    qint64 rest = 0;
    Split& operator+=(const Split& other);
    Split operator-(const Split& other) const;
};

// Counted instructions of one process or thread: the dump's total and its split.
struct Counted {
    qint64 total = -1; // -1: no dump was found
    Split split;
    Counted operator-(const Counted& other) const;
};

struct Instructions {
    qint64 ui = 0;     // our main thread
    qint64 io = 0;     // our connections' I/O threads
    qint64 other = 0;  // the benchmark's own threads (sources, sinks): not part of the client
    Split clientSplit; // of the main and I/O threads
    qint64 client() const { return ui + io; }
};

class Callgrind {
public:
    // Whether this process runs under valgrind.
    static bool active();
    // Runs this program again under callgrind with the same arguments and gives its exit code; none when
    // valgrind is not there or the program already runs under it.
    static std::optional<int> rerunUnderCallgrind(int argc, char** argv);
    // The folder the dumps go to (set by `rerunUnderCallgrind` for the run under valgrind).
    static QString outputDir();

    // Our side: zero the counters of every thread of this process, and dump them under `label` and read them
    // back.
    static void zero();
    static Instructions dump(const QString& label);

    // OpenSSH's side: a command line that runs `program arguments` under callgrind with its dumps in
    // outputDir(), and the control of that process by its PID.
    // `withChildren`: the processes it starts (sftp's ssh) run under callgrind as well.
    static QStringList callgrindCommand(const QString& program, const QStringList& arguments,
                                        bool withChildren = false);
    static void zeroProcess(qint64 pid);
    static Counted dumpProcess(qint64 pid, const QString& label); // instructions of the whole process
    // The instructions of a process that has ended (its dump at exit).
    static Counted endedProcess(qint64 pid);
    // The instructions of every process under callgrind that ended during `run` (a program and its
    // children).
    static Counted endedProcesses(const std::function<void()>& run);
    // The split of one dump file (runs callgrind_annotate).
    static Split split(const QString& dumpFile);
};

// Prints one path's instructions per byte, ours by thread and OpenSSH's, the ratio OpenSSH / ours, and each
// side's split per byte. Stops the benchmark when a count is missing.
void printInstructions(const char* what, qint64 bytes, const Instructions& ours, const Counted& openssh);

} // namespace brisklane::bench
