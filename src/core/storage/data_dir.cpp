/*
 * Picks the data directory; an override variable set to empty text counts as unset.
 */
#include "storage/data_dir.h"

#include "platform/paths.h"

namespace brisklane {

QString appDataDir() {
    const QString overridden = qEnvironmentVariable("BRISKLANE_DATA_DIR");
    return overridden.isEmpty() ? platform::defaultAppDataDir() : overridden;
}

} // namespace brisklane
