#pragma once

#include <QString>

#include <optional>

namespace brisklane::sshconfig {

// Largest identity file read; private keys are a few kilobytes.
inline constexpr qint64 maxIdentityFileBytes = 64 * 1024;

// A private key file as it will be saved in the vault.
struct IdentityKey {
    QString path;
    QString text;           // the file's PEM or OpenSSH text
    bool encrypted = false; // a passphrase is needed to use it
};

// Whether a private key text is protected by a passphrase: an OpenSSH key whose cipher is not "none", or a
// PEM key marked ENCRYPTED. Decided from the text alone, so no library is ever left to prompt on a terminal.
bool isEncryptedPrivateKey(const QString& text);

// Reads `path` when it is a regular file of at most `maxIdentityFileBytes` holding a private key; none when
// it is missing, unreadable, too large or holds something else.
std::optional<IdentityKey> readIdentityKey(const QString& path);

// Reads the OpenSSH certificate at `path` (the "type-cert-v01@openssh.com base64 comment" line ssh-keygen -s
// writes) when it is a regular file of at most `maxIdentityFileBytes`; none when it is missing, unreadable,
// too large or holds something else.
std::optional<QString> readCertificate(const QString& path);

// Whether `passphrase` opens the private key `text` (the SSH library reads the key with it). For a key
// without a passphrase, whether the key reads at all.
bool privateKeyOpens(const QString& text, const QString& passphrase);

} // namespace brisklane::sshconfig
