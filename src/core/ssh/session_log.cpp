/*
 * Removes escape sequences on the caller's thread and queues the remaining text as UTF-8 for the
 * writer thread. Each queued task shares ownership of the file, so the log object may go away
 * while text still waits.
 */
#include "ssh/session_log.h"

namespace brisklane {

std::unique_ptr<SessionLog> SessionLog::open(const QString& dataDir, const QString& hostName,
                                             const QDateTime& start, Limits limits) {
    return std::unique_ptr<SessionLog>(
        new SessionLog(LogFile::create(dataDir, hostName, start, QStringLiteral(".log"), std::move(limits))));
}

SessionLog::SessionLog(std::shared_ptr<LogFile> file)
    : _file(std::move(file)) {}

SessionLog::~SessionLog() {
    // The file lives on in the queued tasks; the last one closes it.
    LogFile::post([file = _file] { file->close(); }, 0);
}

QString SessionLog::path() const {
    return _file->path();
}

QString SessionLog::error() const {
    return _file->error();
}

bool SessionLog::append(const QString& output) {
    if (_file->stopped())
        return false;
    const QString plain = _filter.take(output);
    // A chunk of nothing but escape sequences leaves no text, which is still a success.
    if (plain.isEmpty())
        return true;
    QByteArray bytes = plain.toUtf8();
    // Read before the post, because the capture there moves `bytes` away.
    const qint64 size = bytes.size();
    LogFile::post([file = _file, bytes = std::move(bytes)] { file->writeText(bytes); }, size);
    return true;
}

void SessionLog::sync() {
    LogFile::sync();
}

} // namespace brisklane
