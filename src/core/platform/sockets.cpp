#include "platform/sockets.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

namespace brisklane::platform {

bool shutdownSending(qintptr descriptor) {
    if (descriptor < 0)
        return false;
#ifdef _WIN32
    return ::shutdown(SOCKET(descriptor), SD_SEND) == 0;
#else
    return ::shutdown(int(descriptor), SHUT_WR) == 0;
#endif
}

} // namespace brisklane::platform
