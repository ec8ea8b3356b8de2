#pragma once

#include <QString>

namespace brisklane::appinfo {

// The app's version, as the crash log, the update check, the settings page and the install bundle give it.
QString version();

// The platform word sent with the version in requests to the vendor ("windows", "linux", "macos").
QString platformWord();

// The operating system's own version text, e.g. "Debian GNU/Linux 12 (bookworm)".
QString osVersion();

// Addresses of the vendor's services. Each is a build setting, and an environment variable of the same name
// (BRISKLANE_VENDOR_API_BASE, BRISKLANE_TRUSTED_DOMAIN, BRISKLANE_ACCOUNT_BASE, BRISKLANE_WEBSITE) overrides
// it at run time so that tests and demos point the app at local stand-ins.
QString vendorApiBase(); // crash upload and update check, without a trailing slash
QString trustedDomain(); // the web domain whose hosts may serve installers
QString accountBase();   // the account backend
QString vendorWebSite(); // the vendor's web site

} // namespace brisklane::appinfo
