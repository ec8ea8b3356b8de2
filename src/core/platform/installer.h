#pragma once

#include <QString>

namespace brisklane::platform {

// Starts a downloaded installer without waiting for it, with the switches of a silent update: no wizard, no
// message boxes, no restart of the computer, no "this will install" prompt ("/VERYSILENT",
// "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-", in this order), and with `relaunch` also "/RELAUNCH=1", which
// starts the app again once the installer is done. On Windows the installer inherits none of this process's
// handles. False when it could not be started; nothing is known about how it ends.
bool startInstaller(const QString& installer, bool relaunch);

} // namespace brisklane::platform
