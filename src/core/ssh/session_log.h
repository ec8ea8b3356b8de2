#pragma once

#include "ssh/terminal_tail.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <memory>

namespace brisklane {

// The log file of one terminal: the host's output with escape sequences removed, written chunk by chunk as it
// arrives, under `<data dir>/logs` as "<host name>_<yyyy-MM-dd_HH-mm-ss>.log" (characters of the host name
// that do not belong in a file name become "_"). The folder and the files are owner-only.
//
// A file holds at most `Limits::maxBytes`; then it is rotated the way log tools do: "x.log" becomes
// "x.1.log", an older "x.1.log" becomes "x.2.log" and so on, and what is past `Limits::keepRotated` is
// deleted. A chunk that crosses the limit is split between files at a character boundary, so nothing is lost
// but the oldest rotated file.
//
// Lives on the UI thread; writes are small appends to a local file.
class SessionLog {
public:
    struct Limits {
        qint64 maxBytes = 10 * 1024 * 1024;
        int keepRotated = 5;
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

    // Appends `output` without its escape sequences. Gives false (and `error()` says why) when the file
    // could not be written; later calls try again.
    bool append(const QString& output);
    // The file being written now.
    QString path() const { return _file.fileName(); }
    QString error() const { return _file.errorString(); }

    // "x.log" -> "x.N.log" (N >= 1).
    static QString rotatedPath(const QString& path, int n);

private:
    SessionLog(const QString& path, Limits limits);
    bool _write(QByteArray bytes);
    bool _rotate();

    QFile _file;
    Limits _limits;
    EscapeFilter _filter;
};

} // namespace brisklane
