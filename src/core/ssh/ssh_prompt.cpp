#include "ssh/ssh_prompt.h"

namespace brisklane {

bool isPasswordPrompt(const QString& text, bool echo) {
    if (echo)
        return false;
    // PAM's password prompt in the languages its translations most often show, lower-cased.
    static const QStringList words{
        QStringLiteral("password"),   QStringLiteral("passwort"), QStringLiteral("mot de passe"),
        QStringLiteral("contraseña"), QStringLiteral("senha"),    QStringLiteral("wachtwoord"),
        QStringLiteral("пароль"),     QStringLiteral("hasło"),    QStringLiteral("parola"),
        QStringLiteral("lösenord"),   QStringLiteral("密码"),     QStringLiteral("パスワード"),
    };
    const QString lower = text.toLower();
    // "One-time password (OATH) for `user':" (pam_oath) names a password but asks for a code.
    static const QStringList codeWords{QStringLiteral("one-time"), QStringLiteral("one time"),
                                       QStringLiteral("otp"),      QStringLiteral("oath"),
                                       QStringLiteral("token"),    QStringLiteral("code")};
    for (const QString& word : codeWords)
        if (lower.contains(word))
            return false;
    // A password change ("New password:", "Retype new password:") asks for a password the user chooses; only
    // the current one ("(current) UNIX password:", "Current password:") is the saved password.
    static const QStringList changeWords{
        QStringLiteral("new"),    QStringLiteral("retype"),  QStringLiteral("re-enter"),
        QStringLiteral("repeat"), QStringLiteral("confirm"), QStringLiteral("again"),
        QStringLiteral("neue"),   QStringLiteral("nouveau"), QStringLiteral("nueva")};
    for (const QString& word : changeWords)
        if (lower.contains(word))
            return false;
    for (const QString& word : words)
        if (lower.contains(word))
            return true;
    return false;
}

bool isUsernamePrompt(const QString& text, bool echo) {
    if (!echo)
        return false;
    const QString lower = text.trimmed().toLower();
    return lower.startsWith(QLatin1String("login")) || lower.startsWith(QLatin1String("user")) ||
           lower.contains(QLatin1String("user name")) || lower.contains(QLatin1String("username"));
}

} // namespace brisklane
