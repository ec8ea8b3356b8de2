#pragma once

#include <QWidget>

class QAction;
class QLineEdit;

namespace brisklane {

// A font name to type: a one-line field holding the stored name, a check-mark button at its end and a hint
// below. Enter, the check mark, or picking one of the offered families emits `committed` with the text
// trimmed of white space at both ends; the name is not checked against the installed fonts. The families
// offered as completions are those of QFontDatabase (only fixed-pitch ones with `monospaceOnly`).
//
// `setValue` shows a stored name unless the user has typed something that is not committed yet, so that a
// save made elsewhere does not wipe the typing.
class FontField : public QWidget {
    Q_OBJECT

public:
    FontField(const QString& name, const QString& label, const QString& hint, bool monospaceOnly,
              QWidget* parent = nullptr);

    void setValue(const QString& family);
    QLineEdit* field() const { return _field; }
    QAction* applyAction() const { return _apply; }

Q_SIGNALS:
    void committed(const QString& family);

private:
    void _commit();
    void _tintIcon();

    QLineEdit* _field;
    QAction* _apply;
    bool _edited = false;
};

} // namespace brisklane
