/*
 * Joins the system time's two 32-bit halves, the high one widened before the shift.
 */
#include "base/Clock.h"

#include <windows.h>

namespace morvenal::base {

WallClock::time_point WallClock::now() noexcept
{
    FILETIME at{};
    ::GetSystemTimePreciseAsFileTime(&at);
    return FromFileTime(static_cast<std::uint64_t>(at.dwHighDateTime) << 32 | at.dwLowDateTime);
}

}  // namespace morvenal::base
