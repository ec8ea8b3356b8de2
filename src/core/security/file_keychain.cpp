/*
 * Keeps secrets in one file per entry, passing the bytes through the protector on the way in and
 * out when there is one. The operations are coroutines but never suspend, so their file access
 * runs on the calling thread. Buffers holding the secret are wiped after use.
 */
#include "security/file_keychain.h"

#include "error.h"
#include "security/crypto.h"
#include "storage/atomic_file.h"

#include <QDir>
#include <QFile>

namespace brisklane {

FileKeychain::FileKeychain(QString dir, std::unique_ptr<BlobProtector> protector)
    : _dir(std::move(dir))
    , _protector(std::move(protector)) {}

QString FileKeychain::_path(const QString& name) const {
    return QDir(_dir).filePath(entryFileName(name));
}

QCoro::Task<std::optional<QString>> FileKeychain::read(QString name) {
    QFile file(_path(name));
    // Checked before opening, so that a missing entry gives nullopt while an unreadable one
    // throws.
    if (!file.exists())
        co_return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot read the keychain entry %1: %2").arg(name, file.errorString()));
    QByteArray stored = file.readAll();
    QByteArray plain = _protector ? _protector->unprotect(stored) : stored;
    QString value = QString::fromUtf8(plain);
    crypto::cleanse(plain);
    crypto::cleanse(stored);
    co_return value;
}

QCoro::Task<void> FileKeychain::write(QString name, QString value) {
    QByteArray plain = value.toUtf8();
    QByteArray stored = _protector ? _protector->protect(plain) : plain;
    // Without a protector `stored` shares this buffer. Wiping detaches `plain` first, so `stored`
    // keeps the value for the write below and is wiped separately afterwards.
    crypto::cleanse(plain);
    try {
        writeFileAtomically(_path(name), _path(name) + QStringLiteral(".tmp"), stored);
    } catch (const Error& e) {
        crypto::cleanse(stored);
        throw Error(QStringLiteral("Cannot write the keychain entry %1: %2").arg(name, e.message()));
    }
    crypto::cleanse(stored);
    // With no co_await in the body, this statement is what makes the function a coroutine.
    co_return;
}

QCoro::Task<void> FileKeychain::remove(QString name) {
    QFile file(_path(name));
    if (file.exists() && !file.remove())
        throw Error(QStringLiteral("Cannot delete the keychain entry %1: %2").arg(name, file.errorString()));
    co_return;
}

QString FileKeychain::protectionNote() const {
    return _protector ? QStringLiteral("The vault key is protected by your user account.")
                      : QStringLiteral("The vault key is protected by file permissions only.");
}

} // namespace brisklane
