/*
 * Turns terminal output and resizes into timed event lines, spread over files that each play
 * alone. The caller's thread decodes the bytes, reads the clock and posts; `Writer` then formats
 * the line on the writer thread, rotates if needed and keeps what the next header needs. The
 * terminal size is held twice: `_columns` and `_rows` filter out repeated resizes for the caller,
 * while the writer's pair changes only once a resize is written.
 */
#include "ssh/session_recording.h"

#include "models/json.h"

#include <algorithm>

namespace brisklane {

// The file and what its next header needs; used on the writer thread only.
struct SessionRecording::Writer {
    std::shared_ptr<LogFile> file;
    qint64 startSeconds = 0; // Unix time of the recording's start
    double base = 0;         // seconds of the recording at which the current file starts
    int columns = 0;
    int rows = 0;

    void write(double seconds, char type, const QString& data) {
        QByteArray line = eventLine(seconds - base, type, data);
        if (!file->ready(line.size()))
            return;
        // The line is formatted before this test, because its length decides whether the file is
        // full.
        if (file->size() > 0 && !file->fits(line.size())) {
            if (!file->rotate())
                return;
            // The new file counts from this event. If one at 12.5 s does not fit, `base` becomes
            // 12.5 and the line is built again with time 0; an event at 13.0 s then gets 0.500000.
            base = seconds;
            line = eventLine(0, type, data);
        }
        // An empty file gets its header before the first event, with the start time moved on by
        // the whole seconds of `base`: 12 for 12.5.
        if (file->size() == 0 && !file->put(headerLine(columns, rows, startSeconds + qint64(base))))
            return;
        // The size changes only after the resize is written. If the resize itself causes the
        // rotation, the new header has the old size and the event then changes it.
        if (file->put(line) && type == 'r') {
            const qsizetype x = data.indexOf(QLatin1Char('x'));
            columns = data.left(x).toInt();
            rows = data.mid(x + 1).toInt();
        }
    }
};

QByteArray SessionRecording::headerLine(int columns, int rows, qint64 timestamp) {
    Json header = Json::object();
    header["version"] = 2;
    header["width"] = columns;
    header["height"] = rows;
    header["timestamp"] = timestamp;
    header["env"] = Json{{"TERM", term}};
    return toCompactJson(header) + '\n';
}

QByteArray SessionRecording::eventLine(double seconds, char type, const QString& data) {
    // Microseconds, as asciinema writes them; never below zero.
    const QByteArray time = QByteArray::number(std::max(0.0, seconds), 'f', 6);
    // JSON escapes line breaks and quotes inside the text, so an event stays on one line. `type`
    // goes in unescaped and must be a plain character.
    const Json text = data.toStdString();
    return '[' + time + ",\"" + type + "\"," + toCompactJson(text) + "]\n";
}

std::unique_ptr<SessionRecording> SessionRecording::open(const QString& dataDir, const QString& hostName,
                                                         const QDateTime& start, int columns, int rows,
                                                         Limits limits, std::function<double()> elapsed) {
    auto writer = std::make_shared<Writer>();
    // May throw; nothing has been posted for the recording by then.
    writer->file = LogFile::create(dataDir, hostName, start, QStringLiteral(".cast"), std::move(limits));
    writer->startSeconds = start.toSecsSinceEpoch();
    writer->columns = columns;
    writer->rows = rows;
    return std::unique_ptr<SessionRecording>(
        new SessionRecording(std::move(writer), std::move(elapsed), columns, rows));
}

SessionRecording::SessionRecording(std::shared_ptr<Writer> writer, std::function<double()> elapsed,
                                   int columns, int rows)
    : _writer(std::move(writer))
    , _elapsed(std::move(elapsed))
    , _columns(columns)
    , _rows(rows) {
    _clock.start();
    // The header goes out at once, so that a recording without output is still a valid file.
    LogFile::post(
        [writer = _writer] {
            // The task captures the writer and not `this`, so it may run after the recording is
            // destroyed.
            if (writer->file->ready(0) && writer->file->size() == 0)
                writer->file->put(headerLine(writer->columns, writer->rows, writer->startSeconds));
        },
        0);
}

SessionRecording::~SessionRecording() {
    // Bytes of a character that never became complete are still recorded, as U+FFFD, and must be
    // posted before the task that closes the file.
    const QByteArray rest = _decoder.takeRest();
    if (!rest.isEmpty())
        _post('o', QString::fromUtf8(rest));
    LogFile::post([writer = _writer] { writer->file->close(); }, 0);
}

QString SessionRecording::path() const {
    return _writer->file->path();
}

QString SessionRecording::error() const {
    return _writer->file->error();
}

void SessionRecording::sync() {
    LogFile::sync();
}

void SessionRecording::_post(char type, QString data) {
    // Read here and not in the task, so that a delay in the queue does not shift the event.
    const double seconds = _elapsed ? _elapsed() : double(_clock.nsecsElapsed()) / 1e9;
    // Two bytes for each UTF-16 unit: the memory the text takes while queued, not its length in
    // the file.
    const qint64 size = data.size() * 2;
    LogFile::post(
        [writer = _writer, seconds, type, data = std::move(data)] { writer->write(seconds, type, data); },
        size);
}

bool SessionRecording::output(const QByteArray& bytes) {
    if (_writer->file->stopped())
        return false;
    const QByteArray complete = _decoder.takeComplete(bytes);
    // Cut at character boundaries into events of at most maxEventBytes.
    qsizetype from = 0;
    while (from < complete.size()) {
        qsizetype end = std::min(complete.size(), from + maxEventBytes);
        // If a three-byte character starts at offset 32767, the byte at 32768 is a continuation,
        // so the cut moves back to 32767 and the character opens the next event.
        while (end < complete.size() && end > from &&
               (static_cast<unsigned char>(complete[end]) & 0xC0) == 0x80)
            --end;
        // Nothing but continuation bytes were found on the way back. Cutting at full length keeps
        // the loop moving.
        if (end == from)
            end = std::min(complete.size(), from + maxEventBytes);
        _post('o', QString::fromUtf8(complete.constData() + from, end - from));
        from = end;
    }
    return true;
}

bool SessionRecording::resize(int columns, int rows) {
    if (_writer->file->stopped())
        return false;
    if (columns == _columns && rows == _rows)
        return true;
    _columns = columns;
    _rows = rows;
    // `Writer::write` parses this text again, so both must agree on the "WxH" form.
    _post('r', QString::number(columns) + QLatin1Char('x') + QString::number(rows));
    return true;
}

} // namespace brisklane
