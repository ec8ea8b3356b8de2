#include "shell/dialogs.h"

#include "shell/form.h"
#include "shell/overlay_host.h"
#include "theme/theme.h"

#include <QCoroFuture>
#include <QFutureInterface>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace brisklane {

namespace {

QLabel* titleLabel(const QString& text, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("DialogTitle"));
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
    QObject::connect(card, &OverlayCard::finished, card, [answer, card]() mutable {
        answer.reportResult(card->result());
        answer.reportFinished();
    });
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
        const QString text = field->text().trimmed();
        card->finish(text.isEmpty() ? std::nullopt : std::optional<QString>(text));
    };
    QObject::connect(field, &QLineEdit::returnPressed, card, accept);
    QObject::connect(ok, &QPushButton::clicked, card, accept);
    QObject::connect(cancel, &QPushButton::clicked, card, [card] { card->finish(std::nullopt); });
    card->setInitialFocus(field);
    field->selectAll();
    co_return co_await openCard(host, card);
}

QCoro::Task<std::optional<QStringList>> askValues(OverlayHost& host, QString title, QStringList names,
                                                  QString action) {
    auto* card = new OverlayCard();
    card->setObjectName(QStringLiteral("ValuesCard"));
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
        card->finish(QString());
    };
    for (std::size_t i = 0; i < fields.size(); ++i) {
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
    if (!fields.empty())
        card->setInitialFocus(fields.front());
    const std::optional<QString> answer = co_await openCard(host, card);
    if (!answer)
        co_return std::nullopt;
    co_return *values;
}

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
    const bool deleting = action.isEmpty();
    QPushButton* remove =
        form::button(deleting ? QStringLiteral("Delete") : action, "danger",
                     deleting ? QStringLiteral("DeleteButton") : QStringLiteral("ConfirmButton"), card);
    row->addWidget(cancel);
    row->addWidget(remove);
    QObject::connect(cancel, &QPushButton::clicked, card, [card] { card->finish(std::nullopt); });
    QObject::connect(remove, &QPushButton::clicked, card, [card] { card->finish(QStringLiteral("delete")); });
    card->setInitialFocus(cancel);
    const std::optional<QString> answer = co_await openCard(host, card);
    co_return answer.has_value();
}

QCoro::Task<std::optional<QString>> editText(OverlayHost& host, QString title, QString text) {
    auto* card = new OverlayCard();
    card->setAccessibleName(title);
    QVBoxLayout* column = cardLayout(card);
    QLabel* heading = titleLabel(title, 14, card);
    heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(heading);
    auto* editor = new QPlainTextEdit(card);
    editor->setObjectName(QStringLiteral("EditorField"));
    editor->setAccessibleName(title);
    editor->setFont(Theme::monospaceFont(13));
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->setTabChangesFocus(false);
    editor->setPlainText(text);
    editor->setMinimumSize(320, 160);
    editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    column->addWidget(editor, 1);
    QHBoxLayout* row = buttonRow(column);
    QPushButton* cancel =
        form::button(QStringLiteral("Cancel"), "text", QStringLiteral("CancelButton"), card);
    QPushButton* save =
        form::button(QStringLiteral("Save (Ctrl+S)"), "filled", QStringLiteral("SaveButton"), card);
    row->addWidget(cancel);
    row->addWidget(save);
    auto accept = [card, editor] { card->finish(editor->toPlainText()); };
    auto* shortcut =
        new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), editor, nullptr, nullptr, Qt::WidgetShortcut);
    QObject::connect(shortcut, &QShortcut::activated, card, accept);
    QObject::connect(save, &QPushButton::clicked, card, accept);
    QObject::connect(cancel, &QPushButton::clicked, card, [card] { card->finish(std::nullopt); });
    card->setInitialFocus(editor);
    // 900 x 600 for the text, plus the title, the buttons and the margins; smaller windows shrink the text.
    card->setPreferredSize(QSize(900 + 48, 600 + 20 + 16 + 20 + 16 + 36 + 16));
    co_return co_await openCard(host, card);
}

} // namespace brisklane
