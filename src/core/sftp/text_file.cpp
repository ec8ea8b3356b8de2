#include "sftp/text_file.h"

#include <QStringDecoder>

#include <algorithm>

namespace brisklane {

namespace {

const QByteArray bom("\xEF\xBB\xBF");

} // namespace

std::optional<TextFile> TextFile::decode(const QByteArray& bytes) {
    TextFile file;
    QByteArrayView body(bytes);
    if (body.startsWith(bom)) {
        file._bom = true;
        body = body.sliced(bom.size());
    }
    // The mark was taken off above; one more at the start is text.
    // Stateless: a sequence cut at the end is an error, not a start kept for more input.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    const QString text = decoder(body);
    if (decoder.hasError())
        return std::nullopt;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != QLatin1Char('\n') && c != QLatin1Char('\r'))
            continue;
        const bool crlf = c == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n');
        file._lines.append(
            {text.mid(start, i - start), crlf ? QByteArray("\r\n") : QByteArray(1, char(c.unicode()))});
        if (crlf)
            ++i;
        start = i + 1;
    }
    file._lines.append({text.mid(start), QByteArray()});
    return file;
}

QString TextFile::text() const {
    QString joined;
    for (const Line& line : _lines) {
        joined += line.text;
        if (!line.ending.isEmpty())
            joined += QLatin1Char('\n');
    }
    return joined;
}

QByteArray TextFile::_commonEnding() const {
    int crlf = 0, lf = 0, cr = 0;
    for (const Line& line : _lines) {
        if (line.ending == "\r\n")
            ++crlf;
        else if (line.ending == "\n")
            ++lf;
        else if (line.ending == "\r")
            ++cr;
    }
    if (crlf > lf && crlf >= cr)
        return "\r\n";
    if (cr > lf && cr > crlf)
        return "\r";
    return "\n";
}

QByteArray TextFile::encode(const QString& edited) const {
    const QStringList editedLines = edited.split(QLatin1Char('\n'));
    const qsizetype oldCount = _lines.size();
    const qsizetype newCount = editedLines.size();
    // The lines both share at the start and, of the rest, at the end; what lies between was edited.
    qsizetype head = 0;
    while (head < oldCount && head < newCount && _lines[head].text == editedLines[head])
        ++head;
    qsizetype tail = 0;
    while (tail < oldCount - head && tail < newCount - head &&
           _lines[oldCount - 1 - tail].text == editedLines[newCount - 1 - tail])
        ++tail;

    const QByteArray common = _commonEnding();
    QByteArray out;
    if (_bom)
        out += bom;
    for (qsizetype i = 0; i < head; ++i) {
        // The last line kept at the head keeps no ending only if it is still the last one.
        const bool last = i == newCount - 1;
        out += _lines[i].text.toUtf8();
        out += last ? QByteArray() : (_lines[i].ending.isEmpty() ? common : _lines[i].ending);
    }
    for (qsizetype i = head; i < newCount - tail; ++i) {
        out += editedLines[i].toUtf8();
        if (i == newCount - 1)
            break;
        const qsizetype old = i; // the original line at the same place, while there is one in the edited part
        const bool replaces = old < oldCount - tail && !_lines[old].ending.isEmpty();
        out += replaces ? _lines[old].ending : common;
    }
    for (qsizetype i = oldCount - tail; i < oldCount; ++i) {
        out += _lines[i].text.toUtf8();
        out += _lines[i].ending;
    }
    return out;
}

} // namespace brisklane
