/*
 * Builds the sign-in card and drives its requests to the AuthService. The slots change a few state
 * members (mode, busy, pending code request, waiting provider, messages) and then call _refresh,
 * which derives the look of the controls from them. Requests run as coroutines that may outlast
 * the dialog, so after an await they check that it still exists before touching a member.
 * Password, code and browser sign-in share _run, which ends the dialog once the service reports a
 * signed-in user; asking for a code or a password reset leaves it open.
 */
#include "account/sign_in_dialog.h"

#include "account/bevel_button.h"
#include "account/progress_line.h"
#include "shell/brand_mark.h"
#include "shell/dialogs.h"
#include "shell/form.h"
#include "shell/user_task.h"
#include "theme/icons.h"
#include "theme/spinner.h"
#include "theme/theme.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>

namespace brisklane {

namespace {

constexpr int dialogWidth = 400;
constexpr int providerHeight = 42;
constexpr int logoSize = 20;

// A provider's logo at `size`: Google in its own colours, GitHub in the text colour, Apple as an icon.
QPixmap providerLogo(AuthProvider provider, int size, qreal ratio) {
    if (provider == AuthProvider::apple)
        return icons::pixmap(QStringLiteral("apple"), size, Theme::onSurface(), ratio);
    // Rounded up so that a fractional ratio never leaves the pixmap short: size 20 at ratio 1.25
    // gives 25 pixels, at 1.33 it gives 27 rather than 26.
    const int pixels = qCeil(size * ratio);
    QPixmap out(pixels, pixels);
    out.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is changed further and returned.
        QPainter painter(&out);
        painter.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer logo(provider == AuthProvider::google ? QStringLiteral(":/assets/logos/google.svg")
                                                           : QStringLiteral(":/assets/logos/github.svg"));
        logo.render(&painter, QRectF(0, 0, pixels, pixels));
        if (provider == AuthProvider::github) {
            // SourceIn keeps the alpha already painted and replaces the colour, so the fill tints
            // the logo's shape and leaves the transparent surroundings alone.
            painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
            painter.fillRect(out.rect(), Theme::onSurface());
        }
    }
    // Set only after painting, because the code above draws in physical pixels; with the ratio
    // already in place the painter would scale those coordinates a second time.
    out.setDevicePixelRatio(ratio);
    return out;
}

// A centred, wrapping text line. Plain text keeps a message that contains markup characters from
// being rendered as rich text. A null `tone` leaves the property unset.
QLabel* line(const QString& name, qreal pixelSize, const char* tone, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(Theme::font(pixelSize));
    if (tone)
        label->setProperty("tone", QString::fromLatin1(tone));
    return label;
}

QPushButton* compactTextButton(const QString& text, const QString& name, QWidget* parent) {
    QPushButton* b = form::button(text, "text", name, parent);
    b->setStyleSheet(QStringLiteral("padding: 0 8px; min-height: 30px;"));
    return b;
}

} // namespace

// An outlined, full-width button with the provider's logo (or a progress circle while its sign-in runs)
// and its label, centred.
class ProviderButton : public BevelButton {
public:
    ProviderButton(AuthProvider which, QWidget* parent)
        : BevelButton(parent)
        , provider(which) {
        setObjectName(QStringLiteral("ProviderButton"));
        setProperty("variant", QStringLiteral("outlined"));
        setProperty("provider", providerName(provider));
        setFixedHeight(providerHeight);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 12, 0);
        row->setSpacing(10);
        row->addStretch(1);
        _logo = new QLabel(this);
        _logo->setFixedSize(logoSize, logoSize);
        row->addWidget(_logo);
        _spinner = new Spinner(16, this);
        _spinner->hide();
        row->addWidget(_spinner);
        _label = new QLabel(this);
        _label->setTextFormat(Qt::PlainText);
        _label->setFont(Theme::font(13.5, QFont::Medium));
        row->addWidget(_label);
        row->addStretch(1);
        // The logo, label and spinner lie on top of the button, so each goes through passClicks to
        // keep the whole face of the button clickable.
        for (QWidget* child :
             {static_cast<QWidget*>(_logo), static_cast<QWidget*>(_label), static_cast<QWidget*>(_spinner)})
            passClicks(child);
        // These two fill in the text, visibility, logo and colour, so they come after the children
        // have been created.
        setWaiting(false);
        retint();
    }

    // Switches between "Continue with Google" with the logo and "Waiting for Google..." with the
    // spinner. The visible label copies the button's own text, so the two stay the same.
    void setWaiting(bool waiting) {
        const QString name = SignInDialog::providerLabel(provider);
        setText(waiting ? QStringLiteral("Waiting for ") + name + QStringLiteral("...")
                        : QStringLiteral("Continue with ") + name);
        _label->setText(text());
        _logo->setVisible(!waiting);
        _spinner->setVisible(waiting);
    }

    // The logo pixmap and the label's style sheet hold fixed colours, so both are made again when
    // the theme or the enabled state changes. HexArgb keeps the alpha of a translucent colour,
    // which the default name format would drop.
    void retint() {
        _logo->setPixmap(providerLogo(provider, logoSize, devicePixelRatioF()));
        _label->setStyleSheet(QStringLiteral("color: ") +
                              (isEnabled() ? Theme::onSurface() : Theme::faint()).name(QColor::HexArgb) +
                              QLatin1Char(';'));
    }

    // Fixed for the button's life; the dialog compares it with the offered providers and with the
    // one it is waiting for.
    const AuthProvider provider;

