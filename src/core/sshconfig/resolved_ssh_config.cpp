/*
 * Turns the text forms of ssh's client options into values the import can work with. One function
 * reads `ssh -G` output into a struct, another splits that struct's ProxyJump string into hops,
 * and a third fills host name, port and user from the struct into a key path. They share no state
 * and start no process, so the struct has to be parsed before a path can be expanded. Input that
 * leaves a destination undefined raises Error, while unknown keywords are skipped.
 */
#include "sshconfig/resolved_ssh_config.h"

#include "error.h"

namespace brisklane::sshconfig {

// Single-valued keywords keep the last accepted value, whereas the file lists grow with each line.
// "port 2222" has its blank at 4, which gives key "port" and value "2222".
ResolvedSshConfig ResolvedSshConfig::parse(const QByteArray& output) {
    ResolvedSshConfig config;
    bool haveHost = false;
    bool haveUser = false;
    // The cut may end in the middle of a line. The import's resolve() refuses longer output before
    // it gets here, so the cut only matters to other callers.
    const QList<QByteArray> lines = output.left(maxResolvedConfigBytes).split('\n');
    for (const QByteArray& raw : lines) {
        // Trimming also takes off the "\r" of a CRLF line end.
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        // After trimming, a keyword without a value holds no blank, so it is skipped and the field
        // keeps its default.
        if (space <= 0)
            continue;
        const QString key = line.left(space).toLower();
        const QString value = line.mid(space + 1).trimmed();
        if (key == QLatin1String("hostname")) {
            config.hostName = value;
            haveHost = !value.isEmpty();
        } else if (key == QLatin1String("user")) {
            config.user = value;
            haveUser = !value.isEmpty();
        } else if (key == QLatin1String("port")) {
            bool ok = false;
            const int port = value.toInt(&ok);
            // A port that is not a number or lies outside 1-65535 is ignored, and the earlier
            // value, 22 at first, stays.
            if (ok && port > 0 && port < 65536)
                config.port = port;
        } else if (key == QLatin1String("identityfile")) {
            // The whole rest of the line is one path, so a path with blanks in it survives.
            config.identityFiles.append(value);
        } else if (key == QLatin1String("certificatefile")) {
            config.certificateFiles.append(value);
        } else if (key == QLatin1String("proxyjump")) {
            // "none" becomes an empty string, so callers need to test for emptiness only.
            config.proxyJump =
                value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0 ? QString() : value;
        } else if (key == QLatin1String("proxycommand")) {
            config.proxyCommand =
                value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0 ? QString() : value;
        } else if (key == QLatin1String("hostkeyalias")) {
            config.hostKeyAlias = value;
        } else if (key == QLatin1String("userknownhostsfile") ||
                   key == QLatin1String("globalknownhostsfile")) {
            // ssh -G prints the files of one option on one line, separated by blanks.
            config.knownHostsFiles.append(value.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        } else if (key == QLatin1String("identitiesonly")) {
            config.identitiesOnly = value == QLatin1String("yes");
        }
    }
    if (!haveHost || !haveUser)
        throw Error(QStringLiteral("ssh -G printed no host name or user"));
    return config;
}

std::vector<JumpHop> parseProxyJump(const QString& value) {
    std::vector<JumpHop> hops;
    if (value.isEmpty() || value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return hops;
    for (QString text : value.split(QLatin1Char(','))) {
        text = text.trimmed();
        // Kept as it was written for the error messages, because `text` is cut down piece by piece
        // below.
        const QString written = text;
        if (text.startsWith(QLatin1String("ssh://"), Qt::CaseInsensitive)) {
            text = text.mid(6);
            if (text.endsWith(QLatin1Char('/')))
                text.chop(1);
        }
        JumpHop hop;
        // Splitting at the last "@" keeps a user name that holds one itself: "a@b@gw" is user
        // "a@b" on host "gw".
        const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            hop.user = text.left(at);
            text = text.mid(at + 1);
        }
        // Null means that no port was written. "gw:" leaves it empty but not null, so it reaches
        // the port check and is refused.
        QString portText;
        if (text.startsWith(QLatin1Char('['))) {
            const qsizetype close = text.indexOf(QLatin1Char(']'));
            if (close < 0)
                throw Error(QStringLiteral("ProxyJump hop \"") + written + QStringLiteral("\" is not valid"));
            // For "[::1]" the bracket closes at 4, so three characters from 1 on give "::1".
            hop.host = text.mid(1, close - 1);
            const QString rest = text.mid(close + 1);
            if (rest.startsWith(QLatin1Char(':')))
                portText = rest.mid(1);
            else if (!rest.isEmpty())
                throw Error(QStringLiteral("ProxyJump hop \"") + written + QStringLiteral("\" is not valid"));
        } else {
            const qsizetype colon = text.indexOf(QLatin1Char(':'));
            // More than one colon without brackets is a bare IPv6 address.
            if (colon >= 0 && text.indexOf(QLatin1Char(':'), colon + 1) < 0) {
                hop.host = text.left(colon);
                portText = text.mid(colon + 1);
            } else {
                hop.host = text;
            }
        }
        if (!portText.isNull()) {
            bool ok = false;
            const int port = portText.toInt(&ok);
            if (!ok || port < 1 || port > 65535)
                throw Error(QStringLiteral("ProxyJump hop \"") + written +
                            QStringLiteral("\" has no valid port"));
            hop.port = port;
        }
        // Catches "user@" and ":22", and also the empty item in "a,,b", since the split keeps
        // empty parts.
        if (hop.host.isEmpty())
            throw Error(QStringLiteral("ProxyJump hop \"") + written + QStringLiteral("\" names no host"));
        hops.push_back(hop);
    }
    return hops;
}

// The tilde is replaced first, then the tokens. With home "/home/u", user "git" and port 2222,
// "~/.ssh/%r_%p" becomes "/home/u/.ssh/git_2222".
QString expandIdentityPath(const QString& path, const QString& home, const QString& alias,
                           const ResolvedSshConfig& config, const QString& localUser) {
    QString expanded = path;
    if (expanded == QLatin1String("~"))
        expanded = home;
    else if (expanded.startsWith(QLatin1String("~/")))
        expanded = home + expanded.mid(1);
    if (!expanded.contains(QLatin1Char('%')))
        return expanded;
    QString out;
    for (qsizetype i = 0; i < expanded.size(); ++i) {
        const QChar c = expanded[i];
        // A "%" at the very end has no token after it and is copied as it is.
        if (c != QLatin1Char('%') || i + 1 == expanded.size()) {
            out.append(c);
            continue;
        }
        // Stepping past the token here keeps "%%d" from being read twice: it gives "%d", not the
        // home directory.
        const QChar token = expanded[++i];
        switch (token.toLatin1()) {
        case '%':
            out.append(QLatin1Char('%'));
            break;
        case 'd':
            out.append(home);
            break;
        case 'h':
            out.append(config.hostName);
            break;
        case 'n':
            out.append(alias);
            break;
        case 'p':
            out.append(QString::number(config.port));
            break;
        case 'r':
            out.append(config.user);
            break;
        case 'u':
            out.append(localUser);
            break;
        default:
            // Gives back the argument, not `expanded`, so even a leading "~" is left unreplaced.
            return path;
        }
    }
    return out;
}

} // namespace brisklane::sshconfig
