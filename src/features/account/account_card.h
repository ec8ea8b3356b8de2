#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace brisklane {

class AuthService;
class ShellController;

// The account summary of the settings page while signed in: the picture at 64, the display name with the
// e-mail below it, and "Edit profile" at the right, which opens the profile editor in the shell's dialog
// context. Follows the account service.
class AccountCard : public QFrame {
    Q_OBJECT

public:
    AccountCard(AuthService& auth, ShellController& controller, QWidget* parent = nullptr);

    QPushButton* editButton() const { return _edit; }

private:
    void _refresh();
    void _retint();

    AuthService& _auth;
    QLabel* _name;
    QLabel* _email;
    QPushButton* _edit;
};

} // namespace brisklane
