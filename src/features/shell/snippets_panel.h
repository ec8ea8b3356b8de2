#pragma once

#include "models/snippet.h"
#include "shell/app_context_menu.h"
#include "shell/overlay_host.h"
#include "shell/shell_services.h"

#include <QWidget>

#include <vector>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

namespace brisklane {

class PanelList;

// The side panel of saved command snippets. A click types the snippet into the focused terminal (with a
// carriage return when it runs at once); the context menu edits it, sends it to every open terminal, or
// deletes it without asking.
class SnippetsPanel : public QWidget {
    Q_OBJECT

public:
    explicit SnippetsPanel(const ShellServices& services, QWidget* parent = nullptr);

    std::vector<MenuItemSpec> menuFor(const QString& snippetId);
    PanelList* list() const { return _list; }

    // The text a snippet types: the command, then "\r" when it runs at once.
    static QString textOf(const Snippet& snippet);
    // Sends the snippet to the focused terminal; nothing without one.
    void sendToFocused(const QString& snippetId);
    void sendToAll(const QString& snippetId);
    void editSnippet(const QString& snippetId);

private:
    void _rebuild();

    ShellServices _services;
    PanelList* _list;
    QString _shown; // what the rows show, to tell whether a store change touches them
};

// The snippet editor: name, command(s), "Press Enter after sending". Save does nothing while the trimmed
// name or the command is empty; otherwise it stores the snippet (same id when editing, the description
// kept) and closes.
class SnippetEditor : public OverlayCard {
    Q_OBJECT

public:
    SnippetEditor(AppStore& store, const QString& snippetId, QWidget* parent = nullptr);

    void save();

private:
    AppStore& _store;
    Snippet _snippet;
    QLineEdit* _name;
    QPlainTextEdit* _command;
    QCheckBox* _runImmediately;
};

} // namespace brisklane
