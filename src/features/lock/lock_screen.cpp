/*
 * Shows the PIN field and runs each attempt as one coroutine, _attempt(), started by Enter or the
 * Unlock button. _setBusy() and _setError() hold the visible state: busy swaps the button for the
 * spinner and disables the field, both while the PIN is checked and during the wait after too many
 * wrong ones. The check and the wait come in as functions through Checks. The screen may be
 * destroyed during either, so _attempt() tests a QPointer after both.
 */
#include "lock/lock_screen.h"

#include "shell/user_task.h"
#include "theme/icons.h"
#include "theme/spinner.h"
#include "theme/theme.h"

#include <QCoroTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyle>
#include <QVBoxLayout>

namespace brisklane {

namespace {

// A centred line edit hides its placeholder while it has the focus, which the PIN field always has: this one
// keeps showing it, starting just right of the caret, until something is typed.
class PinField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    // Lets QLineEdit paint first and adds the placeholder only in the case the base class leaves
    // out: focused, empty and with a placeholder set.
    void paintEvent(QPaintEvent* event) override {
        QLineEdit::paintEvent(event);
        if (!hasFocus() || !text().isEmpty() || placeholderText().isEmpty())
            return;
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(palette().color(QPalette::PlaceholderText));
        // The text starts 3 pixels right of the caret's middle, so the caret does not cover its
        // first letter.
        const QRect caretRect = cursorRect();
        const QRect room(caretRect.center().x() + 3, 0, width(), height());
        painter.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, placeholderText());
    }
};

} // namespace

LockScreen::LockScreen(Checks checks, QWidget* parent)
    : QWidget(parent)
    , _checks(std::move(checks)) {
    setObjectName(QStringLiteral("LockScreen"));
    // Only the wait has a default, a real timer; verify must come from the caller.
    if (!_checks.wait)
        _checks.wait = [](std::chrono::seconds s) { return QCoro::sleepFor(s); };
    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* body = new QWidget(this);
    body->setFixedWidth(280);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _icon = new QLabel(body);
    _icon->setObjectName(QStringLiteral("LockIcon"));
    _icon->setAlignment(Qt::AlignCenter);
    column->addWidget(_icon);
    column->addSpacing(16);
    auto* title = new QLabel(QStringLiteral("Brisklane is locked"), body);
    title->setObjectName(QStringLiteral("LockTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(Theme::font(18));
    column->addWidget(title);
    column->addSpacing(20);
    _field = new PinField(body);
    _field->setObjectName(QStringLiteral("PinField"));
    _field->setAccessibleName(QStringLiteral("PIN"));
    _field->setPlaceholderText(QStringLiteral("PIN"));
    _field->setAlignment(Qt::AlignCenter);
    _field->setEchoMode(QLineEdit::Password);
    _field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    column->addWidget(_field);
    _errorLabel = new QLabel(body);
    _errorLabel->setObjectName(QStringLiteral("PinError"));
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setProperty("tone", QStringLiteral("error"));
    _errorLabel->setFont(Theme::font(12));
    _errorLabel->setWordWrap(true);
    _errorLabel->setContentsMargins(12, 6, 12, 0);
    _errorLabel->hide();
    column->addWidget(_errorLabel);
    column->addSpacing(16);
    auto* slot = new QWidget(body);
    // The fixed height keeps the layout still when the button and the spinner change places.
    slot->setFixedHeight(36);
    auto* slotLayout = new QStackedLayout(slot);
    _unlock = new QPushButton(QStringLiteral("Unlock"), slot);
    _unlock->setObjectName(QStringLiteral("UnlockButton"));
    _unlock->setProperty("variant", QStringLiteral("filled"));
    _unlock->setCursor(Qt::PointingHandCursor);
    auto* spinnerBox = new QWidget(slot);
    auto* spinnerRow = new QHBoxLayout(spinnerBox);
    spinnerRow->setContentsMargins(0, 0, 0, 0);
    _spinner = new Spinner(22, spinnerBox);
    spinnerRow->addWidget(_spinner, 0, Qt::AlignCenter);
    slotLayout->addWidget(_unlock);
    slotLayout->addWidget(spinnerBox);
    column->addWidget(slot);
    // Stretches rather than an alignment centre the column, so its wrapped texts get their full height.
    auto* centre = new QHBoxLayout();
    centre->addStretch(1);
    centre->addWidget(body);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);

    connect(_field, &QLineEdit::returnPressed, this,
            [this] { startUserTask(_attempt(), QStringLiteral("Unlocking"), this); });
    connect(_unlock, &QPushButton::clicked, this,
            [this] { startUserTask(_attempt(), QStringLiteral("Unlocking"), this); });
    // textEdited fires for the user's typing but not for clear(), so emptying the field after a
    // wrong PIN does not remove a message; the next typed character does.
    connect(_field, &QLineEdit::textEdited, this, [this] {
        if (!_busy)
            _setError(std::nullopt);
    });
    connect(&Theme::instance(), &Theme::changed, this, &LockScreen::_retint);
    _retint();
}

// The wait grows by 5 seconds per wrong PIN: the fifth gives 5 * 5 - 20 = 5, the sixth 10. Up to
// the fourth the result is 0, where the formula alone would go negative below four.
int LockScreen::backoffSeconds(int attempts) {
    return attempts > 4 ? 5 * attempts - 20 : 0;
}

void LockScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _field->setFocus(Qt::OtherFocusReason);
}

