#pragma once

#include "support/sshd_fixture.h"
#include "support/test_support.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>

#include <memory>

namespace brisklane::test {

// An sshd that asks for the account's password and then a time-based one-time code through PAM and
// pam_google_authenticator ("Verification code:"), with the code's secret in the fixture's folder.
//
// sshd names its PAM service after the program name it was started by, so the fixture starts it under a
// unique name and writes that service's file into /etc/pam.d (removed again when the fixture goes). The
// machine's own sshd service file is not touched.
class OtpSshd {
public:
    static constexpr const char* secret = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";

    static QString skipReason() {
        if (QString reason = SshdFixture::skipReason(); !reason.isEmpty())
            return reason;
        if (!QFile::exists(QStringLiteral("/lib/x86_64-linux-gnu/security/pam_google_authenticator.so")) &&
            !QFile::exists(QStringLiteral("/usr/lib/x86_64-linux-gnu/security/pam_google_authenticator.so")))
            return QStringLiteral("pam_google_authenticator is not installed (libpam-google-authenticator)");
        if (QStandardPaths::findExecutable(QStringLiteral("oathtool")).isEmpty())
            return QStringLiteral("oathtool is not installed");
        return {};
    }

    // `extraConfig`: more sshd_config lines; `methods`: sshd's AuthenticationMethods.
    explicit OtpSshd(QStringList extraConfig = {},
                     const QString& methods = QStringLiteral("keyboard-interactive")) {
        _service = QStringLiteral("sshd-bltest-") + QUuid::createUuid().toString(QUuid::Id128).left(12);
        const QString secretFile = _dir.filePath(QStringLiteral("otp_secret"));
        writeFile(secretFile, QByteArray(secret) + "\n\" TOTP_AUTH\n");
        QFile::setPermissions(secretFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        _pamFile = QStringLiteral("/etc/pam.d/") + _service;
        writeFile(_pamFile, "auth required pam_unix.so\n"
                            "auth required pam_google_authenticator.so secret=" +
                                secretFile.toUtf8() +
                                " user=root\n"
                                "account required pam_unix.so\n"
                                "session required pam_permit.so\n");
        server = std::make_unique<SshdFixture>(
            QStringList{QStringLiteral("ed25519")},
            QStringList{QStringLiteral("AuthenticationMethods ") + methods} + extraConfig,
            QStringLiteral("127.0.0.1"), _service);
    }
    ~OtpSshd() {
        server.reset();
        QFile::remove(_pamFile);
    }

    // The code that is valid now.
    static QString code() {
        return QString::fromLatin1(
            SshdFixture::run(QStringLiteral("oathtool"),
                             {QStringLiteral("--totp"), QStringLiteral("-b"), QString::fromLatin1(secret)})
                .trimmed());
    }
    // A code that is not valid now nor in the neighbouring time steps.
    static QString wrongCode() {
        const QString right = code();
        return QStringLiteral("%1").arg((right.toInt() + 500000) % 1000000, 6, 10, QLatin1Char('0'));
    }

    std::unique_ptr<SshdFixture> server;

private:
    QTemporaryDir _dir;
    QString _service;
    QString _pamFile;
};

} // namespace brisklane::test
