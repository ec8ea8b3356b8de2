/*
 * Edits two lists of command patterns, one to run without asking and one to refuse. Both lists use
 * the same code: _build creates the widgets of a list once, while _add and _remove change its
 * rules and then call _fill to rebuild the rows. The rules are the source of truth and the rows
 * only mirror them. Nothing here matches a command against a pattern.
 */
#include "hosts/command_rules_editor.h"

#include "shell/form.h"
#include "shell/tool_icon.h"
#include "theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisklane {

namespace {

// A rule is one line of glob text; a rule longer than this is no rule anyone typed.
constexpr int maxRuleLength = 500;

} // namespace

CommandRulesEditor::CommandRulesEditor(const QStringList& allow, const QStringList& deny, QWidget* parent)
    : QWidget(parent)
    , _column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("CommandRules"));
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Command rules"), this);
    title->setFont(Theme::font(13.5));
    _column->addWidget(title);
    _column->addWidget(form::hint(
        QStringLiteral("Patterns for whole commands: * stands for any text, ? for one character. A command "
                       "with ;, &&, |, $(…), redirections or several lines always asks. Refusing wins."),
        this));
    // Rules and name must be set before _build, which derives object names from the name and shows
    // the rules at once.
    _allow.rules = allow;
    _allow.name = QStringLiteral("AllowRule");
    _deny.rules = deny;
    _deny.name = QStringLiteral("DenyRule");
    _build(_allow, QStringLiteral("Run without asking"),
           QStringLiteral("AI commands that match run at once, without the approval prompt."),
           QStringLiteral("e.g. systemctl status *"));
    _build(_deny, QStringLiteral("Always refuse"),
           QStringLiteral("AI commands that match, alone or inside a longer command, are refused."),
           QStringLiteral("e.g. rm -rf *"));
}

// Creates one list's caption, hint, rows and input line. Object names grow from list.name:
// "AllowRule" gives "AllowRulesEmpty", "AllowRuleField" and, for the first row, "AllowRule0".
void CommandRulesEditor::_build(List& list, const QString& title, const QString& hint,
                                const QString& placeholder) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(4);
    auto* caption = new QLabel(title, box);
    caption->setTextFormat(Qt::PlainText);
    caption->setFont(Theme::font(12, QFont::Medium));
    caption->setProperty("tone", QStringLiteral("muted"));
    column->addWidget(caption);
    column->addWidget(form::hint(hint, box));
    list.rows = new QVBoxLayout();
    list.rows->setContentsMargins(0, 0, 0, 0);
    list.rows->setSpacing(2);
    column->addLayout(list.rows);
    list.empty = form::hint(QStringLiteral("No rules."), box);
    list.empty->setObjectName(list.name + QStringLiteral("sEmpty"));
    column->addWidget(list.empty);

    auto* addRow = new QHBoxLayout();
    addRow->setSpacing(8);
    list.field = form::lineEdit(list.name + QStringLiteral("Field"), title, QString(), box);
    list.field->setPlaceholderText(placeholder);
    list.field->setFont(Theme::monospaceFont(12));
    list.field->setMaxLength(maxRuleLength);
    addRow->addWidget(list.field, 1);
    QPushButton* add =
        form::button(QStringLiteral("Add"), "outlined", list.name + QStringLiteral("Add"), box);
    add->setAccessibleName(QStringLiteral("Add to ") + title);
    addRow->addWidget(add);
    column->addLayout(addRow);
    _column->addWidget(box);

    // Holds a reference to the list, so `list` must be a member that lives as long as this widget,
    // not a temporary. The field is cleared even when _add turns the text down as empty or a
    // duplicate.
    auto commit = [this, &list] {
        _add(list, list.field->text());
        list.field->clear();
    };
    connect(add, &QPushButton::clicked, this, commit);
    // Enter in the field adds the rule rather than saving the whole dialog.
    connect(list.field, &QLineEdit::returnPressed, this, commit);
    // Comes last because _fill uses the rows layout, the empty hint and the field's parent.
    _fill(list);
}

// Appends a rule after trimming it, so "  ls *  " is stored as "ls *". Empty text and exact
// duplicates, compared with case, leave the list as it is.
void CommandRulesEditor::_add(List& list, const QString& rule) {
    const QString trimmed = rule.trimmed().left(maxRuleLength);
    if (trimmed.isEmpty() || list.rules.contains(trimmed))
        return;
    list.rules.append(trimmed);
    _fill(list);
}

void CommandRulesEditor::_remove(List& list, int index) {
    if (index < 0 || index >= list.rules.size())
        return;
    list.rules.removeAt(index);
    _fill(list);
}

void CommandRulesEditor::_fill(List& list) {
    while (QLayoutItem* item = list.rows->takeAt(0)) {
        // The click that removes a rule comes from a button inside one of these rows, so deleting
        // the row at once would destroy the sender during its own signal. The layout item does not
        // own the widget and is deleted separately.
        if (QWidget* row = item->widget())
            row->deleteLater();
        delete item;
    }
    for (int i = 0; i < list.rules.size(); ++i) {
        auto* row = new QWidget(list.field->parentWidget());
        row->setObjectName(list.name + QString::number(i));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* text = new QLabel(list.rules.at(i), row);
        text->setTextFormat(Qt::PlainText);
        text->setFont(Theme::monospaceFont(12));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setWordWrap(true);
        layout->addWidget(text, 1);
        auto* remove = new ToolIcon(QStringLiteral("x"), QStringLiteral("Remove rule"), row);
        remove->setObjectName(list.name + QStringLiteral("Remove"));
        remove->setAccessibleName(QStringLiteral("Remove ") + list.rules.at(i));
        // The index is fixed when the row is made, which is why every change rebuilds all rows:
        // after removing rule 0 of three, the other two get 0 and 1.
        connect(remove, &QAbstractButton::clicked, this, [this, &list, i] { _remove(list, i); });
        layout->addWidget(remove, 0, Qt::AlignVCenter);
        list.rows->addWidget(row);
    }
    list.empty->setVisible(list.rules.isEmpty());
}

} // namespace brisklane
