/*
 * Shows the start-up lines for one of three shells and copies them to the clipboard. Every change
 * of shell goes through setShell(), which updates the selector, the file hint and the text
 * together, whether the user clicked a segment or code made the call. Both the text shown and the
 * text copied come from snippet(), so they cannot differ.
 */
#include "hosts/shell_integration_section.h"

#include "shell/form.h"
#include "shell/toggle_switch.h"
#include "terminal/terminal_shell_marks.h"
#include "theme/theme.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisklane {

QString ShellIntegrationSection::snippet(Shell shell) {
    // Maps the section's own enum to the terminal code's; anything but zsh and fish gets the bash
    // lines.
    const ShellIntegrationShell which = shell == Shell::zsh    ? ShellIntegrationShell::zsh
                                        : shell == Shell::fish ? ShellIntegrationShell::fish
                                                               : ShellIntegrationShell::bash;
    return QString::fromUtf8(shellIntegrationLines(which));
}

QString ShellIntegrationSection::startupFile(Shell shell) {
    switch (shell) {
    case Shell::bash:
        return QStringLiteral("~/.bashrc");
    case Shell::zsh:
        return QStringLiteral("~/.zshrc");
    case Shell::fish:
        return QStringLiteral("~/.config/fish/config.fish");
    }
    // Reached only by a value outside the enum, which a cast from an integer could produce.
    return QString();
}

ShellIntegrationSection::ShellIntegrationSection(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("ShellIntegrationSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Shell integration"), this);
    title->setFont(Theme::font(13.5));
    column->addWidget(title);
    column->addWidget(
        form::hint(QStringLiteral("With these lines in the host's start-up file, terminals mark "
                                  "each command with its exit status, jump between prompts, and "
                                  "AI tools can wait for a command to finish. Brisklane never "
                                  "changes files on the host: add them yourself."),
                   this));
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    // The labels must stand in the order of the Shell enum, because the index is cast straight to
    // it below: segment 2 is fish.
    _choice = new SegmentedControl({QStringLiteral("bash"), QStringLiteral("zsh"), QStringLiteral("fish")}, 0,
                                   this);
    _choice->setObjectName(QStringLiteral("ShellChoice"));
    connect(_choice, &SegmentedControl::selected, this, [this](int index) { setShell(Shell(index)); });
    row->addWidget(_choice);
    row->addStretch(1);
    _copy = form::button(QStringLiteral("Copy"), "outlined", QStringLiteral("CopyShellIntegration"), this);
    connect(_copy, &QPushButton::clicked, this, &ShellIntegrationSection::copy);
    row->addWidget(_copy);
    column->addLayout(row);
    // Empty until setShell() names the file at the end of the constructor.
    _where = form::hint(QString(), this);
    _where->setObjectName(QStringLiteral("ShellIntegrationFile"));
    column->addWidget(_where);
    _text = new QPlainTextEdit(this);
    _text->setObjectName(QStringLiteral("ShellIntegrationText"));
    _text->setAccessibleName(QStringLiteral("Shell integration lines"));
    _text->setReadOnly(true);
    // Long lines scroll sideways, so each one shows as it has to stand in the file.
    _text->setLineWrapMode(QPlainTextEdit::NoWrap);
    _text->setFont(Theme::monospaceFont(11));
    _text->setTabChangesFocus(true);
    _text->setFixedHeight(QFontMetrics(_text->font()).lineSpacing() * 7 + 20);
    column->addWidget(_text);
    // Comes last, as it writes to the selector, the hint and the text, which must all exist.
    setShell(Shell::bash);
}

void ShellIntegrationSection::setShell(Shell shell) {
    _shell = shell;
    // Moves the selector for calls that did not come from it; the enum value is the segment's
    // index.
    _choice->setCurrent(int(shell));
    _where->setText(QStringLiteral("Add to ") + startupFile(shell) + QStringLiteral(" on the host:"));
    _text->setPlainText(snippet(shell));
}

QString ShellIntegrationSection::shownText() const {
    return _text->toPlainText();
}

void ShellIntegrationSection::copy() {
    // Takes the whole snippet, whatever part of the text is selected in the field.
    QApplication::clipboard()->setText(snippet(_shell));
}

} // namespace brisklane
