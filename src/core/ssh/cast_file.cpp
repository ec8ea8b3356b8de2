/*
 * Turns the bytes of a recording into a size and a list of timed events, one line at a time. read
 * checks the path, loads a bounded number of bytes and hands them to parse. In parse the first
 * line that is not blank must be the header, and a fault there throws; each later line becomes an
 * event, is passed over, or is counted as a problem. The time of the last accepted line is carried
 * along, so the events come out in order of time.
 */
#include "ssh/cast_file.h"

#include "error.h"
#include "models/json.h"
#include "terminal/terminal_limits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <optional>

namespace brisklane {

namespace {

// JSON in a recording is flat: a header object with "env" inside, or an event array.
constexpr int maxCastDepth = 4;

// `what` is read as Latin-1, so the messages passed in must stay plain ASCII.
QString lineProblem(int line, const char* what) {
    return QStringLiteral("Line %1: %2").arg(QString::number(line), QLatin1String(what));
}

// "WxH" with both numbers in range, else nothing.
std::optional<std::pair<int, int>> sizeOf(const std::string& text) {
    // For "120x40" the split is at 3, giving 120 and 40. A text such as "80x24x2" fails because
    // "24x2" is no number.
    const QString size = QString::fromStdString(text);
    const qsizetype x = size.indexOf(QLatin1Char('x'));
    bool columnsOk = false;
    bool rowsOk = false;
    const int columns = size.left(x).toInt(&columnsOk);
    const int rows = size.mid(x + 1).toInt(&rowsOk);
    // Without an "x" the index is -1 and with nothing before it 0; both are refused here. Numbers
    // up to 100000 pass and are then clamped, so a large but plausible size still plays.
    if (x <= 0 || !columnsOk || !rowsOk || columns < 1 || rows < 1 || columns > 100000 || rows > 100000)
        return std::nullopt;
    return std::pair{std::clamp(columns, terminal_limits::minColumns, terminal_limits::maxColumns),
                     std::clamp(rows, terminal_limits::minRows, terminal_limits::maxRows)};
}

} // namespace

CastFile CastFile::parse(QByteArrayView text) {
    CastFile cast;
    qsizetype at = 0;
    int lineNumber = 0;
    bool header = false;
    double last = 0;
    // Naming stops at maxProblems so that a badly damaged file cannot grow the list without end,
    // while the count goes on.
    auto problem = [&](const char* what) {
        if (cast.problems.size() < maxProblems)
            cast.problems.append(lineProblem(lineNumber, what));
        ++cast.skippedLines;
    };
    while (at < text.size()) {
        // The last line may lack its line feed and then runs to the end of the text. Trimming also
        // takes off the carriage return of a CRLF ending.
        qsizetype end = text.indexOf('\n', at);
        if (end < 0)
            end = text.size();
        const QByteArrayView line = text.sliced(at, end - at).trimmed();
        at = end + 1;
        // Blank lines are counted too, so the numbers in messages match what an editor shows.
        ++lineNumber;
        if (line.isEmpty())
            continue;
        // Checked before parsing, so that an overlong line costs no JSON work.
        if (line.size() > maxLineBytes) {
            if (!header)
                throw Error(
                    QStringLiteral("This is not an asciicast recording: its first line is too long."));
            problem("longer than 1 MB");
            continue;
        }
        const Json value = parseJsonOrDiscarded(line, maxCastDepth);
        if (!header) {
            if (value.is_discarded() || !value.is_object())
                throw Error(QStringLiteral("This is not an asciicast recording: line %1 is no header.")
                                .arg(lineNumber));
            const auto version = value.find("version");
            // The version must be a JSON integer: 2.0 or "2" is refused like any other version.
            if (version == value.end() || !version->is_number_integer() || version->get<std::int64_t>() != 2)
                throw Error(QStringLiteral("Only asciicast version 2 recordings can be played."));
            // Both sizes go through the same check. They are capped at 100000 while still 64 bits
            // wide, so that narrowing to int cannot overflow, and get the terminal's own limits
            // below.
            for (const auto& [key, target] :
                 {std::pair{"width", &cast.columns}, std::pair{"height", &cast.rows}}) {
                const auto it = value.find(key);
                if (it == value.end() || !it->is_number_integer() || it->get<std::int64_t>() < 1)
                    throw Error(QStringLiteral("The recording's header has no valid \"%1\".")
                                    .arg(QLatin1String(key)));
                *target = int(std::min<std::int64_t>(it->get<std::int64_t>(), 100000));
            }
            cast.columns = std::clamp(cast.columns, terminal_limits::minColumns, terminal_limits::maxColumns);
            cast.rows = std::clamp(cast.rows, terminal_limits::minRows, terminal_limits::maxRows);
            if (const auto stamp = value.find("timestamp");
                stamp != value.end() && stamp->is_number_integer())
                cast.timestamp = stamp->get<std::int64_t>();
            header = true;
            continue;
        }
        // Once the list is full, each further line that is neither blank nor too long is counted
        // here, input and markers included.
        if (cast.events.size() >= maxEvents) {
            problem("more events than a recording may have");
            continue;
        }
        if (value.is_discarded()) {
            problem("not JSON");
            continue;
        }
        // The order matters: the value must be known to be an array of three before its elements
        // are looked at.
        if (!value.is_array() || value.size() != 3 || !value[0].is_number() || !value[1].is_string() ||
            !value[2].is_string()) {
            problem("not an event [time, type, data]");
            continue;
        }
        const double time = value[0].get<double>();
        if (!std::isfinite(time) || time < 0) {
            problem("the time is not a number of seconds");
            continue;
        }
        // Equal times are allowed, since several events may share one moment.
        if (time < last) {
            problem("the time goes back");
            continue;
        }
        const std::string& type = value[1].get_ref<const std::string&>();
        const std::string& data = value[2].get_ref<const std::string&>();
        Event event;
        event.time = time;
        if (type == "o") {
            event.output = QByteArray(data.data(), qsizetype(data.size()));
        } else if (type == "r") {
            // A refused resize leaves `last` alone, so its time does not affect the lines that
            // follow.
            const auto size = sizeOf(data);
            if (!size) {
                problem("a resize that is not WIDTHxHEIGHT");
                continue;
            }
            event.resize = true;
            event.columns = size->first;
            event.rows = size->second;
        } else if (type == "i" || type == "m") {
            // The time still counts: after an input event at 5.0, an output event at 4.9 is
            // refused.
            last = time;
            continue; // input and markers do not change the screen
        } else {
            problem("an unknown event type");
            continue;
        }
        // Reached only by accepted events. An unknown type at 9.0 after an event at 3.0 does not
        // keep one at 4.0 from playing.
        last = time;
        cast.events.push_back(std::move(event));
    }
    if (!header)
        throw Error(QStringLiteral("The recording is empty."));
    return cast;
}

CastFile CastFile::read(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw Error(QStringLiteral("The recording ") + QDir::toNativeSeparators(path) +
                    QStringLiteral(" does not exist."));
    // Tested before opening, because opening a FIFO can block until something writes to it.
    if (!info.isFile())
        throw Error(QDir::toNativeSeparators(path) + QStringLiteral(" is not a regular file."));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Could not open ") + QDir::toNativeSeparators(path) +
                    QStringLiteral(": ") + file.errorString());
    // The one byte beyond the limit tells a larger file from one of exactly the limit, which is
    // read whole.
    QByteArray bytes = file.read(maxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw Error(QStringLiteral("Could not read ") + QDir::toNativeSeparators(path) +
                    QStringLiteral(": ") + file.errorString());
    const bool cut = bytes.size() > maxFileBytes;
    if (cut) {
        bytes.truncate(maxFileBytes);
        // "ab\ncd" keeps "ab\n". With no line feed at all the index is -1, nothing is kept, and
        // parse throws.
        bytes.truncate(bytes.lastIndexOf('\n') + 1); // no half line at the cut
    }
    CastFile cast = parse(bytes);
    // Put first and added after parsing, so it shows even when maxProblems is reached, and it does
    // not count as a skipped line.
    if (cut)
        cast.problems.prepend(QStringLiteral("The file is larger than 64 MB: only its first 64 MB play."));
    return cast;
}

} // namespace brisklane
