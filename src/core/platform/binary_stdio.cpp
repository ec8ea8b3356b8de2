/*
 * Switches the C runtime's stdin and stdout to untranslated bytes on Windows; elsewhere the
 * function is empty.
 */
#include "platform/binary_stdio.h"

#ifdef _WIN32
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#endif

namespace brisklane::platform {

void useBinaryStandardStreams() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

} // namespace brisklane::platform
