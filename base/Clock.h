#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace morvenal::base {

// The reader's clock, which never jumps: when a delivery left the driver, and
// every time judged against another.  The wall clock is only for showing a
// time of day.
using MonotonicClock = std::chrono::steady_clock;
using MonotonicTime = MonotonicClock::time_point;

// The wall clock, to the microsecond since 1970, read from the system
// itself: std::chrono::system_clock counts 64-bit nanoseconds, which run out
// in April 2262 and read as 1677 after; microseconds last 292 000 years.
class WallClock {
public:
    using rep = std::int64_t;
    using period = std::micro;
    using duration = std::chrono::microseconds;
    using time_point = std::chrono::time_point<WallClock>;
    static constexpr bool is_steady = false;

    static time_point now() noexcept;
    // The whole second a time falls in, rounded down (before 1970 too).
    static std::time_t to_time_t(time_point at) noexcept
    {
        return static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(at.time_since_epoch()).count());
    }

    // What the systems answer, as a time: a POSIX clock's seconds and
    // nanoseconds since 1970, and Windows' 100-nanosecond units since 1601.
    static constexpr time_point FromTimespec(std::int64_t seconds, std::int64_t nanoseconds)
    {
        return time_point(duration(seconds * 1'000'000 + nanoseconds / 1000));
    }
    static constexpr time_point FromFileTime(std::uint64_t hundredsOfNs)
    {
        // 1601 to 1970: 369 years, 89 of them leap years.
        constexpr std::int64_t k1970 = 116'444'736'000'000'000;
        return time_point(duration((static_cast<std::int64_t>(hundredsOfNs) - k1970) / 10));
    }
};

}  // namespace morvenal::base
