#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace brisklane {

// A text file as the editor shows it and as it is written back. The editor sees the lines joined with "\n";
// each line keeps the ending it had ("\r\n", "\n" or a lone "\r"), and a leading UTF-8 byte-order mark is
// kept aside. Writing back gives every line the user did not touch its original bytes and ending; new or
// changed lines take the ending of the line they replace, or the file's most common one ("\n" when it has
// none).
class TextFile {
public:
    // None when the bytes are not UTF-8: such a file cannot go through the editor unchanged.
    static std::optional<TextFile> decode(const QByteArray& bytes);

    // The text for the editor: no byte-order mark, lines joined with "\n".
    QString text() const;
    // The bytes of the edited text; the original bytes when `edited` equals text().
    QByteArray encode(const QString& edited) const;

private:
    struct Line {
        QString text;
        QByteArray ending; // empty only on the last line
    };
    QByteArray _commonEnding() const;

    bool _bom = false;
    QList<Line> _lines;
};

} // namespace brisklane
