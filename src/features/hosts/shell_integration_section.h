#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace brisklane {

class SegmentedControl;

// The host editor's "Shell integration" section: a choice of shell (bash, zsh, fish), the lines to add to
// that shell's start-up file on the host so that it marks its prompts, commands and exit statuses (OSC 133)
// and its working directory (OSC 7), shown read-only, and a Copy button. The app never edits remote files:
// the user adds the lines.
class ShellIntegrationSection : public QWidget {
    Q_OBJECT

public:
    enum class Shell { bash, zsh, fish };

    explicit ShellIntegrationSection(QWidget* parent = nullptr);

    // The lines for `shell`, ending in a newline, and the file they go into.
    static QString snippet(Shell shell);
    static QString startupFile(Shell shell);

    Shell shell() const { return _shell; }
    void setShell(Shell shell);
    QString shownText() const;
    // Puts the shown lines on the clipboard.
    void copy();

private:
    Shell _shell = Shell::bash;
    SegmentedControl* _choice;
    QPlainTextEdit* _text;
    QPushButton* _copy;
    QLabel* _where;
};

} // namespace brisklane