protected:
    // setEnabled from the dialog's _refresh arrives here, which is how the label turns faint while
    // a request runs.
    void changeEvent(QEvent* event) override {
        BevelButton::changeEvent(event);
        if (event->type() == QEvent::EnabledChange)
            retint();
    }

private:
    QLabel* _logo;
    Spinner* _spinner;
    QLabel* _label;
};

QString SignInDialog::providerLabel(AuthProvider provider) {
    switch (provider) {
    case AuthProvider::google:
        return QStringLiteral("Google");
    case AuthProvider::apple:
        return QStringLiteral("Apple");
    case AuthProvider::github:
        return QStringLiteral("GitHub");
    }
    // Reached only by a value outside the enumerators, which gets an empty label.
    return {};
}

SignInDialog::SignInDialog(AuthService& auth, QWidget* parent)
    : OverlayCard(parent)
    , _auth(auth) {
    setObjectName(QStringLiteral("OverlayCard"));
    setProperty("dialog", QStringLiteral("signIn"));
    setAccessibleName(QStringLiteral("Sign in to Brisklane"));
    setFixedWidth(dialogWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(0);

    column->addWidget(new BrandMark(44, this), 0, Qt::AlignHCenter);
    column->addSpacing(14);
    _title = line(QStringLiteral("SignInTitle"), 18, nullptr, this);
    _title->setFont(Theme::font(18, QFont::DemiBold));
    column->addWidget(_title);
    column->addSpacing(6);
    QLabel* subtitle = line(QStringLiteral("SignInSubtitle"), 12.5, "muted", this);
    subtitle->setText(QStringLiteral("One account for the desktop and mobile apps."));
    column->addWidget(subtitle);
    column->addSpacing(20);

    // Browser sign-in: a progress circle while the providers load, then one button per provider.
    _providersLoading = new QWidget(this);
    // Has the height of one provider button, so the layout does not jump when a single button
    // takes its place.
    _providersLoading->setObjectName(QStringLiteral("ProvidersLoading"));
    _providersLoading->setFixedHeight(providerHeight);
    auto* loadingRow = new QHBoxLayout(_providersLoading);
    loadingRow->setContentsMargins(0, 0, 0, 0);
    loadingRow->addWidget(new Spinner(18, _providersLoading), 0, Qt::AlignCenter);
    column->addWidget(_providersLoading);
    _providerBox = new QWidget(this);
    auto* providerColumn = new QVBoxLayout(_providerBox);
    providerColumn->setContentsMargins(0, 0, 0, 0);
    providerColumn->setSpacing(8);
    // All three exist from the start, so that the tab order follows the layout; the ones the server offers
    // are shown once it has answered.
    for (const AuthProvider provider : {AuthProvider::google, AuthProvider::apple, AuthProvider::github}) {
        auto* button = new ProviderButton(provider, _providerBox);
        button->hide();
        providerColumn->addWidget(button);
        _providerButtons.append(button);
        // The provider is captured by value because the loop variable is gone by the time of a
        // click.
        connect(button, &QPushButton::clicked, this, [this, provider] { _startBrowser(provider); });
    }
    _providerBox->hide();
    column->addWidget(_providerBox);

    _cancelBrowser = compactTextButton(QStringLiteral("Cancel browser sign-in"),
                                       QStringLiteral("CancelBrowserButton"), this);
    column->addSpacing(4);
    column->addWidget(_cancelBrowser, 0, Qt::AlignHCenter);

    // "or" between two lines.
    column->addSpacing(12);
    auto* orRow = new QHBoxLayout();
    orRow->setSpacing(10);
    for (int i = 0; i < 2; ++i) {
        auto* rule = new QFrame(this);
        rule->setProperty("hline", true);
        orRow->addWidget(rule, 1, Qt::AlignVCenter);
        if (i == 0) {
            auto* word = new QLabel(QStringLiteral("or"), this);
            word->setObjectName(QStringLiteral("OrDivider"));
            word->setFont(Theme::font(12));
            word->setProperty("tone", QStringLiteral("muted"));
            orRow->addWidget(word);
        }
    }
    column->addLayout(orRow);
    column->addSpacing(12);

    _email = form::lineEdit(QStringLiteral("EmailField"), QStringLiteral("Email"), QString(), this);
    _email->setPlaceholderText(QStringLiteral("Email"));
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    // The icon starts empty here and for the secret field; _retint supplies it in the theme's
    // colour, and for the secret field according to the mode.
    _emailIcon = _email->addAction(QIcon(), QLineEdit::LeadingPosition);
    column->addWidget(_email);
    column->addSpacing(10);
    _secret = form::lineEdit(QStringLiteral("SecretField"), QString(), QString(), this);
    _secretIcon = _secret->addAction(QIcon(), QLineEdit::LeadingPosition);
    _secret->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    column->addWidget(_secret);
    column->addSpacing(14);

    // Created without text, like the mode and sign-up buttons below, since _refresh chooses the
    // wording from the state.
    _main = form::button(QString(), "filled", QStringLiteral("MainButton"), this);
    _main->setFixedHeight(40);
    column->addWidget(_main);
    column->addSpacing(8);

    // The other ways: code or password, sign-in or sign-up, and a forgotten password.
    auto* modeRow = new QHBoxLayout();
    modeRow->setSpacing(4);
    modeRow->addStretch(1);
    _modeButton = compactTextButton(QString(), QStringLiteral("ModeButton"), this);
    modeRow->addWidget(_modeButton);
    _signUpButton = compactTextButton(QString(), QStringLiteral("SignUpToggle"), this);
    modeRow->addWidget(_signUpButton);
    modeRow->addStretch(1);
    column->addLayout(modeRow);
    _forgotButton =
        compactTextButton(QStringLiteral("Forgot password"), QStringLiteral("ForgotPasswordButton"), this);
    column->addWidget(_forgotButton, 0, Qt::AlignHCenter);

    column->addSpacing(8);
    _progress = new ProgressLine(this);
    column->addWidget(_progress);
    _infoLine = line(QStringLiteral("InfoLine"), 12.5, "muted", this);
    column->addWidget(_infoLine);
    _errorLine = line(QStringLiteral("ErrorLine"), 12.5, "error", this);
    column->addWidget(_errorLine);
    column->addSpacing(8);

    auto* closeRow = new QHBoxLayout();
    closeRow->addStretch(1);
    QPushButton* close = form::button(QStringLiteral("Close"), "text", QStringLiteral("CloseButton"), this);
    closeRow->addWidget(close);
    column->addLayout(closeRow);

    connect(close, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    // Ends the whole dialog, as Close does, instead of returning to the form.
    connect(_cancelBrowser, &QPushButton::clicked, this, [this] { finish(std::nullopt); });
    connect(_main, &QPushButton::clicked, this, &SignInDialog::_submit);
    // Enter in the e-mail field acts only in code mode before a code has been requested. In
    // password mode it does nothing, as the password is still needed. The main button's enabled
    // state stands for "no request and no browser sign-in running".
    connect(_email, &QLineEdit::returnPressed, this, [this] {
        if (!_passwordMode && !_codeRequestId && _main->isEnabled())
            startUserTask(_requestCode(), QStringLiteral("Sending the code"), this);
    });
    // Enter here does the same as a click on the main button, and is ignored while that button is
    // disabled.
    connect(_secret, &QLineEdit::returnPressed, this, [this] {
        if (_main->isEnabled())
            _submit();
    });
    connect(_modeButton, &QPushButton::clicked, this, &SignInDialog::_toggleMode);
    connect(_signUpButton, &QPushButton::clicked, this, &SignInDialog::_toggleSignUp);
    connect(_forgotButton, &QPushButton::clicked, this,
            [this] { startUserTask(_forgotPassword(), QStringLiteral("Resetting the password"), this); });
    connect(&Theme::instance(), &Theme::changed, this, &SignInDialog::_retint);

    setInitialFocus(_email);
    _retint();
    // Needs every widget above to exist, since it writes to nearly all of them. The provider
    // request comes last for the same reason: its completion calls _refresh again.
    _refresh();
    startUserTask(_loadProviders(), QStringLiteral("Loading the ways to sign in"), this);
}

SignInDialog::~SignInDialog() = default;

// Asks the service which providers it offers and shows their buttons. Until then _providers is
// empty as an optional, which _refresh shows as loading.
QCoro::Task<void> SignInDialog::_loadProviders() {
    // Becomes null when the dialog is destroyed during the await; the coroutine then has to leave
    // without using `this`.
    const QPointer<SignInDialog> self(this);
    std::vector<AuthProvider> offered = co_await _auth.enabledProviders();
    if (!self)
        co_return;
    for (ProviderButton* button : std::as_const(_providerButtons))
        button->setVisible(std::find(offered.begin(), offered.end(), button->provider) != offered.end());
    // Moved only after the loop above has finished reading the list. Even an empty list counts as
    // an answer and ends the loading state.
    _providers = std::move(offered);
    _refresh();
}

// Chooses the request from the state: sign-up or sign-in in password mode, otherwise asking for a
// code first and verifying it once a request id is held. The guard stops a second request from
// starting beside a running one.
void SignInDialog::_submit() {
    if (_busy || _browserProvider)
        return;
    const QString email = _email->text();
    const QString secret = _secret->text();
    if (_passwordMode) {
        startUserTask(
            _run(_signUpMode ? _auth.signUp(email, secret) : _auth.signInWithPassword(email, secret)),
            QStringLiteral("Signing in"), this);
    } else if (!_codeRequestId) {
        startUserTask(_requestCode(), QStringLiteral("Sending the code"), this);
    } else {
        startUserTask(_run(_auth.verifyEmailCode(*_codeRequestId, secret)), QStringLiteral("Signing in"),
                      this);
    }
}

// Takes a request that the caller has already created and wraps the dialog's state around it. An
// empty result means success, a set one is the message to show. It expects no other request to be
// running; _submit and _startBrowser check that.
QCoro::Task<void> SignInDialog::_run(QCoro::Task<AuthService::Result> request) {
    _busy = true;
    _error.reset();
    _refresh();
    const QPointer<SignInDialog> self(this);
    AuthService& auth = _auth;
    const AuthService::Result message = co_await std::move(request);
    // Two cases end here: the dialog was destroyed, or it was finished but not yet deleted. The
    // null check must come first, as _stillOpen reads the object.
    if (!self || !self->_stillOpen())
        co_return;
    _busy = false;
    _browserProvider.reset();
    _error = message;
    // A failure replaces the hint, so "Finish signing in in your browser" does not stand beside an
    // error.
    if (message)
        _info.reset();
    // Success alone is not enough: a request may succeed without leaving the user signed in, and
    // then the dialog stays open for the next step.
    if (!message && auth.signedIn()) {
        finish(QStringLiteral("signedIn"));
        co_return;
    }
    _refresh();
}

// Sends a code to the typed address and moves the dialog to the code step by storing the request
// id. Without an "@" it shows an error and sends nothing.
QCoro::Task<void> SignInDialog::_requestCode() {
    const QString email = _email->text();
    if (!email.contains(QLatin1Char('@'))) {
        _error = QStringLiteral("Enter your email address.");
        _refresh();
        co_return;
    }
    _busy = true;
    _error.reset();
    _refresh();
    const QPointer<SignInDialog> self(this);
    const auto [requestId, failure] = co_await _auth.requestEmailCode(email);
    if (!self || !self->_stillOpen())
        co_return;
    _busy = false;
    // Without an id the dialog stays at, or returns to, the e-mail step; with one, _refresh
    // reveals the code field and _submit verifies instead of requesting.
    _codeRequestId = requestId;
    _error = failure;
    if (requestId)
        _info = QStringLiteral("We emailed a 6-digit code to ") + email.trimmed() + QLatin1Char('.');
    _refresh();
}

// Asks for a reset mail for the typed address and reports the outcome in the info or error line.
// It does not go through _run, because a reset never signs the user in.
QCoro::Task<void> SignInDialog::_forgotPassword() {
    const QPointer<SignInDialog> self(this);
    const AuthService::Result failure = co_await _auth.resetPassword(_email->text());
    if (!self || !self->_stillOpen())
        co_return;
    if (failure)
        _error = failure;
    else
        _info = QStringLiteral("Password reset email sent.");
    _refresh();
}

void SignInDialog::_startBrowser(AuthProvider provider) {
    if (_busy)
        return;
    // Set before _run starts, because the first _refresh in there already reads it to show the
    // waiting button and the cancel button. _run clears it again when the request ends with the
    // dialog open.
    _browserProvider = provider;
    _info = QStringLiteral("Finish signing in in your browser, then come back here.");
    startUserTask(_run(_auth.signInWith(provider)), QStringLiteral("Signing in"), this);
}

// Switches between code and password and starts the new mode afresh. Dropping the request id also
// unlocks the e-mail field, so this is the way to correct an address after a code was sent.
void SignInDialog::_toggleMode() {
    _passwordMode = !_passwordMode;
    // Creating an account exists only in password mode, so neither direction of the switch may
    // carry it over.
    _signUpMode = false;
    _codeRequestId.reset();
    _info.reset();
    _error.reset();
    // Both modes share this field, and code mode shows its text in the clear; a typed password
    // must not survive the switch.
    _secret->clear();
    _refresh();
}

void SignInDialog::_toggleSignUp() {
    _signUpMode = !_signUpMode;
    _refresh();
}

// Brings the widgets in line with the state members. It changes none of them except
// _secretWasShown, so it can run after any change and as often as needed.
void SignInDialog::_refresh() {
    _title->setText(_signUpMode ? QStringLiteral("Create your account")
                                : QStringLiteral("Sign in to Brisklane"));

    // Three cases: no answer yet shows the spinner, an empty list shows neither spinner nor
    // buttons, and a filled list shows the box of buttons.
    _providersLoading->setVisible(!_providers);
    _providerBox->setVisible(_providers && !_providers->empty());
    for (ProviderButton* button : std::as_const(_providerButtons)) {
        // An empty _browserProvider equals no provider, so without a browser sign-in every button
        // shows "Continue with".
        button->setWaiting(_browserProvider == button->provider);
        button->setEnabled(!_busy);
    }
    _cancelBrowser->setVisible(_browserProvider.has_value());

    // The address is locked once a code is on its way to it, so the field keeps matching the
    // request id.
    _email->setEnabled(!_codeRequestId && !_browserProvider);
    const bool secretShown = _passwordMode || _codeRequestId.has_value();
    if (_passwordMode) {
        _secret->setPlaceholderText(QStringLiteral("Password"));
        _secret->setAccessibleName(QStringLiteral("Password"));
        _secret->setEchoMode(QLineEdit::Password);
    } else {
        _secret->setPlaceholderText(QStringLiteral("6-digit code"));
        _secret->setAccessibleName(QStringLiteral("6-digit code"));
        _secret->setEchoMode(QLineEdit::Normal);
    }
    _secret->setVisible(secretShown);
    // Also needed here, since the secret field's icon depends on the mode.
    _retint();
    // Focus moves only when the field appears. Doing it on every refresh would pull the cursor
    // away from wherever the user is typing.
    if (secretShown && !_secretWasShown)
        _secret->setFocus(Qt::OtherFocusReason);
    _secretWasShown = secretShown;

    if (_passwordMode)
        _main->setText(_signUpMode ? QStringLiteral("Create account") : QStringLiteral("Sign in"));
    else
        _main->setText(_codeRequestId ? QStringLiteral("Verify code")
                                      : QStringLiteral("Email me a sign-in code"));
    // Both Enter handlers read this state too, so it blocks the keyboard as well as the mouse.
    _main->setEnabled(!_busy && !_browserProvider);

    _modeButton->setText(_passwordMode ? QStringLiteral("Use an email code instead")
                                       : QStringLiteral("Use a password"));
    _signUpButton->setText(_signUpMode ? QStringLiteral("I have an account")
                                       : QStringLiteral("Create account"));
    _signUpButton->setVisible(_passwordMode);
    _forgotButton->setVisible(_passwordMode && !_signUpMode);
    for (QPushButton* b : {_modeButton, _signUpButton, _forgotButton})
        b->setEnabled(!_busy);

    // A browser sign-in is left out because its button already shows a spinner.
    _progress->setVisible(_busy && !_browserProvider);
    _infoLine->setText(_info.value_or(QString()));
    _infoLine->setVisible(_info.has_value());
    _errorLine->setText(_error.value_or(QString()));
    _errorLine->setVisible(_error.has_value());
}

void SignInDialog::_retint() {
    const QColor tint = Theme::muted();
    _emailIcon->setIcon(icons::icon(QStringLiteral("mail"), tint));
    _secretIcon->setIcon(icons::icon(_passwordMode ? QStringLiteral("lock") : QStringLiteral("pin"), tint));
    for (ProviderButton* button : std::as_const(_providerButtons))
        button->retint();
}

QCoro::Task<bool> showSignIn(OverlayHost& context, AuthService& auth) {
    // The class passes a value to finish only after signing in and none from its buttons, so the
    // presence of a result is the answer.
    const std::optional<QString> result = co_await openCard(context, new SignInDialog(auth));
    co_return result.has_value();
}

} // namespace brisklane
