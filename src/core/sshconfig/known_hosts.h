#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace brisklane::sshconfig {

// Lookups in OpenSSH known_hosts files. Plain entries ("name,name2", "[name]:port", "*" and "?" patterns,
// "!" negation) and hashed ones ("|1|salt|hash", HMAC-SHA1 of the name keyed by the salt) are understood;
// "@revoked" lines make a key unusable, "@cert-authority" lines are not host keys and are skipped.
//
// Limits: a file larger than `maxKnownHostsBytes` is skipped; lines longer than `maxKnownHostsLine` too.
inline constexpr qint64 maxKnownHostsBytes = 16 * 1024 * 1024;
inline constexpr qsizetype maxKnownHostsLine = 64 * 1024;

struct KnownHostKey {
    QString keyType; // "ssh-ed25519", "ssh-rsa", ...
    QByteArray blob; // the public key blob
    friend bool operator==(const KnownHostKey&, const KnownHostKey&) = default;
};

// The name a host is recorded under: "host" on port 22, "[host]:port" on any other.
QString knownHostsName(const QString& host, int port);

// Whether one host field of a known_hosts line (plain list of patterns or "|1|salt|hash") names `name`.
bool knownHostsFieldMatches(const QString& field, const QString& name);

// The keys recorded for `name` in the files, in file and line order, without revoked keys. Missing or
// unreadable files are skipped.
std::vector<KnownHostKey> knownHostKeys(const QStringList& files, const QString& name);

// The pinned-key text (the form the connection compares) of the key this program's connection will be shown:
// among `keys`, the one whose algorithm comes first in the order the connection offers host-key algorithms
// (an RSA key is negotiated as rsa-sha2-512). None when no key is of an offered type.
std::optional<QString> pinnedFingerprint(const std::vector<KnownHostKey>& keys);

} // namespace brisklane::sshconfig
