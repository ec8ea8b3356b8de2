#pragma once

#include "ssh/log_file.h"
#include "ssh/terminal_tail.h"

#include <QDateTime>
#include <QString>

#include <memory>

namespace brisklane {

// The log file of one terminal: the host's output with escape sequences removed, written chunk by chunk as it
// arrives, as "<host name>_<yyyy-MM-dd_HH-mm-ss>.log" in the logs folder. Folder, permissions, rotation and
// bounds are LogFile's: a file holds at most `Limits::maxBytes`, then rotates; a chunk that crosses the limit
// is split between files at a character boundary.
//
// `append` filters on the caller's thread and hands the text to the writer thread shared by all logs and
// recordings, which writes each log's text in the order it was appended; the UI thread never waits for the
// disk.
class SessionLog {
public:
    using Limits = LogFileLimits;

    // The folder of the session logs under the data directory.
    static QString folder(const QString& dataDir) { return LogFile::folder(dataDir); }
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
    static QString rotatedPath(const QString& path, int n) { return LogFile::rotatedPath(path, n); }

private:
    explicit SessionLog(std::shared_ptr<LogFile> file);

    std::shared_ptr<LogFile> _file;
    EscapeFilter _filter;
};

} // namespace brisklane
