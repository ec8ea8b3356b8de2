#pragma once

#include <QString>

namespace brisklane {

// The directory of the store's files: BRISKLANE_DATA_DIR when set (tests, demos), else the platform's
// per-user application-data directory. Not created here.
QString appDataDir();

} // namespace brisklane
