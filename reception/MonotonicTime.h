#pragma once

#include <chrono>

namespace morvenal::reception {

// When the reader took a delivery from the driver, on a clock that never
// jumps.
using MonotonicClock = std::chrono::steady_clock;
using MonotonicTime = MonotonicClock::time_point;
using WallClock = std::chrono::system_clock;

}  // namespace morvenal::reception
