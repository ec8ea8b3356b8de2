#include "ssh/terminal_tail.h"

namespace brisklane {

namespace {

constexpr char16_t esc = 0x1B;
constexpr char16_t bel = 0x07;

enum class Scan { removed, text, unfinished };

// Looks at the escape sequence starting at `text[at]` (an ESC) and says whether it is removed (and where it
// ends), is no sequence at all (the ESC stays as text), or may be finished by a later chunk. `oscEnds` says
// whether an OSC terminator (BEL or ESC \) exists at or after `searchFrom`; it is updated so that the whole
// piece is searched for terminators at most once.
Scan scanEscape(QStringView text, qsizetype at, qsizetype& end, qsizetype& nextTerminator) {
    const qsizetype size = text.size();
    if (at + 1 >= size)
        return Scan::unfinished;
    const char16_t kind = text[at + 1].unicode();
    if (kind == u'[') {
        qsizetype i = at + 2;
        while (i < size && text[i].unicode() >= 0x30 && text[i].unicode() <= 0x3F)
            ++i;
        while (i < size && text[i].unicode() >= 0x20 && text[i].unicode() <= 0x2F)
            ++i;
        if (i >= size)
            return Scan::unfinished;
        if (text[i].unicode() >= 0x40 && text[i].unicode() <= 0x7E) {
            end = i + 1;
            return Scan::removed;
        }
        return Scan::text; // not a CSI sequence, and "[" is no single-character escape
    }
    if (kind == u']') {
        // The first BEL or ESC \ after "ESC ]" ends the string. Terminators are found left to right once:
        // `nextTerminator` is the first one at or after the last search start, or `size` when there is none.
        if (nextTerminator < at + 2) {
            qsizetype i = at + 2;
            while (i < size && text[i].unicode() != bel &&
                   !(text[i].unicode() == esc && i + 1 < size && text[i + 1].unicode() == u'\\'))
                ++i;
            nextTerminator = i;
        }
        if (nextTerminator >= size)
            return Scan::unfinished;
        end = nextTerminator + (text[nextTerminator].unicode() == bel ? 1 : 2);
        return Scan::removed;
    }
    if (kind >= 0x40 && kind <= 0x5F && kind != u'[') {
        end = at + 2;
        return Scan::removed;
    }
    return Scan::text;
}

} // namespace

QString EscapeFilter::take(const QString& text) {
    QString plain;
    if (text.isEmpty())
        return plain;
    const QString piece = _carry.isEmpty() ? text : _carry + text;
    _carry.clear();
    const QStringView view(piece);
    const qsizetype size = view.size();
    qsizetype copied = 0; // text before this index is already in plain or removed
    qsizetype nextTerminator = -1;
    qsizetype i = view.indexOf(QChar(esc));
    while (i >= 0 && i < size) {
        qsizetype end = 0;
        const Scan scan = scanEscape(view, i, end, nextTerminator);
        if (scan == Scan::unfinished) {
            if (size - i <= carryLimit) {
                plain += view.mid(copied, i - copied);
                _carry = view.mid(i).toString();
                copied = size;
                break;
            }
            // Too long to wait for: an unended OSC string loses only its "ESC ]" and the rest stays as text;
            // a lone ESC or an unfinished CSI stays whole.
            if (view[i + 1].unicode() == u']') {
                plain += view.mid(copied, i - copied);
                copied = i + 2;
            }
            i = view.indexOf(QChar(esc), i + 1);
            continue;
        }
        if (scan == Scan::removed) {
            plain += view.mid(copied, i - copied);
            copied = end;
            i = view.indexOf(QChar(esc), end);
            continue;
        }
        i = view.indexOf(QChar(esc), i + 1);
    }
    if (copied < size)
        plain += view.mid(copied);
    return plain;
}

void TerminalTail::append(const QString& text) {
    _text += _filter.take(text);
    if (_text.size() > limit)
        _text = _text.right(keep);
}

QString TerminalTail::read(int n) const {
    if (n <= 0)
        return {};
    return _text.right(n);
}

} // namespace brisklane
