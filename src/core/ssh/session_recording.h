#pragma once

#include "ssh/log_file.h"
#include "ssh/utf8_decoder.h"

#include <QByteArray>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>

namespace brisklane {

// The recording of one terminal in the asciicast v2 format, as "<host name>_<yyyy-MM-dd_HH-mm-ss>.cast" in
// the logs folder, with the folder, permissions, rotation and bounds of the session logs (LogFile).
//
// A file starts with the header line {"version":2,"width":W,"height":H,"timestamp":T,"env":{"TERM":...}} and
// goes on with one event per line: [seconds, "o", text] for output and [seconds, "r", "WxH"] for a resize,
// seconds since the file's start and never going back. The text is what the terminal engine was fed,
// decoded as a UTF-8 stream (a character split between two chunks is written whole, malformed bytes become
// U+FFFD) and cut into events of at most `maxEventBytes`. Rotation never cuts an event: a file that is full
// ends, and the next one starts with its own header (the size and time at that moment) and times from 0, so
// that every file plays by itself.
//
// Events are taken on the caller's thread (the time is read there) and written on the writer thread.
class SessionRecording {
public:
    using Limits = LogFileLimits;
    // Output text per event; longer output becomes several events with the same time.
    static constexpr qsizetype maxEventBytes = 32 * 1024;
    static constexpr const char* term = "xterm-256color";

    // Creates the file for a terminal of `columns` x `rows` on `hostName` started at `start`. Throws Error
    // with the reason when the folder or the file cannot be made. `elapsed` gives the seconds since the start
    // (a monotonic clock when empty; tests pass their own).
    static std::unique_ptr<SessionRecording> open(const QString& dataDir, const QString& hostName,
                                                  const QDateTime& start, int columns, int rows,
                                                  Limits limits, std::function<double()> elapsed = {});
    static std::unique_ptr<SessionRecording> open(const QString& dataDir, const QString& hostName,
                                                  const QDateTime& start, int columns, int rows) {
        return open(dataDir, hostName, start, columns, rows, Limits{});
    }
    ~SessionRecording();

    // Queues output bytes for the terminal. False once the recording has stopped (`error()` says why).
    bool output(const QByteArray& bytes);
    // Queues a resize; nothing when the size is the one recorded last.
    bool resize(int columns, int rows);
    // Waits until everything queued so far is written.
    void sync();
    QString path() const;
    QString error() const;

    // The header line and an event line, each ending in "\n".
    static QByteArray headerLine(int columns, int rows, qint64 timestamp);
    static QByteArray eventLine(double seconds, char type, const QString& data);

    struct Writer;

private:
    SessionRecording(std::shared_ptr<Writer> writer, std::function<double()> elapsed, int columns, int rows);
    void _post(char type, QString data);

    std::shared_ptr<Writer> _writer;
    std::function<double()> _elapsed;
    QElapsedTimer _clock;
    Utf8Decoder _decoder;
    int _columns;
    int _rows;
};

} // namespace brisklane
