#pragma once

#include <ctime>

namespace brisklane::platform {

// The local calendar time of `seconds` since the epoch, in the zone the C library has loaded (TZ or the
// system's zone). Unlike localtime(), it does not re-read the zone on every call, which matters when ten
// thousand records are written at once.
std::tm localCalendarTime(std::time_t seconds);

} // namespace brisklane::platform
