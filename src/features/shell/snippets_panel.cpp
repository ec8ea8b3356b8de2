/*
 * Shows the store's snippets as rows, sends them to terminals and edits them in a card. Rows and
 * menu entries carry a snippet's id and not its data, so each action looks up the current snippet
 * in the store when it runs. Sending goes through sendSnippet, with a callback that picks the
 * terminals late. Edits and deletions go to the store, whose change signal leads back to _rebuild,
 * which replaces the rows when something they show is different.
 */
#include "shell/snippets_panel.h"

#include "shell/dialogs.h"
#include "shell/form.h"
#include "shell/icon_tile.h"
#include "shell/panel_header.h"
#include "shell/panel_list.h"
#include "shell/panel_row.h"
#include "shell/shell_controller.h"
#include "shell/snippet_send.h"
#include "shell/tool_icon.h"
#include "shell/user_task.h"
#include "ssh/terminal_session.h"
#include "storage/app_store.h"
#include "theme/theme.h"
#include "workspace/workspace.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace brisklane {

namespace {

// The result points into the store's own list, so it must not be kept past a change of that list;
// callers use it at once or copy the snippet. Null means that no snippet has this id.
const Snippet* findSnippet(const AppStore& store, const QString& id) {
    const auto it = std::find_if(store.snippets.begin(), store.snippets.end(),
                                 [&id](const Snippet& s) { return s.id == id; });
    return it == store.snippets.end() ? nullptr : &*it;
}

} // namespace

