/*
 * Supplies the app's version and platform and the vendor's addresses, the addresses passing
 * through one helper that picks between build value and environment.
 */
#include "app_info.h"

#include <QSysInfo>

namespace brisklane::appinfo {

namespace {

QString setting(const char* variable, const char* built) {
    const QString value = qEnvironmentVariable(variable);
    QString out = value.isEmpty() ? QString::fromUtf8(built) : value;
    while (out.endsWith(QLatin1Char('/')))
        out.chop(1);
    return out;
}

} // namespace

QString version() {
    return QStringLiteral(BRISKLANE_APP_VERSION);
}

QString platformWord() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

QString osVersion() {
    return QSysInfo::prettyProductName();
}

QString vendorApiBase() {
    return setting("BRISKLANE_VENDOR_API_BASE", BRISKLANE_VENDOR_API_BASE);
}

QString trustedDomain() {
    return setting("BRISKLANE_TRUSTED_DOMAIN", BRISKLANE_TRUSTED_DOMAIN);
}

QString accountBase() {
    return setting("BRISKLANE_ACCOUNT_BASE", BRISKLANE_ACCOUNT_BASE);
}

QString vendorWebSite() {
    return setting("BRISKLANE_WEBSITE", BRISKLANE_WEBSITE);
}

} // namespace brisklane::appinfo
