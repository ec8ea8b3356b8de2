#pragma once

#include "settings/settings_page.h"

class QPushButton;

namespace brisklane {

class AuthService;
class ShellController;

// The Account tab: what an account is for, then either the signed-in account's card (made by
// `screens.accountCard`) with "Sign out", or "Sign in or create account", which opens `screens.signIn`.
// Follows AuthService: the card is made anew whenever the account changes, unless the user is working inside
// it at that moment. Without an AuthService the tab shows the signed-out state.
class AccountTab : public SettingsPage {
    Q_OBJECT

public:
    AccountTab(AuthService* auth, ShellController& controller, OverlayHost* notices,
               QWidget* parent = nullptr);

    bool showsSignedIn() const { return _signedIn; }
    QWidget* card() const { return _card; }
    QPushButton* signInButton() const { return _signIn; }
    QPushButton* signOutButton() const { return _signOut; }

private:
    void _refresh();
    void _tintIcon();

    QPointer<AuthService> _auth;
    ShellController& _controller;
    bool _signedIn = false;
    QWidget* _cardSlot;
    QPointer<QWidget> _card;
    QPushButton* _signIn;
    QPushButton* _signOut;
};

} // namespace brisklane
