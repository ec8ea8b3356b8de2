#pragma once

#include <QString>

namespace brisklane {

// The plain-text tail of a terminal's output that the AI tools read: escape sequences removed
// (single-character escapes, CSI sequences, OSC strings ended by BEL or ESC \), other control characters
// kept.
//
// Bounded: past `limit` code units only the last `keep` remain, so the tail always holds between the last
// `keep` and `limit` code units once it overflowed. A sequence cut by the end of a chunk is held back until
// the next chunk completes it (at most `carryLimit` code units; a longer one passes through as text).
class TerminalTail {
public:
    static constexpr qsizetype limit = 65536;
    static constexpr qsizetype keep = 32768;
    static constexpr qsizetype carryLimit = 4096;

    void append(const QString& text);
    // The last `n` code units (all when shorter; nothing for n <= 0).
    QString read(int n) const;
    qsizetype size() const { return _text.size(); }

private:
    QString _text;
    QString _carry;
};

} // namespace brisklane
