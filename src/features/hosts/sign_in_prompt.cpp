#include "hosts/sign_in_prompt.h"

#include "shell/dialogs.h"
#include "shell/form.h"
#include "theme/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisklane {

SignInPromptCard::SignInPromptCard(const SshPromptRequest& request, QWidget* parent)
    : OverlayCard(parent) {
    const QString host = request.hostName.isEmpty() ? request.address : request.hostName;
    const QString title = QStringLiteral("Sign in to ") + host;
    setAccessibleName(title);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    column->addWidget(form::title(title, this));
    // What the server says is shown as plain text: it comes from outside.
    for (const QString& text : {request.name.trimmed(), request.instruction.trimmed()}) {
        if (text.isEmpty())
            continue;
        QLabel* line = form::hint(text, this, 13);
        line->setObjectName(text == request.name.trimmed() ? QStringLiteral("PromptName")
                                                           : QStringLiteral("PromptInstruction"));
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        column->addWidget(line);
    }
    for (size_t i = 0; i < request.prompts.size(); ++i) {
        const SshPrompt& prompt = request.prompts[i];
        QString label = prompt.text.trimmed();
        if (label.isEmpty())
            label = QStringLiteral("Answer");
        auto* field =
            form::lineEdit(QStringLiteral("PromptAnswer") + QString::number(i), label, QString(), this);
        field->setFixedWidth(360);
        if (!prompt.echo) {
            field->setEchoMode(QLineEdit::Password);
            field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase |
                                       Qt::ImhSensitiveData);
        }
        column->addWidget(form::labelled(label, field, this));
        _fields.push_back(field);
        // Enter moves to the next question, and on the last one signs in.
        QObject::connect(field, &QLineEdit::returnPressed, this, [this, i] {
            if (i + 1 < _fields.size())
                _fields[i + 1]->setFocus();
            else
                submit();
        });
    }

    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    row->addStretch();
    QPushButton* cancel =
        form::button(QStringLiteral("Cancel"), "text", QStringLiteral("CancelButton"), this);
    QPushButton* signIn =
        form::button(QStringLiteral("Sign in"), "filled", QStringLiteral("SignInButton"), this);
    row->addWidget(cancel);
    row->addWidget(signIn);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    QObject::connect(signIn, &QPushButton::clicked, this, &SignInPromptCard::submit);
    if (!_fields.empty())
        setInitialFocus(_fields.front());
}

QStringList SignInPromptCard::answers() const {
    QStringList texts;
    for (QLineEdit* field : _fields)
        texts << field->text();
    return texts;
}

void SignInPromptCard::submit() {
    // The answers are taken from the card by its opener; the result only says that the user answered.
    finish(QString());
}

QCoro::Task<std::optional<QStringList>> askSignInPrompts(OverlayHost& overlay, SshPromptRequest request) {
    auto* card = new SignInPromptCard(request);
    // The connection no longer waits for the answers: the question goes away.
    if (request.withdrawal)
        QObject::connect(request.withdrawal.get(), &SshPromptWithdrawal::withdrawn, card,
                         [card] { card->finish(std::nullopt); });
    // The card deletes itself later than `finished`: its answers are read as it finishes.
    auto answers = std::make_shared<QStringList>();
    QObject::connect(card, &OverlayCard::finished, card, [card, answers] { *answers = card->answers(); });
    auto opening = openCard(overlay, card); // not a temporary of the co_await (GCC 12)
    const std::optional<QString> result = co_await std::move(opening);
    if (!result)
        co_return std::nullopt;
    co_return *answers;
}

} // namespace brisklane
