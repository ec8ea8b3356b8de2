#pragma once

#include <ctime>
#include <optional>

namespace brisklane::platform {

// The local calendar time of `seconds` since the epoch, in the zone the C library has loaded (TZ or the
// system's zone). Unlike localtime(), it does not re-read the zone on every call, which matters when ten
// thousand records are written at once.
std::tm localCalendarTime(std::time_t seconds);

// The instant, in seconds since the epoch, at which the local clock read `wallSeconds` (a local date and
// time counted as if it were UTC). None when a clock change skipped that reading; the earlier of the two
// instants when a clock change repeated it.
std::optional<std::time_t> instantOfLocalTime(std::time_t wallSeconds);

} // namespace brisklane::platform
