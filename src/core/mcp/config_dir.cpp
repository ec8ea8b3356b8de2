#include "mcp/config_dir.h"

#include "platform/paths.h"

#include <QDir>

namespace brisklane {

QString configDir() {
    QString profile = qEnvironmentVariable("USERPROFILE");
    if (profile.isEmpty())
        profile = qEnvironmentVariable("HOME");
    if (profile.isEmpty())
        profile = QStringLiteral(".");
    const QString dir = QDir(profile).filePath(QStringLiteral(".brisklane"));
    // Owner-only, like the files in it: mcp.json holds the access token.
    platform::makeOwnerOnlyPath(dir);
    return dir;
}

} // namespace brisklane
