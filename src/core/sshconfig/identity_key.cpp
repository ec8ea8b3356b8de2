#include "sshconfig/identity_key.h"

#include "security/crypto.h"

#include <QFile>
#include <QFileInfo>

#include <libssh/libssh.h>

namespace brisklane::sshconfig {

namespace {

constexpr const char* openSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr const char* openSshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr const char* openSshMagic = "openssh-key-v1";

// The cipher name of an OpenSSH private key ("none" when it has no passphrase), or empty when the text is not
// one.
QByteArray openSshCipher(const QString& text) {
    const qsizetype begin = text.indexOf(QLatin1String(openSshBegin));
    const qsizetype end = text.indexOf(QLatin1String(openSshEnd));
    if (begin < 0 || end < begin)
        return {};
    const qsizetype bodyStart = begin + qsizetype(qstrlen(openSshBegin));
    const QByteArray body =
        QByteArray::fromBase64(text.mid(bodyStart, end - bodyStart).toLatin1().simplified().replace(' ', ""));
    const qsizetype magicLength = qsizetype(qstrlen(openSshMagic)) + 1; // with its terminating zero
    if (body.size() < magicLength + 4 || !body.startsWith(QByteArray(openSshMagic, magicLength)))
        return {};
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.constData()) + magicLength;
    const quint32 length =
        (quint32(bytes[0]) << 24) | (quint32(bytes[1]) << 16) | (quint32(bytes[2]) << 8) | quint32(bytes[3]);
    if (length > quint32(body.size() - magicLength - 4))
        return {};
    return body.mid(magicLength + 4, qsizetype(length));
}

} // namespace

bool isEncryptedPrivateKey(const QString& text) {
    const QByteArray cipher = openSshCipher(text);
    if (!cipher.isEmpty())
        return cipher != "none";
    return text.contains(QLatin1String("-----BEGIN ENCRYPTED PRIVATE KEY-----")) ||
           text.contains(QLatin1String("Proc-Type: 4,ENCRYPTED"));
}

std::optional<IdentityKey> readIdentityKey(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxIdentityFileBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(maxIdentityFileBytes);
    IdentityKey key{path, QString::fromUtf8(bytes), false};
    crypto::cleanse(bytes);
    if (!key.text.contains(QLatin1String("-----BEGIN ")) ||
        !key.text.contains(QLatin1String("PRIVATE KEY-----")))
        return std::nullopt;
    key.encrypted = isEncryptedPrivateKey(key.text);
    return key;
}

std::optional<QString> readCertificate(const QString& path) {
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxIdentityFileBytes)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString line = QString::fromUtf8(file.read(maxIdentityFileBytes)).trimmed();
    const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (fields.size() < 2 || !fields[0].endsWith(QLatin1String("-cert-v01@openssh.com")) ||
        line.contains(QLatin1Char('\n')))
        return std::nullopt;
    return line;
}

bool privateKeyOpens(const QString& text, const QString& passphrase) {
    QByteArray base64 = text.toUtf8();
    QByteArray phrase = passphrase.toUtf8();
    ssh_key key = nullptr;
    // A key without a passphrase is read with an empty one, so an unexpected prompt can never block.
    const int rc =
        ssh_pki_import_privkey_base64(base64.constData(), phrase.constData(), nullptr, nullptr, &key);
    ssh_key_free(key);
    crypto::cleanse(base64);
    crypto::cleanse(phrase);
    return rc == SSH_OK;
}

} // namespace brisklane::sshconfig
