#pragma once

#include "error.h"
#include "security/os_keychain.h"

namespace brisklane::test {

// A keychain that can be neither read nor written, as when the platform's secret store is locked or gone.
// Every operation throws Error.
class FailingKeychain final : public OsKeychain {
public:
    QCoro::Task<std::optional<QString>> read(QString) override {
        throw Error(QStringLiteral("The keychain cannot be read"));
        co_return std::nullopt;
    }
    QCoro::Task<void> write(QString, QString) override {
        throw Error(QStringLiteral("The keychain cannot be written"));
        co_return;
    }
    QCoro::Task<void> remove(QString) override {
        throw Error(QStringLiteral("The keychain cannot be written"));
        co_return;
    }
    QString protectionNote() const override { return QStringLiteral("unavailable"); }
};

} // namespace brisklane::test
