#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace brisklane {

// One question of a keyboard-interactive round, as the server words it.
struct SshPrompt {
    QString text;
    bool echo = false; // the answer may be shown while it is typed
};

// Lets a connection take its questions back when it can no longer use the answers (the server hung up, the
// attempt was stopped): whoever asks the user closes the question on `withdrawn`. Lives on the UI thread.
class SshPromptWithdrawal : public QObject {
    Q_OBJECT

Q_SIGNALS:
    void withdrawn();
};

// The questions of one keyboard-interactive round that the saved credentials cannot answer (a one-time code,
// for example), for the user.
struct SshPromptRequest {
    QString hostName;    // the saved host's name
    QString address;     // the host's address
    QString name;        // the server's name for the round; often empty
    QString instruction; // the server's instruction; often empty
    std::vector<SshPrompt> prompts;
    std::shared_ptr<SshPromptWithdrawal> withdrawal; // set by the connection
};

// Asks the user (UI thread) and gives the answers in prompt order, or none when the user cancelled.
using SshPromptAsker = std::function<QCoro::Task<std::optional<QStringList>>(SshPromptRequest)>;

// Whether a keyboard-interactive prompt asks for the account's password, which the saved password answers:
// a hidden prompt that names the password (in English or one of a few common translations of PAM's prompt).
// A one-time code ("Verification code:", "Passcode:", "OTP:") is not the password, nor is the new password of
// a password change ("New password:", "Retype new password:"); its current password ("(current) UNIX
// password:") is.
bool isPasswordPrompt(const QString& text, bool echo);
// Whether a shown prompt asks for the user name ("login:", "Username:"), which the saved user name answers.
bool isUsernamePrompt(const QString& text, bool echo);

} // namespace brisklane
