#pragma once

#include "auth/auth_service.h"
#include "shell/overlay_host.h"

#include <QCoroTask>

#include <optional>
#include <vector>

class QAction;
class QLabel;
class QLineEdit;
class QPushButton;

namespace brisklane {

class ProgressLine;
class ProviderButton;

// The sign-in dialog: browser sign-in with each provider the server offers, or an e-mail address with an
// e-mailed six-digit code (the start) or a password, in which mode it also creates accounts and asks for a
// password reset. It shows AuthService's own message for every failure.
//
// The dialog ends with the result "signedIn" when a request signed the user in, and with none when it is
// closed in any other way. Closing it never cancels a request: a browser sign-in that the user completes
// later still signs them in.
class SignInDialog : public OverlayCard {
    Q_OBJECT

public:
    explicit SignInDialog(AuthService& auth, QWidget* parent = nullptr);
    ~SignInDialog() override;

    bool passwordMode() const { return _passwordMode; }
    bool signUpMode() const { return _signUpMode; }
    bool busy() const { return _busy; }
    const std::optional<QString>& codeRequestId() const { return _codeRequestId; }
    const std::optional<AuthProvider>& browserProvider() const { return _browserProvider; }
    const std::optional<QString>& info() const { return _info; }
    const std::optional<QString>& error() const { return _error; }
    // None while the server is still being asked.
    const std::optional<std::vector<AuthProvider>>& providers() const { return _providers; }

    static QString providerLabel(AuthProvider provider);

private:
    QCoro::Task<void> _loadProviders();
    // Runs one sign-in request: busy while it runs, then its message, or the end of the dialog when it
    // signed the user in.
    QCoro::Task<void> _run(QCoro::Task<AuthService::Result> request);
    QCoro::Task<void> _requestCode();
    QCoro::Task<void> _forgotPassword();
    void _submit();
    void _startBrowser(AuthProvider provider);
    void _toggleMode();
    void _toggleSignUp();
    void _refresh();
    void _retint();
    bool _stillOpen() const { return !isFinished(); }

    AuthService& _auth;
    bool _passwordMode = false;
    bool _signUpMode = false;
    bool _busy = false;
    std::optional<QString> _codeRequestId;
    std::optional<AuthProvider> _browserProvider;
    std::optional<QString> _info;
    std::optional<QString> _error;
    std::optional<std::vector<AuthProvider>> _providers;
    bool _secretWasShown = false;

    QLabel* _title;
    QWidget* _providersLoading;
    QWidget* _providerBox;
    QList<ProviderButton*> _providerButtons;
    QPushButton* _cancelBrowser;
    QLineEdit* _email;
    QAction* _emailIcon;
    QLineEdit* _secret;
    QAction* _secretIcon;
    QPushButton* _main;
    QPushButton* _modeButton;
    QPushButton* _signUpButton;
    QPushButton* _forgotButton;
    ProgressLine* _progress;
    QLabel* _infoLine;
    QLabel* _errorLine;
};

// Shows the sign-in dialog in `context`: true when it closed because the user signed in, false otherwise.
QCoro::Task<bool> showSignIn(OverlayHost& context, AuthService& auth);

} // namespace brisklane
