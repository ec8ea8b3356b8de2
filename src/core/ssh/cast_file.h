#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <vector>

namespace brisklane {

// An asciicast v2 recording read for playing: the header's size and start, and the output and resize events
// in order. The file comes from outside (a recording from another program, a damaged or hostile file), so
// reading is bounded: at most `maxFileBytes` are read, a line longer than `maxLineBytes` and lines beyond
// `maxEvents` are not taken, JSON nesting is bounded, sizes are clamped to what the terminal engine takes.
//
// A header that is not a version 2 header makes the whole file unreadable (Error). A bad event line (not
// JSON, not [time, type, data], a time that is negative, not finite or earlier than the one before, a
// resize that is not "WxH") is left out and named in `problems` with its line number; the valid events
// around it still play. Input ("i") and marker ("m") events are valid and skipped.
struct CastFile {
    static constexpr qint64 maxFileBytes = 64 * 1024 * 1024;
    static constexpr qsizetype maxLineBytes = 1024 * 1024;
    static constexpr std::size_t maxEvents = 2'000'000;
    static constexpr int maxProblems = 20; // named ones; `skippedLines` counts them all

    struct Event {
        double time = 0;
        bool resize = false;
        QByteArray output; // UTF-8, for output events
        int columns = 0;   // for resize events
        int rows = 0;
    };

    int columns = 80;
    int rows = 24;
    qint64 timestamp = 0; // Unix seconds, 0 when the header has none
    std::vector<Event> events;
    QStringList problems;
    int skippedLines = 0;

    double duration() const { return events.empty() ? 0 : events.back().time; }

    // Throws Error (with the line number where it applies) when the header is missing or not version 2.
    static CastFile parse(QByteArrayView text);
    // Reads a regular file (a FIFO or device is refused): its first maxFileBytes when it is larger, which a
    // problem then says.
    static CastFile read(const QString& path);
};

} // namespace brisklane
