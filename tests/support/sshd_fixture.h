#pragma once

#include "models/host.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace brisklane::test {

// A real OpenSSH sshd on 127.0.0.1 at a free port, with a generated configuration and host keys in a
// temporary directory, for one test. It runs as root (privilege separation, PAM) and lets in only the
// dedicated test account, which the fixture creates when missing and whose password it sets. Stopped by PID.
//
// The server logs at DEBUG1 to a file, so tests can see which connections and authentication requests it got.
class SshdFixture {
public:
    static constexpr const char* user = "brisklanetest";
    static constexpr const char* password = "Lane-test-pw-7341";
    static constexpr const char* keyPassphrase = "lane key phrase";

    // Empty when the fixture can run here; otherwise why not (tests skip with it).
    static QString skipReason();

    // `hostKeyTypes`: any of "ed25519", "ecdsa", "rsa"; `extraConfig`: more sshd_config lines;
    // `listenAddress`: a loopback address; `pamService`: the PAM service sshd uses (a file of that name in
    // /etc/pam.d, which the caller provides; empty: sshd's own).
    explicit SshdFixture(QStringList hostKeyTypes = {QStringLiteral("ed25519"), QStringLiteral("ecdsa"),
                                                     QStringLiteral("rsa")},
                         QStringList extraConfig = {}, QString listenAddress = QStringLiteral("127.0.0.1"),
                         QString pamService = {});
    ~SshdFixture();

    int port() const { return _port; }
    const QString& listenAddress() const { return _listenAddress; }
    QString dir() const { return _dir.path(); }
    // A host record for this server with the given authentication and the right password.
    Host host(AuthType authType = AuthType::password) const;
    // Private key text of a client key whose public half is authorized: "ed25519" (no passphrase),
    // "ed25519-pass" (OpenSSH format, keyPassphrase), "rsa-pem-pass" (PEM, keyPassphrase).
    QString clientKey(const QString& name) const;
    // Public key file of a host key type, for ssh-keygen -lf.
    QString hostKeyPub(const QString& type) const;
    // Replaces the host keys by new ones and restarts the server on the same port.
    void changeHostKeys();
    // The server's log so far.
    QString log() const;
    // PIDs of every process serving a connection: the descendants of the listening sshd and any process that
    // holds one of its connection sockets (an unprivileged child outlives a killed monitor).
    QList<qint64> connectionPids() const;
    // Kills those processes, again until none is left, so that every connection ends from the server side.
    void dropConnections() const;

    // Runs a program and gives its standard output; fails the test when it exits non-zero.
    static QByteArray run(const QString& program, const QStringList& arguments, const QByteArray& input = {});

private:
    void _makeHostKeys();
    void _start();
    void _stop();

    QTemporaryDir _dir;
    QStringList _hostKeyTypes;
    QStringList _extraConfig;
    QString _listenAddress;
    QString _pamService;
    int _port = 0;
    std::unique_ptr<QProcess> _sshd;
};

} // namespace brisklane::test
