#include "sshconfig/known_hosts.h"

#include "ssh/fingerprint.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>

namespace brisklane::sshconfig {

namespace {

// The host-key algorithms the SSH connection offers, most preferred first, with the known_hosts key type
// each is negotiated for. Keep in step with the connection's offer.
struct OfferedAlgorithm {
    const char* keyType;
    const char* negotiated;
};
constexpr OfferedAlgorithm offeredAlgorithms[] = {
    {"ssh-ed25519", "ssh-ed25519"},
    {"ecdsa-sha2-nistp521", "ecdsa-sha2-nistp521"},
    {"ecdsa-sha2-nistp384", "ecdsa-sha2-nistp384"},
    {"ecdsa-sha2-nistp256", "ecdsa-sha2-nistp256"},
    {"ssh-rsa", "rsa-sha2-512"},
};

bool patternMatches(const QString& pattern, const QString& name) {
    if (!pattern.contains(QLatin1Char('*')) && !pattern.contains(QLatin1Char('?')))
        return pattern.compare(name, Qt::CaseInsensitive) == 0;
    QString regex;
    for (const QChar c : pattern) {
        if (c == QLatin1Char('*'))
            regex += QLatin1String(".*");
        else if (c == QLatin1Char('?'))
            regex += QLatin1Char('.');
        else
            regex += QRegularExpression::escape(QString(c));
    }
    const QRegularExpression re(QRegularExpression::anchoredPattern(regex),
                                QRegularExpression::CaseInsensitiveOption);
    return re.match(name).hasMatch();
}

// The key type written at the start of a blob, or empty when the blob is too short for one.
QString blobKeyType(const QByteArray& blob) {
    if (blob.size() < 4)
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(blob.constData());
    const quint32 length =
        (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
    if (length > quint32(blob.size() - 4))
        return {};
    return QString::fromLatin1(blob.mid(4, qsizetype(length)));
}

} // namespace

QString knownHostsName(const QString& host, int port) {
    const QString lower = host.toLower();
    if (port == 22)
        return lower;
    return QLatin1Char('[') + lower + QStringLiteral("]:") + QString::number(port);
}

bool knownHostsFieldMatches(const QString& field, const QString& name) {
    if (field.startsWith(QLatin1String("|1|"))) {
        const QStringList parts = field.split(QLatin1Char('|'));
        if (parts.size() != 4)
            return false;
        const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
        const QByteArray hash = QByteArray::fromBase64(parts[3].toLatin1());
        if (salt.size() != 20 || hash.size() != 20)
            return false;
        return QMessageAuthenticationCode::hash(name.toUtf8(), salt, QCryptographicHash::Sha1) == hash;
    }
    bool matched = false;
    for (const QString& pattern : field.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (pattern.startsWith(QLatin1Char('!'))) {
            if (patternMatches(pattern.mid(1), name))
                return false;
        } else if (patternMatches(pattern, name)) {
            matched = true;
        }
    }
    return matched;
}

std::vector<KnownHostKey> knownHostKeys(const QStringList& files, const QString& name) {
    std::vector<KnownHostKey> keys;
    std::vector<QByteArray> revoked;
    for (const QString& path : files) {
        QFile file(path);
        if (!QFileInfo(path).isFile() || file.size() > maxKnownHostsBytes || !file.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& raw : lines) {
            if (raw.size() > maxKnownHostsLine)
                continue;
            QStringList fields =
                QString::fromLatin1(raw).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
            if (fields.isEmpty() || fields.first().startsWith(QLatin1Char('#')))
                continue;
            QString marker;
            if (fields.first().startsWith(QLatin1Char('@')))
                marker = fields.takeFirst();
            if (fields.size() < 3 || marker == QLatin1String("@cert-authority"))
                continue;
            if (!knownHostsFieldMatches(fields[0], name))
                continue;
            const QByteArray blob = QByteArray::fromBase64(fields[2].toLatin1());
            if (blobKeyType(blob) != fields[1])
                continue;
            if (marker == QLatin1String("@revoked")) {
                revoked.push_back(blob);
                continue;
            }
            if (!marker.isEmpty())
                continue;
            keys.push_back({fields[1], blob});
        }
    }
    std::erase_if(keys, [&](const KnownHostKey& key) {
        return std::find(revoked.begin(), revoked.end(), key.blob) != revoked.end();
    });
    return keys;
}

std::optional<QString> pinnedFingerprint(const std::vector<KnownHostKey>& keys) {
    for (const OfferedAlgorithm& algorithm : offeredAlgorithms) {
        for (const KnownHostKey& key : keys) {
            if (key.keyType != QLatin1String(algorithm.keyType))
                continue;
            const QByteArray digest = QCryptographicHash::hash(key.blob, QCryptographicHash::Sha256);
            return fingerprintText(QString::fromLatin1(algorithm.negotiated), digest);
        }
    }
    return std::nullopt;
}

} // namespace brisklane::sshconfig
