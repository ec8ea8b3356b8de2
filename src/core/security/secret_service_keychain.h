#pragma once

#include "security/os_keychain.h"

namespace brisklane {

// Keeps each entry as one secret of the desktop's Secret Service (GNOME Keyring, KWallet) through QtKeychain,
// under the service "Brisklane" with the entry name as key. Waits for the service without blocking the loop.
class SecretServiceKeychain final : public OsKeychain {
public:
    explicit SecretServiceKeychain(QString service = QStringLiteral("Brisklane"));

    QCoro::Task<std::optional<QString>> read(QString name) override;
    QCoro::Task<void> write(QString name, QString value) override;
    QCoro::Task<void> remove(QString name) override;
    QString protectionNote() const override;

private:
    QString _service;
};

} // namespace brisklane
