/*
 * Shows question cards and a text editor in an overlay host, each as a coroutine that returns the
 * user's answer. The functions build a card, connect its buttons to finish() and await openCard(),
 * which turns the card's finished signal into a future. An empty optional stands for cancelling, a
 * string for an accepted answer. What the fields hold is copied before finish(), because the
 * widgets may be gone when the await returns. The editor adds coroutines for saving and leaving,
 * which keep out of each other's way through the card's saving flag and covered().
 */
#include "shell/dialogs.h"

#include "shell/form.h"
#include "shell/overlay_host.h"
#include "shell/user_task.h"
#include "theme/theme.h"

#include <QCheckBox>
#include <QCoroFuture>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

namespace brisklane {

namespace {

QLabel* titleLabel(const QString& text, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("DialogTitle"));
    // Titles can contain file names and other outside text, which must not be read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(Theme::font(pixelSize, QFont::DemiBold));
    return label;
}

// The card layout of the small dialogs: title, body, then the buttons at the right.
QVBoxLayout* cardLayout(OverlayCard* card) {
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    return column;
}

QHBoxLayout* buttonRow(QVBoxLayout* column) {
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    // The stretch comes first and takes the spare width, which pushes the buttons added later to
    // the right.
    row->addStretch();
    column->addLayout(row);
    return row;
}

} // namespace

// The answer travels through a future that the card fills synchronously when it ends, also from its
// destructor: awaiting the card's own signal would lose the answer of a card destroyed before the queued
// resumption arrives.
QCoro::Task<std::optional<QString>> openCard(OverlayHost& host, OverlayCard* card) {
    QFutureInterface<std::optional<QString>> answer;
    answer.reportStarted();
    // The lambda's copy of the future interface shares its state with the local one, so a result
    // reported through the copy reaches the future below. The card's result is read during the
    // signal, while the card still exists.
    QObject::connect(card, &OverlayCard::finished, card, [answer, card]() mutable {
        answer.reportResult(card->result());
        answer.reportFinished();
    });
    // Opened only after the connection is made, so an answer given at once is not missed. The
    // shared state keeps it until the future is awaited.
    host.open(card);
    QFuture<std::optional<QString>> future = answer.future();
    co_return co_await future;
}

QCoro::Task<std::optional<QString>> promptText(OverlayHost& host, QString title, QString initial,
                                               bool obscure) {
    auto* card = new OverlayCard();
    card->setObjectName(QStringLiteral("OverlayCard"));
    card->setAccessibleName(title);
    QVBoxLayout* column = cardLayout(card);
    column->addWidget(titleLabel(title, 18, card));
    auto* field = new QLineEdit(initial, card);
    field->setObjectName(QStringLiteral("PromptField"));
    field->setAccessibleName(title);
    field->setFixedWidth(360);
    if (obscure) {
        field->setEchoMode(QLineEdit::Password);
        // Asks input methods not to predict or capitalise the text and to treat it as sensitive.
        field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                   Qt::ImhSensitiveData);
    }
    column->addWidget(field);
    QHBoxLayout* row = buttonRow(column);
    QPushButton* cancel =
        form::button(QStringLiteral("Cancel"), "text", QStringLiteral("CancelButton"), card);
    QPushButton* ok = form::button(QStringLiteral("OK"), "filled", QStringLiteral("OkButton"), card);
    row->addWidget(cancel);
    row->addWidget(ok);
    auto accept = [card, field] {
        // Surrounding spaces are dropped, also from obscured input: "  web  " returns "web". Text
        // of spaces alone gives the same empty result as Cancel, so callers can't tell the two
        // apart.
        const QString text = field->text().trimmed();
        card->finish(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    };
    QObject::connect(field, &QLineEdit::returnPressed, card, accept);
    QObject::connect(ok, &QPushButton::clicked, card, accept);
    QObject::connect(cancel, &QPushButton::clicked, card, [card] { card->finish(std::nullopt); });
    card->setInitialFocus(field);
    // With the initial text selected, typing replaces it.
    field->selectAll();
    co_return co_await openCard(host, card);
}

