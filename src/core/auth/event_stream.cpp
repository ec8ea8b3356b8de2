/*
 * Cuts incoming bytes into lines and builds events from them, keeping one running byte count of
 * what is held. `feed` finds the line ends, and `_line` adds to the current event or, on a blank
 * line, queues it for `next`. Taking events lowers the count, so a caller should drain `next`
 * between feeds.
 */
#include "auth/event_stream.h"

namespace brisklane {

bool EventStreamParser::feed(QByteArrayView bytes) {
    if (_failed)
        return false;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c != '\n' && c != '\r') {
            _afterCr = false;
            continue;
        }
        // `_afterCr` outlives the call, so a CR LF split between two pieces still ends one line;
        // otherwise the LF would pass for a blank line and end the event early.
        if (c == '\n' && _afterCr && i == start && _partial.isEmpty()) {
            // the LF of a CR LF whose CR ended the line already
            _afterCr = false;
            start = i + 1;
            continue;
        }
        _afterCr = c == '\r';
        const QByteArrayView piece = bytes.sliced(start, i - start);
        if (_partial.isEmpty()) {
            _line(piece);
        } else {
            _partial += piece;
            // Only the earlier part was counted: with "da" held and "ta:x" arriving, 6 - 4 takes
            // off 2.
            _held -= _partial.size() - piece.size();
            const QByteArray line = std::exchange(_partial, QByteArray());
            _line(line);
        }
        start = i + 1;
        if (_held > _maxHeldBytes)
            return _fail();
    }
    const QByteArrayView rest = bytes.sliced(start);
    // Tested before the copy, so an endless line cannot grow `_partial` past the bound.
    if (_held + rest.size() > _maxHeldBytes)
        return _fail();
    _partial += rest;
    _held += rest.size();
    return true;
}

bool EventStreamParser::_fail() {
    _failed = true;
    _partial.clear();
    _current = Event();
    _ready.clear();
    _held = 0;
    return false;
}

void EventStreamParser::_line(QByteArrayView line) {
    if (line.isEmpty()) {
        if (_hasFields)
            _ready.push_back(std::exchange(_current, Event()));
        _hasFields = false;
        return;
    }
    if (line.startsWith("event:")) {
        _hasFields = true;
        // A repeated `event` line replaces the name, so the old bytes leave the count first.
        _held -= _current.name.size();
        _current.name = line.sliced(6).trimmed().toByteArray();
        _held += _current.name.size();
    } else if (line.startsWith("data:")) {
        _hasFields = true;
        const QByteArrayView value = line.sliced(5).trimmed();
        if (!_current.data.isEmpty()) {
            _current.data += '\n';
            ++_held;
        }
        _current.data += value;
        _held += value.size();
    }
}

std::optional<EventStreamParser::Event> EventStreamParser::next() {
    if (_ready.empty())
        return std::nullopt;
    Event event = std::move(_ready.front());
    _ready.pop_front();
    // Matches what `_line` added, joining LFs included: data lines "a" and "b" count 3.
    _held -= event.name.size() + event.data.size();
    return event;
}

} // namespace brisklane
