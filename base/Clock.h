#pragma once

#include <chrono>

namespace morvenal::base {

// The reader's clock, which never jumps: when a delivery left the driver, and
// every time judged against another.  The wall clock is only for showing a
// time of day.
using MonotonicClock = std::chrono::steady_clock;
using MonotonicTime = MonotonicClock::time_point;
using WallClock = std::chrono::system_clock;

}  // namespace morvenal::base