// Returns the values untrimmed and in the order of names, or an empty optional when the card is
// cancelled. An empty string is a valid value here, unlike in promptText().
QCoro::Task<std::optional<QStringList>> askValues(OverlayHost& host, QString title, QStringList names,
                                                  QString action) {
    auto* card = new OverlayCard();
    card->setProperty("question", QStringLiteral("values")); // the object name keeps the card's style
    card->setAccessibleName(title);
    QVBoxLayout* column = cardLayout(card);
    column->addWidget(titleLabel(title, 18, card));
    std::vector<QLineEdit*> fields;
    for (const QString& name : names) {
        QLineEdit* field = form::lineEdit(QStringLiteral("ValueField"), name, QString(), card);
        field->setFixedWidth(360);
        column->addWidget(form::labelled(name, field, card));
        fields.push_back(field);
    }
    QHBoxLayout* row = buttonRow(column);
    QPushButton* cancel =
        form::button(QStringLiteral("Cancel"), "text", QStringLiteral("CancelButton"), card);
    QPushButton* ok = form::button(action, "filled", QStringLiteral("OkButton"), card);
    row->addWidget(cancel);
    row->addWidget(ok);
    // The values are taken when the card ends, while its fields still exist.
    auto values = std::make_shared<QStringList>();
    auto accept = [card, fields, values] {
        for (QLineEdit* field : fields)
            values->append(field->text());
        // The string only marks the card as accepted: an optional holding an empty string still
        // has a value. The entries themselves travel in values.
        card->finish(QString());
    };
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // Return moves to the next field and accepts in the last one: of three fields, the first
        // two pass the focus on and the third ends the card.
        QLineEdit* next = i + 1 < fields.size() ? fields[i + 1] : nullptr;
        QObject::connect(fields[i], &QLineEdit::returnPressed, card, [accept, next] {
            if (next)
                next->setFocus(Qt::TabFocusReason);
            else
                accept();
        });
    }
    QObject::connect(ok, &QPushButton::clicked, card, accept);
    QObject::connect(cancel, &QPushButton::clicked, card, [card] { card->finish(std::nullopt); });
    // Without names there are no fields, and front() must not be called on an empty vector.
    if (!fields.empty())
        card->setInitialFocus(fields.front());
    const std::optional<QString> answer = co_await openCard(host, card);
    // Kept apart from an accepted card without fields, which returns an empty list.
    if (!answer)
        co_return std::nullopt;
    co_return *values;
}

