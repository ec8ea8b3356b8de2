/*
 * Forwards to the Windows host code and returns its result; other platforms report false.
 */
#include "platform/console.h"

#ifdef _WIN32
#include "platform/win/host.h"
#endif

namespace brisklane::platform {

bool attachConsoleForDiagnostics() {
#ifdef _WIN32
    return win::attachConsoleForDiagnostics();
#else
    return false;
#endif
}

} // namespace brisklane::platform
