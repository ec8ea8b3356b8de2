#pragma once

#include "security/os_keychain.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace brisklane {

// Turns the bytes of a secret into what is stored in its file and back. The Windows build plugs in DPAPI
// here; the plain file back end stores the bytes as they are and relies on owner-only permissions.
class BlobProtector {
public:
    virtual ~BlobProtector() = default;
    virtual QByteArray protect(const QByteArray& plain) const = 0;
    virtual QByteArray unprotect(const QByteArray& stored) const = 0;
};

// Keeps each entry in its own file, `<dir>/<entryFileName(name)>`, created readable and writable by the owner
// only and replaced atomically, so a crash mid-write leaves the old value.
class FileKeychain final : public OsKeychain {
public:
    // Without a protector the value is stored as plain UTF-8.
    explicit FileKeychain(QString dir, std::unique_ptr<BlobProtector> protector = nullptr);

    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<void> write(QString name, QString value) override;
    QCoro::Task<void> remove(QString name) override;
    QString protectionNote() const override;

private:
    QString _path(const QString& name) const;

    QString _dir;
    std::unique_ptr<BlobProtector> _protector;
};

} // namespace brisklane
