/*
 * Turns an entry name into a file name, replacing characters one for one, so "a/b" and "a_b" both
 * give "a_b.key".
 */
#include "security/os_keychain.h"

namespace brisklane {

QString OsKeychain::entryFileName(const QString& name) {
    QString file = name;
    for (QChar& c : file) {
        const char16_t u = c.unicode();
        const bool kept = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                          u == u'_' || u == u'.' || u == u'-';
        if (!kept)
            c = QLatin1Char('_');
    }
    return file + QStringLiteral(".key");
}

} // namespace brisklane
