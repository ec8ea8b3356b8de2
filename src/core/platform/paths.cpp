#include "platform/paths.h"

#include <QDir>
#include <QStandardPaths>

namespace brisklane::platform {

QString defaultAppDataDir() {
#ifdef _WIN32
    const QString root = qEnvironmentVariable("APPDATA");
#else
    const QString root = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#endif
    return QDir(root).filePath(QStringLiteral("Brisklane/Brisklane"));
}

} // namespace brisklane::platform
