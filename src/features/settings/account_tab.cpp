/*
 * Builds a settings page that switches between a signed-in and a signed-out view. The constructor
 * lays out a slot for the account card and the two buttons, connects them and runs _refresh for
 * the first state. Later signals from the auth service or the shell controller run the same
 * _refresh, so the buttons and the card are decided in one place. The sign-in screen and the card
 * come from functions held by the controller, which are tested before each call because they may
 * be empty.
 */
#include "settings/account_tab.h"

#include "auth/auth_service.h"
#include "shell/form.h"
#include "shell/shell_controller.h"
#include "theme/icons.h"
#include "theme/theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace brisklane {

AccountTab::AccountTab(AuthService* auth, ShellController& controller, OverlayHost* notices, QWidget* parent)
    : SettingsPage(QStringLiteral("AccountTab"), notices, parent)
    , _auth(auth)
    , _controller(controller) {
    addHeading(QStringLiteral("Brisklane account"));
    addText(
        QStringLiteral("An account is optional: everything in Brisklane works without one. Your hosts, keys "
                       "and passwords stay on this computer and are never uploaded."),
        12, "muted")
        ->setObjectName(QStringLiteral("AccountNote"));

    // The card gets a slot of its own, so that _refresh can replace or hide it without touching
    // the rows around it.
    _cardSlot = new QWidget(content());
    _cardSlot->setObjectName(QStringLiteral("AccountCardSlot"));
    auto* slotColumn = new QVBoxLayout(_cardSlot);
    slotColumn->setContentsMargins(0, 0, 0, 0);
    add(_cardSlot);

    auto* buttons = new QHBoxLayout();
    _signOut = form::button(QStringLiteral("Sign out"), "text", QStringLiteral("SignOutButton"), content());
    _signIn = form::button(QStringLiteral("Sign in or create account"), "filled",
                           QStringLiteral("SignInButton"), content());
    buttons->addWidget(_signOut);
    buttons->addWidget(_signIn);
    buttons->addStretch(1);
    add(buttons);
    finish();

    // The QPointer is null both when no service was given and after the service is destroyed.
    connect(_signOut, &QPushButton::clicked, this, [this] {
        if (_auth)
            _auth->signOut();
    });
    connect(_signIn, &QPushButton::clicked, this, [this] {
        if (_controller.screens.signIn)
            _controller.screens.signIn();
    });
    if (auth)
        connect(auth, &AuthService::changed, this, &AccountTab::_refresh);
    // The sign-in screens may be installed after the dialog opened.
    connect(&controller, &ShellController::changed, this, &AccountTab::_refresh);
    connect(&Theme::instance(), &Theme::changed, this, &AccountTab::_tintIcon);
    _tintIcon();
    _refresh();
}

void AccountTab::_refresh() {
    const bool signedIn = _auth && _auth->signedIn();
    // Set before the early return below, so the button follows a late installed screen even while
    // the card is kept.
    _signIn->setEnabled(bool(_controller.screens.signIn));
    _signIn->setVisible(!signedIn);
    _signOut->setVisible(signedIn);

    // The card is made anew for the account as it is now, except while focus is inside it (a field being
    // typed into), which the card's own updates then keep.
    const QWidget* focus = QApplication::focusWidget();
    // Focus protects the card only while the sign-in state stays the same; after signing out it
    // goes regardless.
    const bool working = _card && focus && _card->isAncestorOf(focus);
    if (working && signedIn == _signedIn)
        return;
    _signedIn = signedIn;
    // Deleting clears the QPointer, so without a new card _card is null and the slot is hidden
    // below.
    if (_card)
        delete _card.data();
    if (signedIn && _controller.screens.accountCard) {
        _card = _controller.screens.accountCard(_cardSlot);
        if (_card)
            _cardSlot->layout()->addWidget(_card);
    }
    _cardSlot->setVisible(_card != nullptr);
}

void AccountTab::_tintIcon() {
    _signIn->setIcon(
        icons::icon(QStringLiteral("log-in"), Theme::color(Theme::instance().current().onPrimary)));
}

} // namespace brisklane
