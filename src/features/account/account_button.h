#pragma once

#include <QElapsedTimer>
#include <QWidget>

class QAction;
class QLabel;
class QPushButton;

namespace brisklane {

class AccountAvatar;
class AppMenu;
class AuthService;
class ShellController;

// The account control at the right of the title bar. Signed out: the person picture and "Sign in", which
// opens the sign-in dialog. Signed in: the account's round picture (the display name as its tooltip), whose
// click opens or closes the account menu below it: a header with the picture, the name and the e-mail, then
// "Edit profile", "Account settings" and "Sign out". Dialogs open in the shell's dialog context.
class AccountButton : public QWidget {
    Q_OBJECT

public:
    AccountButton(AuthService& auth, ShellController& controller, QWidget* parent = nullptr);

    QPushButton* signInButton() const { return _signIn; }
    QPushButton* avatarButton() const { return _avatarButton; }
    AppMenu* menu() const { return _menu; }

    // Opens the menu, or closes it when it is open.
    void toggleMenu();

    // Where the menu's top-left corner goes, relative to the avatar button's.
    static constexpr QPoint menuOffset{-210, 6};
    static constexpr int headerWidth = 240;

private:
    void _refresh();
    void _retint();
    void _buildMenu();
    QWidget* _wrapCentered(QWidget* button);

    AuthService& _auth;
    ShellController& _controller;
    QPushButton* _signIn;
    QLabel* _signInLabel;
    QPushButton* _avatarButton;
    AppMenu* _menu = nullptr;
    QLabel* _menuName = nullptr;
    QLabel* _menuEmail = nullptr;
    QAction* _editProfile = nullptr;
    QAction* _accountSettings = nullptr;
    QAction* _signOut = nullptr;
    // The press that closes the open menu over the button must not open it again.
    QElapsedTimer _closedByPress;
};

} // namespace brisklane
