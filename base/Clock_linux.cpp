/*
 * Reads CLOCK_REALTIME and drops what is below a microsecond: 1999 ns counts as 1.
 */
#include "base/Clock.h"

#include <time.h>

namespace morvenal::base {

WallClock::time_point WallClock::now() noexcept
{
    timespec at{};
    ::clock_gettime(CLOCK_REALTIME, &at);
    return FromTimespec(at.tv_sec, at.tv_nsec);
}

}  // namespace morvenal::base