// Returns true only for the action button; Cancel and an otherwise dismissed card give false.
QCoro::Task<bool> confirm(OverlayHost& host, QString title, QString message, QString action) {
    auto* card = new OverlayCard();
    card->setAccessibleName(title);
    QVBoxLayout* column = cardLayout(card);
    column->addWidget(titleLabel(title, 18, card));
    auto* body = new QLabel(message, card);
    body->setObjectName(QStringLiteral("DialogMessage"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setProperty("tone", QStringLiteral("muted"));
    body->setFont(Theme::font(13.5));
    body->setMinimumWidth(320);
    body->setMaximumWidth(440);
    column->addWidget(body);
    QHBoxLayout* row = buttonRow(column);
    QPushButton* cancel =
        form::button(QStringLiteral("Cancel"), "text", QStringLiteral("CancelButton"), card);
    // An empty action selects the wording and the object name of a deletion; other text becomes
    // the button's label.
    const bool deleting = action.isEmpty();
    QPushButton* remove =
        form::button(deleting ? QStringLiteral("Delete") : action, "danger",
                     deleting ? QStringLiteral("DeleteButton") : QStringLiteral("ConfirmButton"), card);
    row->addWidget(cancel);
    row->addWidget(remove);
    QObject::connect(cancel, &QPushButton::clicked, card, [card] { card->finish(std::nullopt); });
    // The text is not evaluated; below it only counts that the card ended with a value. It is the
    // same for actions other than deleting.
    QObject::connect(remove, &QPushButton::clicked, card, [card] { card->finish(QStringLiteral("delete")); });
    // The focus starts on Cancel, so a key pressed by habit does not confirm the action.
    card->setInitialFocus(cancel);
    const std::optional<QString> answer = co_await openCard(host, card);
    co_return answer.has_value();
}

QCoro::Task<ClashAnswer> askOnClash(OverlayHost& host, QString name, QString where, bool several) {
    const QString title = QStringLiteral("\"") + name + QStringLiteral("\" already exists");
    auto* card = new OverlayCard();
    card->setProperty("question", QStringLiteral("clash")); // the object name keeps the card's style
    card->setAccessibleName(title);
    QVBoxLayout* column = cardLayout(card);
    QLabel* heading = titleLabel(title, 18, card);
    heading->setWordWrap(true);
    heading->setMaximumWidth(440);
    column->addWidget(heading);
    auto* body =
        new QLabel(QStringLiteral("An item with this name is already in ") + where +
                       QStringLiteral(". Replace it, keep both under a free name, or skip this one?"),
                   card);
    body->setObjectName(QStringLiteral("DialogMessage"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setProperty("tone", QStringLiteral("muted"));
    body->setFont(Theme::font(13.5));
    body->setMinimumWidth(320);
    body->setMaximumWidth(440);
    column->addWidget(body);
    // Stays null when there is only one item, which the handlers check before reading the box.
    QCheckBox* all = nullptr;
    if (several) {
        all = new QCheckBox(QStringLiteral("Apply to all"), card);
        all->setObjectName(QStringLiteral("ApplyToAllBox"));
        column->addWidget(all);
    }
    QHBoxLayout* row = buttonRow(column);
    QPushButton* skip = form::button(QStringLiteral("Skip"), "text", QStringLiteral("SkipButton"), card);
    QPushButton* keep =
        form::button(QStringLiteral("Keep both"), "outlined", QStringLiteral("KeepBothButton"), card);
    QPushButton* replace =
        form::button(QStringLiteral("Replace"), "filled", QStringLiteral("ReplaceButton"), card);
    row->addWidget(skip);
    row->addWidget(keep);
    row->addWidget(replace);
    // The check box is read when the card ends, while it still exists.
    auto forAll = std::make_shared<bool>(false);
    // Makes one click handler per button. The handlers keep the bare pointer to choice, so it has
    // to be a string literal or something else that lives as long as the card.
    auto answer = [card, all, forAll](const char* choice) {
        return [card, all, forAll, choice] {
            *forAll = all && all->isChecked();
            card->finish(QString::fromLatin1(choice));
        };
    };
    QObject::connect(skip, &QPushButton::clicked, card, answer("skip"));
    QObject::connect(keep, &QPushButton::clicked, card, answer("keep"));
    QObject::connect(replace, &QPushButton::clicked, card, answer("replace"));
    // As in confirm(), the focus starts on the choice that overwrites nothing.
    card->setInitialFocus(skip);
    const std::optional<QString> chosen = co_await openCard(host, card);
    // Skipping and dismissing both leave choice at the value that ClashAnswer starts with; only
    // the other two answers set it.
    ClashAnswer result;
    if (chosen == QLatin1String("replace"))
        result.choice = ClashAnswer::replace;
    else if (chosen == QLatin1String("keep"))
        result.choice = ClashAnswer::keepBoth;
    // A dismissed card speaks for this one item only, even if the box was ticked.
    result.forAll = chosen.has_value() && *forAll;
    co_return result;
}

namespace {

// The editor's card: closing it with changes asks first.
class EditorCard : public OverlayCard {
public:
    // A guarded pointer, because the host may be destroyed while one of the editor's coroutines
    // waits.
    QPointer<OverlayHost> host;
    QPlainTextEdit* editor = nullptr;
    QLabel* message = nullptr;
    QPushButton* saveButton = nullptr;
    // The text as it was opened. Comparing it with current() decides whether there is anything to
    // save or to discard.
    QString original;
    SaveText save;
    // Set while the save callback runs; until then neither another save nor leaving is let
    // through.
    bool saving = false;

    // Whether a question (the discard question) is open over the editor.
    bool covered() const { return host && host->top() != this; }

    // The text block by block: toPlainText() would turn no-break spaces into spaces.
    QString current() const {
        // A block is one line without its line break, and the join puts the breaks back without
        // adding one: "a\nb\n" is held as three blocks, the last one empty, and comes back
        // unchanged.
        QStringList lines;
        for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next())
            lines << block.text();
        return lines.join(QLatin1Char('\n'));
    }
    void showMessage(const QString& text, const char* tone) {
        message->setText(text);
        message->setProperty("tone", QString::fromLatin1(tone));
        // A changed property alone does not make Qt apply the matching style sheet rules again;
        // taking the style off and putting it back does.
        message->style()->unpolish(message);
        message->style()->polish(message);
        message->show();
    }
    void dismiss() override;
};

// Returns true only for Discard; Keep editing and a dismissed question both give false.
QCoro::Task<bool> askDiscard(OverlayHost& host, QString title) {
    auto* card = new OverlayCard();
    card->setProperty("question", QStringLiteral("discard")); // the object name keeps the card's style
    card->setAccessibleName(QStringLiteral("Discard changes?"));
    QVBoxLayout* column = cardLayout(card);
    column->addWidget(titleLabel(QStringLiteral("Discard changes?"), 18, card));
    auto* body =
        new QLabel(QStringLiteral("The changes to ") + title + QStringLiteral(" are not saved."), card);
    body->setObjectName(QStringLiteral("DialogMessage"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setProperty("tone", QStringLiteral("muted"));
    body->setFont(Theme::font(13.5));
    body->setMinimumWidth(320);
    body->setMaximumWidth(440);
    column->addWidget(body);
    QHBoxLayout* row = buttonRow(column);
    QPushButton* keep =
        form::button(QStringLiteral("Keep editing"), "text", QStringLiteral("KeepEditingButton"), card);
    QPushButton* discard =
        form::button(QStringLiteral("Discard"), "danger", QStringLiteral("DiscardButton"), card);
    row->addWidget(keep);
    row->addWidget(discard);
    QObject::connect(keep, &QPushButton::clicked, card, [card] { card->finish(std::nullopt); });
    QObject::connect(discard, &QPushButton::clicked, card,
                     [card] { card->finish(QStringLiteral("discard")); });
    card->setInitialFocus(keep);
    const std::optional<QString> answer = co_await openCard(host, card);
    co_return answer.has_value();
}

// Shared by the Cancel button and dismiss(). The guarded pointer is passed by value, so the
// coroutine can still test it if the card is destroyed while the question is open.
QCoro::Task<void> leaveEditor(QPointer<EditorCard> card) {
    // Does nothing while a save runs or a question is already on top, so repeated attempts to
    // leave don't stack up several questions.
    if (!card || card->saving || card->covered())
        co_return;
    // Without changes, or when the text can't be changed, there is nothing to lose and the card
    // closes without asking.
    if (card->editor->isReadOnly() || card->current() == card->original) {
        card->finish(std::nullopt);
        co_return;
    }
    if (!card->host)
        co_return;
    auto asking = askDiscard(*card->host, card->accessibleName());
    const bool discard = co_await std::move(asking);
    // The editor may have been destroyed while the question was waiting for its answer.
    if (!card)
        co_return;
    // When the user keeps editing, the text gets the focus back, unless another card has come to
    // lie over the editor.
    if (discard)
        card->finish(std::nullopt);
    else if (!card->covered())
        card->editor->setFocus(Qt::OtherFocusReason);
}

// Shared by the button and the shortcut. The card stays open until the callback returns: an empty
// string closes it, an error is shown above the text, which stays as it was typed.
QCoro::Task<void> saveEditor(QPointer<EditorCard> card) {
    // The read-only test matters for the shortcut, which stays active when the button is disabled.
    if (!card || card->saving || card->covered() || card->editor->isReadOnly())
        co_return;
    const QString text = card->current();
    // Unchanged text closes the card without calling the save callback, and editText() then
    // returns false.
    if (text == card->original) {
        card->finish(std::nullopt);
        co_return;
    }
    // Set before the first wait, so a second Ctrl+S returns at the top of this function.
    card->saving = true;
    card->saveButton->setEnabled(false);
    card->showMessage(QStringLiteral("Saving…"), "muted");
    // The copy lives in the coroutine, so the callback and what it has captured last until the
    // save is through, even if the card with its own copy is destroyed meanwhile.
    const SaveText save = card->save;
    auto saving = save(text);
    const QString error = co_await std::move(saving);
    if (!card)
        co_return;
    // Cleared before the result is handled, so after an error the user can try again or leave.
    card->saving = false;
    card->saveButton->setEnabled(true);
    if (error.isEmpty()) {
        card->finish(QStringLiteral("saved"));
        co_return;
    }
    card->showMessage(QStringLiteral("Not saved: ") + error, "error");
}

// Replaces the card's own way of closing on a dismissal, so that it passes through the same checks
// as the Cancel button.
void EditorCard::dismiss() {
    startUserTask(leaveEditor(this), QStringLiteral("Closing the editor"), this);
}

} // namespace

// Returns true only after a successful save. Cancelling, discarding, saving unchanged text and a
// card that went away all return false.
QCoro::Task<bool> editText(OverlayHost& host, QString title, QString text, SaveText save,
                           QString readOnlyReason) {
    auto* card = new EditorCard();
    card->host = &host;
    card->original = text;
    card->save = std::move(save);
    card->setAccessibleName(title);
    QVBoxLayout* column = cardLayout(card);
    QLabel* heading = titleLabel(title, 14, card);
    heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(heading);
    card->message = new QLabel(card);
    card->message->setObjectName(QStringLiteral("EditorMessage"));
    card->message->setTextFormat(Qt::PlainText);
    card->message->setWordWrap(true);
    card->message->setFont(Theme::font(13));
    // Hidden until showMessage() has something to tell, so that it takes no space above the text.
    card->message->hide();
    column->addWidget(card->message);
    auto* editor = new QPlainTextEdit(card);
    card->editor = editor;
    editor->setObjectName(QStringLiteral("EditorField"));
    editor->setAccessibleName(title);
    editor->setFont(Theme::monospaceFont(13));
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab types a tab character into the text instead of moving the focus to the buttons.
    editor->setTabChangesFocus(false);
    editor->setPlainText(text);
    editor->setMinimumSize(320, 160);
    editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(editor, 1);
    QHBoxLayout* row = buttonRow(column);
    QPushButton* cancel =
        form::button(QStringLiteral("Cancel"), "text", QStringLiteral("CancelButton"), card);
    card->saveButton =
        form::button(QStringLiteral("Save (Ctrl+S)"), "filled", QStringLiteral("SaveButton"), card);
    row->addWidget(cancel);
    row->addWidget(card->saveButton);
    // A reason switches the editor to viewing: the text can be selected but not edited or saved,
    // the reason is shown above it, and leaving asks no question.
    if (!readOnlyReason.isEmpty()) {
        editor->setReadOnly(true);
        card->saveButton->setEnabled(false);
        cancel->setText(QStringLiteral("Close"));
        card->showMessage(readOnlyReason, "muted");
    }
    // The coroutines started below can outlast the card, so the handlers hand them a guarded
    // pointer.
    QPointer<EditorCard> self(card);
    // Limited to the editor widget itself: the shortcut does not fire while the focus is
    // elsewhere, such as in the discard question.
    auto* shortcut =
        new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), editor, nullptr, nullptr, Qt::WidgetShortcut);
    QObject::connect(shortcut, &QShortcut::activated, card,
                     [self] { startUserTask(saveEditor(self), QStringLiteral("Saving"), self); });
    QObject::connect(card->saveButton, &QPushButton::clicked, card,
                     [self] { startUserTask(saveEditor(self), QStringLiteral("Saving"), self); });
    QObject::connect(cancel, &QPushButton::clicked, card, [self] {
        startUserTask(leaveEditor(self), QStringLiteral("Closing the editor"), self);
    });
    card->setInitialFocus(editor);
    // 900 x 600 for the text, plus the title, the buttons and the margins; smaller windows shrink the text.
    card->setPreferredSize(QSize(900 + 48, 600 + 20 + 16 + 20 + 16 + 36 + 16));
    const std::optional<QString> answer = co_await openCard(host, card);
    // Relies on the exact text that saveEditor() finishes with; an empty optional compares unequal
    // and gives false.
    co_return answer == QLatin1String("saved");
}

} // namespace brisklane
