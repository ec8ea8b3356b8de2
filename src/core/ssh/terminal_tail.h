#pragma once

#include <QString>

namespace brisklane {

// Removes escape sequences (single-character escapes, CSI sequences, OSC strings ended by BEL or ESC \) from
// a stream of text given in chunks; other control characters stay. A sequence cut by the end of a chunk is
// held back until the next chunk completes it (at most `carryLimit` code units; a longer one passes through
// as text).
class EscapeFilter {
public:
    static constexpr qsizetype carryLimit = 4096;

    // The plain text of `text`, after what an earlier chunk held back.
    QString take(const QString& text);

private:
    QString _carry;
};

// The plain-text tail of a terminal's output that the AI tools read, escape sequences removed (EscapeFilter).
//
// Bounded: past `limit` code units only the last `keep` remain, so the tail always holds between the last
// `keep` and `limit` code units once it overflowed.
class TerminalTail {
public:
    static constexpr qsizetype limit = 65536;
    static constexpr qsizetype keep = 32768;
    static constexpr qsizetype carryLimit = EscapeFilter::carryLimit;

    void append(const QString& text);
    // The last `n` code units (all when shorter; nothing for n <= 0).
    QString read(int n) const;
    qsizetype size() const { return _text.size(); }

private:
    QString _text;
    EscapeFilter _filter;
};

} // namespace brisklane
