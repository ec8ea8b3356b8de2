/*
 * Probes the session bus for a usable keychain and keeps the user's fallback choice as a small
 * marker file in the data directory. The writer and the reader share one constant, so the choice
 * counts only while the file holds exactly those bytes.
 */
#include "platform/keychain_choice.h"

#include "error.h"
#include "platform/paths.h"
#include "storage/atomic_file.h"

#include <QDir>
#include <QFile>

#ifndef _WIN32
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#endif

namespace brisklane::platform {

namespace {

const QString choiceFile = QStringLiteral("keychain-choice");
const QByteArray fileChoice = QByteArrayLiteral("file\n");

} // namespace

bool osKeychainAvailable() {
#ifdef _WIN32
    return true;
#else
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    const QString service = QStringLiteral("org.freedesktop.secrets");
    if (bus.interface()->isServiceRegistered(service))
        return true;
    // A service that is not running yet still counts when the bus can start it on demand; an error
    // reply counts as unavailable.
    const QDBusReply<QStringList> activatable = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(service);
#endif
}

bool fileKeychainChosen(const QString& dataDir) {
    QFile file(QDir(dataDir).filePath(choiceFile));
    // Reading up to 64 bytes, more than the marker's five, makes a longer file compare unequal
    // instead of matching by its beginning.
    return file.open(QIODevice::ReadOnly) && file.read(64) == fileChoice;
}

void chooseFileKeychain(const QString& dataDir) {
    if (!makeOwnerOnlyDir(dataDir))
        throw Error(
            QStringLiteral("Cannot create the data folder %1").arg(QDir::toNativeSeparators(dataDir)));
    const QDir dir(dataDir);
    writeFileAtomically(dir.filePath(choiceFile), dir.filePath(choiceFile + QStringLiteral(".tmp")),
                        fileChoice);
}

} // namespace brisklane::platform
