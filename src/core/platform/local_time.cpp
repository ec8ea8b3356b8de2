#include "platform/local_time.h"

namespace brisklane::platform {

std::tm localCalendarTime(std::time_t seconds) {
    std::tm out{};
#ifdef _WIN32
    localtime_s(&out, &seconds);
#else
    localtime_r(&seconds, &out);
#endif
    return out;
}

} // namespace brisklane::platform
