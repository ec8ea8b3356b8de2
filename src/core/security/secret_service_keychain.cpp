/*
 * Reads, writes and deletes secrets through QtKeychain jobs. Each operation builds a job in its
 * own coroutine frame, awaits it through one shared helper, and then inspects the job's error
 * code. Waiting for the signal needs a running event loop.
 */
#include "security/secret_service_keychain.h"

#include "error.h"

#include <QCoroSignal>
#include <qt6keychain/keychain.h>

namespace brisklane {

namespace {

// Starts the job and waits for its finished signal. The job is owned by the caller's frame.
QCoro::Task<void> run(QKeychain::Job& job) {
    // An auto-deleting job would delete itself after finishing, but this one lives in the caller's
    // coroutine frame, which destroys it.
    job.setAutoDelete(false);
    job.start();
    co_await qCoro(&job, &QKeychain::Job::finished);
}

[[noreturn]] void fail(const char* what, const QString& name, const QKeychain::Job& job) {
    throw Error(QStringLiteral("Cannot %1 the keychain entry %2: %3")
                    .arg(QLatin1String(what), name, job.errorString()));
}

} // namespace

SecretServiceKeychain::SecretServiceKeychain(QString service)
    : _service(std::move(service)) {}

QCoro::Task<std::optional<QString>> SecretServiceKeychain::read(QString name) {
    QKeychain::ReadPasswordJob job(_service);
    // Without a secure store the job must fail rather than fall back to unencrypted storage.
    job.setInsecureFallback(false);
    job.setKey(name);
    co_await run(job);
    // Tested first, because EntryNotFound also differs from NoError and would otherwise be thrown
    // as a failure.
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job.error() != QKeychain::NoError)
        fail("read", name, job);
    co_return job.textData();
}

QCoro::Task<void> SecretServiceKeychain::write(QString name, QString value) {
    QKeychain::WritePasswordJob job(_service);
    job.setInsecureFallback(false);
    job.setKey(name);
    job.setTextData(value);
    co_await run(job);
    if (job.error() != QKeychain::NoError)
        fail("write", name, job);
}

QCoro::Task<void> SecretServiceKeychain::remove(QString name) {
    QKeychain::DeletePasswordJob job(_service);
    job.setInsecureFallback(false);
    job.setKey(name);
    co_await run(job);
    // Deleting an absent entry already has the wanted result, so it passes.
    if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound)
        fail("delete", name, job);
}

QString SecretServiceKeychain::protectionNote() const {
    return QStringLiteral("The vault key is kept in your desktop's keyring.");
}

} // namespace brisklane
