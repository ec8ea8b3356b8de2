#pragma once

#include "ssh/terminal_tail.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>

namespace brisklane {

// The log file of one terminal: the host's output with escape sequences removed, written chunk by chunk as it
// arrives, under `<data dir>/logs` as "<host name>_<yyyy-MM-dd_HH-mm-ss>.log" (characters of the host name
// that do not belong in a file name become "_"). The folder and the files are owner-only.
//
// A file holds at most `Limits::maxBytes`; then it is rotated the way log tools do: "x.log" becomes
// "x.1.log", an older "x.1.log" becomes "x.2.log" and so on, and what is past `Limits::keepRotated` is
// deleted. A chunk that crosses the limit is split between files at a character boundary, so nothing is lost
// but the oldest rotated file. All session logs in the folder together hold at most `Limits::maxFolderBytes`:
// when a log is opened or rotated, the oldest files of other sessions are deleted first. A log stops, with
// the reason, when a write fails or the disk has less than `Limits::minFreeBytes` free.
//
// `append` filters on the caller's thread and hands the text to one writer thread shared by all logs, which
// writes each log's text in the order it was appended; the UI thread never waits for the disk.
class SessionLog {
public:
    struct Limits {
        qint64 maxBytes = 10 * 1024 * 1024;
        int keepRotated = 5;
        qint64 maxFolderBytes = 512 * 1024 * 1024;
        qint64 minFreeBytes = 256 * 1024 * 1024;
        // For tests: makes the file object for a path, possibly open already (empty: a plain QFile).
        std::function<std::unique_ptr<QFile>(const QString& path)> makeFile;
    };

    // The folder of the session logs under the data directory.
    static QString folder(const QString& dataDir);
    // Creates the folder if needed and a new file for a terminal on `hostName` started at `start`. Throws
    // Error with the reason when the folder or the file cannot be made.
    static std::unique_ptr<SessionLog> open(const QString& dataDir, const QString& hostName,
                                            const QDateTime& start, Limits limits);
    static std::unique_ptr<SessionLog> open(const QString& dataDir, const QString& hostName,
                                            const QDateTime& start) {
        return open(dataDir, hostName, start, Limits{});
    }
    // What was appended and not yet written is written first, on the writer thread.
    ~SessionLog();

    // Queues `output` without its escape sequences. Gives false once the log has stopped (`error()` says
    // why); nothing more is written then.
    bool append(const QString& output);
    // Waits until everything appended so far is written (for tests and for a log that must be complete).
    void sync();
    // The file being written now.
    QString path() const;
    // Why the log stopped, or empty.
    QString error() const;

    // "x.log" -> "x.N.log" (N >= 1).
    static QString rotatedPath(const QString& path, int n);

    struct State;

private:
    explicit SessionLog(std::shared_ptr<State> state);

    std::shared_ptr<State> _state;
    EscapeFilter _filter;
};

} // namespace brisklane
