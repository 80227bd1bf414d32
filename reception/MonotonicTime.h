#pragma once

#include <chrono>
#include <cstdint>

#include "base/Clock.h"

namespace morvenal::reception {

using base::MonotonicClock;
using base::MonotonicTime;
using base::WallClock;

// Times are kept, and judged against each other, to a tick, a tenth of a
// millisecond, counted from the reader's clock's own epoch: the log keeps
// no finer, and whatever judges two times (a gap) judges the ticks the log
// keeps of them, so the log's search and the line's health always agree.
using Ticks = std::int64_t;
using Tick = std::chrono::duration<Ticks, std::ratio<1, 10000>>;
inline Ticks TickOf(MonotonicTime at)
{
    return std::chrono::floor<Tick>(at.time_since_epoch()).count();
}

}  // namespace morvenal::reception
