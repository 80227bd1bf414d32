#pragma once

// Times for a store of the tests' own: its start, a time from it, and the
// ticks the store keeps of that time.

#include <chrono>
#include <cstdint>

#include "reception/ChunkStore.h"

inline const morvenal::reception::ChunkStore::Start kStart{
    morvenal::reception::MonotonicTime(std::chrono::hours(1)),
    morvenal::reception::WallClock::time_point(std::chrono::hours(24 * 365 * 50))};

inline morvenal::reception::MonotonicTime At(std::int64_t us)
{
    return kStart.monotonic + std::chrono::microseconds(us);
}

inline std::int64_t TicksOfUs(std::int64_t us)
{
    // A tenth of a millisecond, down: what the store keeps.
    return us >= 0 ? us / 100 : -((-us + 99) / 100);
}
