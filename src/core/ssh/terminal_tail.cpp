#include "ssh/terminal_tail.h"

#include <QRegularExpression>

namespace brisklane {

namespace {

// Single-character escapes, CSI sequences and OSC strings ended by BEL or ESC \. The OSC and CSI forms are
// tried first: "]" also falls in the single-character range, which would otherwise remove only "ESC ]" and
// leave the title text of an OSC string behind. An OSC string ends at its first terminator.
const QRegularExpression& escapeSequence() {
    static const QRegularExpression pattern(
        QStringLiteral("\\x1B(?:\\][^\\x07]*?(?:\\x07|\\x1B\\\\)|\\[[0-?]*[ -/]*[@-~]|[@-Z\\\\-_])"));
    return pattern;
}

// Where `text` ends with the start of an escape sequence that a later chunk may finish, or -1.
qsizetype unfinishedEscape(const QString& text) {
    // An OSC string may hold ESC only as the start of its ESC \ end, so look for the last OSC start first.
    const qsizetype osc = text.lastIndexOf(QStringLiteral("\x1B]"));
    if (osc >= 0) {
        const QStringView rest = QStringView(text).mid(osc + 2);
        if (!rest.contains(QChar(0x07)) && !rest.contains(QStringLiteral("\x1B\\")))
            return osc;
    }
    const qsizetype escape = text.lastIndexOf(QChar(0x1B));
    if (escape < 0)
        return -1;
    const QStringView rest = QStringView(text).mid(escape);
    if (rest.size() == 1)
        return escape;
    if (rest[1] != QLatin1Char('['))
        return -1;
    for (qsizetype i = 2; i < rest.size(); ++i) {
        const char16_t c = rest[i].unicode();
        if (c >= 0x40 && c <= 0x7E)
            return -1; // the final byte: complete
        if (c < 0x20)
            return -1; // not a CSI after all: left to the pattern
    }
    return escape;
}

} // namespace

void TerminalTail::append(const QString& text) {
    if (text.isEmpty())
        return;
    QString piece = _carry.isEmpty() ? text : _carry + text;
    _carry.clear();
    if (piece.contains(QChar(0x1B))) {
        const qsizetype cut = unfinishedEscape(piece);
        if (cut >= 0 && piece.size() - cut <= carryLimit) {
            _carry = piece.mid(cut);
            piece.truncate(cut);
        }
        piece.remove(escapeSequence());
    }
    _text += piece;
    if (_text.size() > limit)
        _text = _text.right(keep);
}

QString TerminalTail::read(int n) const {
    if (n <= 0)
        return {};
    return _text.right(n);
}

} // namespace brisklane
