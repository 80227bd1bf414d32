#pragma once

// The line's errors as a UART counts them, whoever told them (a serial
// driver, a server of a port over the network) and whoever counts them
// on (the tool window, morvenal-check, a capture's notes).

#include <cstdint>

namespace morvenal::base {

struct LineErrors {
    std::uint64_t overruns = 0;  // the UART's and the driver's buffer's
    std::uint64_t parity = 0;
    std::uint64_t framing = 0;
    std::uint64_t breaks = 0;

    std::uint64_t Total() const { return overruns + parity + framing + breaks; }
    bool Any() const { return Total() != 0; }
    LineErrors& operator+=(const LineErrors& more)
    {
        overruns += more.overruns;
        parity += more.parity;
        framing += more.framing;
        breaks += more.breaks;
        return *this;
    }
    // What grew from before to this, counts that only grow.
    LineErrors operator-(const LineErrors& before) const
    {
        return {overruns - before.overruns, parity - before.parity, framing - before.framing, breaks - before.breaks};
    }
    bool operator==(const LineErrors&) const = default;
};

}  // namespace morvenal::base
