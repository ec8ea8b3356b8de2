/*
 * Locates the per-user data directory and creates directories that only their owner can enter.
 * Creation first collects the missing levels from the target upwards, then makes them from the top
 * down.
 */
#include "platform/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef _WIN32
#include "platform/win/folders.h"
#endif

namespace brisklane::platform {

QString defaultAppDataDir() {
#ifdef _WIN32
    return QDir::cleanPath(QString::fromStdWString(win::appDataDir()));
#else
    const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(root).filePath(QStringLiteral("Brisklane/Brisklane"));
#endif
}

bool makeOwnerOnlyPath(const QString& path) {
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing; // deepest first
    // With only /a present, /a/b/c collects /a/b/c and then /a/b. A root is its own parent, so
    // without the check below a missing one would loop forever.
    for (QString level = absolute; !QFileInfo(level).isDir();) {
        missing.push_back(level);
        const QString parent = QFileInfo(level).path();
        if (parent == level)
            return false; // a root that does not exist
        level = parent;
    }
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // Reverse order puts parents first, because mkdir creates a single level and fails without its
    // parent.
    for (auto it = missing.crbegin(); it != missing.crend(); ++it) {
        // Another process may create the same level meanwhile; what counts is that it exists.
        if (!QDir().mkdir(*it, ownerOnly) && !QFileInfo(*it).isDir())
            return false;
    }
    return true;
}

bool makeOwnerOnlyDir(const QString& path) {
    if (!makeOwnerOnlyPath(path))
        return false;
#ifndef _WIN32
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFile::Permissions now = QFileInfo(path).permissions();
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // Rights change only when a group or other bit is set: 0750 becomes 0700, while 0500 stays as
    // it is.
    if ((now & others) != 0)
        return QFile::setPermissions(path, ownerOnly);
#endif
    return true;
}

} // namespace brisklane::platform