void LockScreen::_retint() {
    _icon->setPixmap(icons::pixmap(QStringLiteral("lock"), 48, Theme::primary(), devicePixelRatioF()));
}

void LockScreen::_setBusy(bool busy) {
    _busy = busy;
    _field->setEnabled(!busy);
    auto* slot = static_cast<QStackedLayout*>(_unlock->parentWidget()->layout());
    // The indexes follow the order in which the constructor added the pages: 0 is the button, 1
    // the spinner.
    slot->setCurrentIndex(busy ? 1 : 0);
    // A disabled widget loses the focus, so it is given back once the field is enabled again.
    if (!busy)
        _field->setFocus(Qt::OtherFocusReason);
}

// No value clears the message. Qt does not re-evaluate style sheet rules when a dynamic property
// changes, so the field is unpolished and polished to pick up "invalid".
void LockScreen::_setError(std::optional<QString> error) {
    _error = std::move(error);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _field->setProperty("invalid", _error.has_value());
    _field->style()->unpolish(_field);
    _field->style()->polish(_field);
}

QCoro::Task<void> LockScreen::_attempt() {
    // An empty field is ignored and does not count as an attempt.
    if (_busy || _field->text().isEmpty())
        co_return;
    QPointer<LockScreen> self(this);
    _setBusy(true);
    _setError(std::nullopt);
    bool ok = false;
    try {
        ok = co_await _checks.verify(_field->text());
    } catch (const std::exception&) {
        // A keychain that cannot be read never unlocks; it counts as a wrong PIN.
        ok = false;
    }
    if (!self)
        co_return;
    if (ok) {
        // Done before the signal, because a receiver may delete the screen; nothing after the emit
        // touches a member.
        _setBusy(false);
        Q_EMIT unlocked();
        co_return;
    }
    ++_attempts;
    _field->clear();
    if (const int seconds = backoffSeconds(_attempts); seconds > 0) {
        // The screen is still busy here, so neither Enter nor the button can start another attempt
        // until the wait is over.
        _setError(QStringLiteral("Too many attempts. Try again in ") + QString::number(seconds) +
                  QStringLiteral(" s."));
        co_await _checks.wait(std::chrono::seconds(seconds));
        if (!self)
            co_return;
    }
    // The first four wrong PINs get here directly, later ones after the wait, whose message "Wrong
    // PIN" then replaces.
    _setBusy(false);
    _setError(QStringLiteral("Wrong PIN"));
}

} // namespace brisklane
