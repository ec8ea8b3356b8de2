#include "platform/file_sync.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace brisklane::platform {

bool syncToDisk(QFileDevice& file) {
    const int fd = file.handle();
    if (fd < 0)
        return true; // not a file of the operating system (a test device): nothing to sync
#ifdef _WIN32
    return FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) != 0;
#else
    return ::fsync(fd) == 0;
#endif
}

} // namespace brisklane::platform
