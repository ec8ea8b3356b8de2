#pragma once

// The Windows API, included before any of its other headers (knownfolders.h, shellapi.h, wincrypt.h and
// friends need what windows.h defines).
#include <windows.h>
