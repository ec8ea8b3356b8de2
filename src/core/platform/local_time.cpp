#include "platform/local_time.h"

#include <algorithm>

namespace brisklane::platform {

namespace {

// Seconds the local clock is ahead of UTC at `instant`.
long utcOffsetAt(std::time_t instant) {
    std::tm local = localCalendarTime(instant);
#ifdef _WIN32
    return long(_mkgmtime(&local) - instant);
#else
    return local.tm_gmtoff;
#endif
}

} // namespace

std::tm localCalendarTime(std::time_t seconds) {
    std::tm out{};
#ifdef _WIN32
    localtime_s(&out, &seconds);
#else
    localtime_r(&seconds, &out);
#endif
    return out;
}

std::optional<std::time_t> instantOfLocalTime(std::time_t wallSeconds) {
    // Offsets lie within a day of UTC, and a zone changes its offset at most once within two days: the
    // offsets in force a day before and a day after are the only candidates. A candidate holds when the
    // instant it gives has that offset.
    constexpr std::time_t day = 24 * 3600;
    std::optional<std::time_t> found;
    for (const std::time_t probe : {wallSeconds - day, wallSeconds + day}) {
        const long offset = utcOffsetAt(probe);
        const std::time_t instant = wallSeconds - offset;
        if (utcOffsetAt(instant) == offset)
            found = found ? std::min(*found, instant) : instant;
    }
    return found;
}

} // namespace brisklane::platform