SnippetsPanel::SnippetsPanel(const ShellServices& services, QWidget* parent)
    : QWidget(parent)
    , _services(services) {
    setObjectName(QStringLiteral("SnippetsPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* add = new ToolIcon(QStringLiteral("plus"), QStringLiteral("New snippet"));
    add->setObjectName(QStringLiteral("NewSnippetButton"));
    connect(add, &QAbstractButton::clicked, this, [this] { editSnippet(QString()); });
    column->addWidget(new PanelHeader(QStringLiteral("Snippets"), {add}, this));
    auto* help = new QLabel(QStringLiteral("Click a snippet to send it to the focused terminal."), this);
    help->setFont(Theme::font(12));
    help->setWordWrap(true);
    help->setProperty("tone", QStringLiteral("muted"));
    help->setContentsMargins(14, 0, 14, 8);
    column->addWidget(help);
    _list = new PanelList(this);
    column->addWidget(_list, 1);
    // The signal covers later changes; the direct call below fills the list for the first time.
    connect(&services.store, &AppStore::changed, this, &SnippetsPanel::_rebuild);
    _rebuild();
}

void SnippetsPanel::_rebuild() {
    QString shown = QStringLiteral("");
    // Joins what each row displays into one string to compare with the last build. The separator
    // characters keep neighbouring fields apart, so that "ab" with "c" differs from "a" with "bc".
    // A change below a command's first line leaves the string as it was, and the rows stay valid
    // because a click reads the command from the store.
    for (const Snippet& snippet : _services.store.snippets)
        shown += QChar(0x1E) + snippet.id + QChar(0x1F) + snippet.name + QChar(0x1F) +
                 snippet.command.section(QLatin1Char('\n'), 0, 0);
    // A null QString compares equal to an empty one, so the null test lets the first build through
    // even when there are no snippets.
    if (shown == _shown && !_shown.isNull())
        return;
    _shown = std::move(shown);
    _list->clear();
    for (const Snippet& snippet : _services.store.snippets) {
        PanelRow::Content content;
        content.leading = new IconTile(
            {.icon = QStringLiteral("bolt"), .color = &Theme::primary, .iconSize = 17, .tileSize = 22});
        content.title = snippet.name;
        content.subtitle = snippet.command.section(QLatin1Char('\n'), 0, 0);
        content.monospace = true;
        auto* row = new PanelRow(std::move(content));
        row->setObjectName(QStringLiteral("SnippetRow"));
        row->setProperty("snippetId", snippet.id);
        // The handlers need their own copy of the id: they run long after the loop, when the
        // snippet it refers to may have moved or gone.
        const QString id = snippet.id;
        connect(row, &PanelRow::clicked, this, [this, id] { sendToFocused(id); });
        connect(row, &PanelRow::contextRequested, this, [this, id](QPoint at) {
            startUserTask(showAppContextMenu(window(), at, menuFor(id)), QStringLiteral("The menu"), this);
        });
        _list->add(row);
    }
}

// Gives the command as stored, with placeholders and escapes untouched; sendSnippet is what fills
// them in.
QString SnippetsPanel::textOf(const Snippet& snippet) {
    return snippet.runImmediately ? snippet.command + QLatin1Char('\r') : snippet.command;
}

void SnippetsPanel::sendToFocused(const QString& snippetId) {
    const Snippet* snippet = findSnippet(_services.store, snippetId);
    // Checked before the task starts, so that no values are asked for when there is no terminal to
    // type into.
    if (!snippet || !_services.workspace.focusedTerminal())
        return;
    // The callback holds the workspace and not the panel, since it is called after the values
    // dialog has closed.
    Workspace* workspace = &_services.workspace;
    // Runs on by itself while the values are asked; then typing goes on in the terminal.
    startUserTask(focusWorkAfter(sendSnippet(_services.controller.dialogContext(), *snippet,
                                             [workspace] {
                                                 // Looked up again because the focus may have changed
                                                 // since the click. With no focused terminal the list
                                                 // is empty and nothing is sent.
                                                 TerminalSession* terminal = workspace->focusedTerminal();
                                                 return terminal ? std::vector<TerminalSession*>{terminal}
                                                                 : std::vector<TerminalSession*>{};
                                             }),
                                 &_services.controller),
                  QStringLiteral("Running the snippet"), this);
}

void SnippetsPanel::sendToAll(const QString& snippetId) {
    const Snippet* snippet = findSnippet(_services.store, snippetId);
    if (!snippet)
        return;
    Workspace* workspace = &_services.workspace;
    // The terminals are listed when the text is ready, so one opened while the values are being
    // asked gets the snippet too. Unlike sendToFocused, this does not go through focusWorkAfter.
    startUserTask(sendSnippet(_services.controller.dialogContext(), *snippet,
                              [workspace] { return workspace->allTerminals(); }),
                  QStringLiteral("Running the snippet"), this);
}

void SnippetsPanel::editSnippet(const QString& snippetId) {
    // Without an overlay to show the card in, nothing opens.
    if (OverlayHost* overlay = _services.controller.dialogContext())
        startUserTask(openCard(*overlay, new SnippetEditor(_services.store, snippetId)),
                      QStringLiteral("Editing the snippet"), overlay);
}

std::vector<MenuItemSpec> SnippetsPanel::menuFor(const QString& snippetId) {
    // The menu entries can outlive the panel, so they hold a guarded pointer that becomes null
    // when the panel is destroyed.
    QPointer<SnippetsPanel> self(this);
    AppStore& store = _services.store;
    return {
        {.label = QStringLiteral("Edit"),
         .icon = QStringLiteral("edit"),
         .onTap =
             [self, snippetId] {
                 if (self)
                     self->editSnippet(snippetId);
             }},
        {.label = QStringLiteral("Send to all open terminals"),
         .icon = QStringLiteral("broadcast"),
         .onTap =
             [self, snippetId] {
                 if (self)
                     self->sendToAll(snippetId);
             }},
        {.label = QStringLiteral("Delete"),
         .icon = QStringLiteral("trash"),
         .onTap =
             [&store, snippetId, self] {
                 // Works on the store directly and needs no panel for it, but the store has to
                 // outlive the menu. The snippet is erased before save is called, so that the list
                 // being saved no longer holds it; an id that is already gone erases nothing.
                 std::erase_if(store.snippets, [&snippetId](const Snippet& s) { return s.id == snippetId; });
                 startUserTask(store.save(), QStringLiteral("Deleting the snippet"), self);
             },
         .danger = true},
    };
}

SnippetEditor::SnippetEditor(AppStore& store, const QString& snippetId, QWidget* parent)
    : OverlayCard(parent)
    , _store(store) {
    // An id the store does not know makes this an editor for a new snippet. A known one is copied
    // into _snippet, so the fields work on the copy and cancelling leaves the store alone.
    const Snippet* existing = findSnippet(store, snippetId);
    if (existing)
        _snippet = *existing;
    const QString title = existing ? QStringLiteral("Edit snippet") : QStringLiteral("New snippet");
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    column->addWidget(form::title(title, this));
    _name = form::lineEdit(QStringLiteral("NameField"), QStringLiteral("Name"), _snippet.name, this);
    _name->setFixedWidth(460);
    column->addWidget(form::labelled(QStringLiteral("Name"), _name, this));
    _command = new QPlainTextEdit(this);
    _command->setObjectName(QStringLiteral("CommandField"));
    _command->setFont(Theme::monospaceFont(13));
    _command->setPlainText(_snippet.command);
    // Tab moves on to the next field instead of being typed into the command.
    _command->setTabChangesFocus(true);
    // Room for five lines of the monospace font, plus 26 for what surrounds the text; the width
    // matches the name field.
    _command->setFixedSize(460, QFontMetrics(_command->font()).lineSpacing() * 5 + 26);
    column->addWidget(form::labelled(QStringLiteral("Command(s)"), _command, this));
    auto* placeholderHint = form::hint(
        QStringLiteral("{{name}} asks for a value when the snippet runs. A backslash keeps the braces as "
                       "they are: \\{{ inventory_hostname }}, $\\{{ github.sha }}."),
        this);
    placeholderHint->setObjectName(QStringLiteral("PlaceholderHint"));
    placeholderHint->setWordWrap(true);
    placeholderHint->setFixedWidth(460);
    column->addWidget(placeholderHint);
    _runImmediately = new QCheckBox(QStringLiteral("Press Enter after sending"), this);
    _runImmediately->setObjectName(QStringLiteral("RunImmediatelyBox"));
    // A new snippet starts with the box ticked, whatever default the Snippet type has.
    _runImmediately->setChecked(existing ? _snippet.runImmediately : true);
    column->addWidget(_runImmediately);
    const form::CancelSave buttons = form::addCancelSaveRow(column, this);
    connect(buttons.cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(buttons.save, &QPushButton::clicked, this, &SnippetEditor::save);
    // Enter saves from the one-line name field; in the command field it starts a new line.
    connect(_name, &QLineEdit::returnPressed, this, &SnippetEditor::save);
    setInitialFocus(_name);
}

void SnippetEditor::save() {
    // The name is stored without its outer blanks. The command is kept exactly as typed, since
    // blanks and line breaks are part of what gets sent.
    const QString name = _name->text().trimmed();
    const QString command = _command->toPlainText();
    if (name.isEmpty() || command.isEmpty())
        return;
    Snippet snippet = _snippet; // keeps the id (a new one for a new snippet) and the description
    snippet.name = name;
    snippet.command = command;
    snippet.runImmediately = _runImmediately->isChecked();
    startUserTask(_store.upsertSnippet(std::move(snippet)), QStringLiteral("Saving the snippet"), this);
    finish(QStringLiteral("saved"));
}

} // namespace brisklane
