#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <deque>
#include <optional>

namespace brisklane {

// Reads server-sent events (text/event-stream) as their bytes arrive, in pieces of any size. Lines end in LF,
// CR LF or CR; a blank line ends an event. Of the fields, `event` names the event and the `data` lines make
// its data (joined by LF); both are trimmed of surrounding blanks. Comments (lines starting with ':') and
// other fields are skipped; a block without either field gives no event.
//
// Bounded: the bytes held (the line in progress, the event in progress and the events not yet taken) may not
// go beyond `maxHeldBytes`; `feed` refuses what would, drops all it held and reads nothing more.
class EventStreamParser {
public:
    struct Event {
        QByteArray name;
        QByteArray data;
    };

    explicit EventStreamParser(qsizetype maxHeldBytes)
        : _maxHeldBytes(maxHeldBytes) {}

    // Takes more of the stream. False when it would hold more than the bound (nothing more is read then).
    bool feed(QByteArrayView bytes);
    // The next complete event, in the order they came.
    std::optional<Event> next();

    qsizetype heldBytes() const { return _held; }

private:
    void _line(QByteArrayView line);
    // Drops everything held; the stream is not read further.
    bool _fail();

    qsizetype _maxHeldBytes;
    qsizetype _held = 0;
    bool _failed = false;
    bool _afterCr = false; // the last byte seen was a CR: an LF right after it ends no further line
    QByteArray _partial;   // the line in progress
    Event _current;
    bool _hasFields = false; // the event in progress has had an `event` or `data` line
    std::deque<Event> _ready;
};

} // namespace brisklane
