/*
 * Launches the installer as a process of its own, through the Windows helper or a detached
 * QProcess, and reports only whether the launch worked.
 */
#include "platform/installer.h"

#ifdef _WIN32
#include "platform/win/process.h"

#include <QDir>
#else
#include <QProcess>
#include <QStringList>
#endif

namespace brisklane::platform {

bool startInstaller(const QString& installer, bool relaunch) {
#ifdef _WIN32
    // Qt paths use forward slashes, so C:/tmp/setup.exe is passed on as C:\tmp\setup.exe.
    return win::startInstaller(QDir::toNativeSeparators(installer).toStdWString(), relaunch);
#else
    QStringList arguments = {QStringLiteral("/VERYSILENT"), QStringLiteral("/SUPPRESSMSGBOXES"),
                             QStringLiteral("/NORESTART"), QStringLiteral("/SP-")};
    if (relaunch)
        arguments.append(QStringLiteral("/RELAUNCH=1"));
    return QProcess::startDetached(installer, arguments);
#endif
}

} // namespace brisklane::platform
