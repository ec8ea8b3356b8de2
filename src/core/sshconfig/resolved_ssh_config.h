#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace brisklane::sshconfig {

// Largest `ssh -G` output read; a real one is a few kilobytes.
inline constexpr qsizetype maxResolvedConfigBytes = 256 * 1024;

// The options of one destination as `ssh -G` prints them, reduced to what a saved host needs.
struct ResolvedSshConfig {
    QString hostName;
    QString user;
    int port = 22;
    QStringList identityFiles;    // in order, as printed ("~" and "%" tokens not yet expanded)
    QStringList certificateFiles; // CertificateFile, in order, as printed (tokens not yet expanded)
    QString proxyJump;            // empty when none
    QString proxyCommand;         // empty when none
    QString hostKeyAlias;         // empty when none
    QStringList knownHostsFiles;  // UserKnownHostsFile, then GlobalKnownHostsFile
    bool identitiesOnly = false;

    // Parses the "keyword value" lines of `ssh -G`. Throws Error when hostname or user is missing.
    static ResolvedSshConfig parse(const QByteArray& output);
};

// One hop of a ProxyJump value: "[user@]host[:port]" or "ssh://[user@]host[:port]"; IPv6 in brackets.
struct JumpHop {
    QString user; // empty when the hop names none
    QString host;
    std::optional<int> port;
    friend bool operator==(const JumpHop&, const JumpHop&) = default;
};

// The hops of a ProxyJump value in the order they are connected (the first is reached directly); "none" and
// "" give none. Throws Error on a hop without a host or with a port that is not 1-65535.
std::vector<JumpHop> parseProxyJump(const QString& value);

// An IdentityFile path with "~" and the tokens ssh expands in it (%%, %d, %h, %n, %p, %r, %u) replaced.
// A path with another token is given unchanged (it will not name an existing file).
QString expandIdentityPath(const QString& path, const QString& home, const QString& alias,
                           const ResolvedSshConfig& config, const QString& localUser);

} // namespace brisklane::sshconfig
