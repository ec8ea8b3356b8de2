#pragma once

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

namespace brisklane {

// Bounds of the files in the logs folder (session logs and recordings alike).
struct LogFileLimits {
    qint64 maxBytes = 10 * 1024 * 1024; // one file; then it rotates
    int keepRotated = 5;
    qint64 maxFolderBytes = 512 * 1024 * 1024; // all session logs and recordings in the folder together
    qint64 minFreeBytes = 256 * 1024 * 1024;
    // For tests: makes the file object for a path, possibly open already (empty: a plain QFile).
    std::function<std::unique_ptr<QFile>(const QString& path)> makeFile;
};

// One file of a terminal in the logs folder, "<host name>_<yyyy-MM-dd_HH-mm-ss>[-N]<suffix>" under
// `<data dir>/logs` (characters of the host name that do not belong in a file name become "_"); the folder
// and the files are owner-only. SessionLog and SessionRecording write through it.
//
// Every write happens on one writer thread shared by all these files (`post`), in the order it was posted,
// so the UI thread never waits for the disk; `post` waits only while more than 32 MiB are queued. The
// methods marked "writer thread" may only be called from a posted task.
//
// Rotation as log tools do it: "x.log" becomes "x.1.log", an older "x.1.log" becomes "x.2.log" and so on,
// and what is past `keepRotated` is deleted. All such files in the folder together hold at most
// `maxFolderBytes`: when a file is opened or rotated, the oldest files of other sessions are deleted first
// (nothing else in the folder is touched). A file stops, with the reason, when a write fails or the disk has
// less than `minFreeBytes` free.
class LogFile {
public:
    static QString folder(const QString& dataDir);
    // Creates the folder if needed and a new file. Throws Error with the reason when either cannot be made.
    static std::shared_ptr<LogFile> create(const QString& dataDir, const QString& hostName,
                                           const QDateTime& start, const QString& suffix,
                                           LogFileLimits limits);
    // "x.log" -> "x.N.log" (N >= 1), for any suffix the folder's files have.
    static QString rotatedPath(const QString& path, int n);
    // Runs `task` on the writer thread after everything posted before; `bytes` counts towards the queue
    // bound.
    static void post(std::function<void()> task, qint64 bytes);
    // Waits until everything posted so far has run.
    static void sync();

    const QString& path() const { return _path; }
    bool stopped() const { return _stopped; }
    // Why the file stopped, or empty. Any thread.
    QString error() const;

    // Writer thread. Whether `coming` bytes may be written now: the file is open (or opens), and the disk has
    // room. False once stopped.
    bool ready(qint64 coming);
    // Writer thread. Whether `bytes` more fit in the file as it is (an empty file takes anything).
    bool fits(qint64 bytes) const;
    qint64 size() const;
    // Writer thread. Rotates and opens a fresh, empty file at `path()`. False (stopped) when it fails.
    bool rotate();
    // Writer thread. Writes all of `bytes`; a failed write stops the file.
    bool put(const QByteArray& bytes);
    // Writer thread. Writes UTF-8 text, rotating at the limit: a chunk that crosses it is split at a
    // character boundary, so nothing is lost but the oldest rotated file.
    void writeText(QByteArray bytes);
    // Writer thread.
    void close();
    void stop(const QString& why);

private:
    LogFile() = default;
    bool _openFile();
    void _trimFolder() const;

    QString _path;
    QString _dir;
    LogFileLimits _limits;
    std::unique_ptr<QFile> _file;
    qint64 _sinceSpaceCheck = 0;
    mutable QMutex _mutex;
    QString _error; // guarded by `_mutex`
    std::atomic<bool> _stopped = false;
};

} // namespace brisklane
