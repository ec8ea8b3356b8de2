#pragma once

#include <QFileDevice>

namespace brisklane::platform {

// Asks the operating system to put the file's written bytes on the disk (fsync, FlushFileBuffers).
// Gives false when it fails.
bool syncToDisk(QFileDevice& file);

} // namespace brisklane::platform
