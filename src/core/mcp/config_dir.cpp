#include "mcp/config_dir.h"

#include <QDir>

namespace brisklane {

QString configDir() {
    QString profile = qEnvironmentVariable("USERPROFILE");
    if (profile.isEmpty())
        profile = qEnvironmentVariable("HOME");
    if (profile.isEmpty())
        profile = QStringLiteral(".");
    const QString dir = QDir(profile).filePath(QStringLiteral(".brisklane"));
    QDir().mkpath(dir);
    return dir;
}

} // namespace brisklane
