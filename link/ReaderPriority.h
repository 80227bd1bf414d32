#pragma once

// The reader thread's priority on Linux.  When every core is busy the kernel
// may hand two writes over as one delivery because the reader did not run in
// between; a higher priority makes that rarer (merged_deliveries in bench/
// measures it).  The reader takes only what the system grants an ordinary
// user through its limits (RLIMIT_RTPRIO, RLIMIT_NICE, set by an
// administrator or a desktop's realtime policy): never more, even as root.

#include <cstdint>

namespace morvenal::link {

struct ReaderPriority {
    enum class Kind { Default, Fifo, Nice };
    Kind kind = Kind::Default;
    int value = 0;  // the SCHED_FIFO priority, or the nice value
    bool operator==(const ReaderPriority&) const = default;
};

// The priority the limits allow; UINT64_MAX stands for no limit.
ReaderPriority ChooseReaderPriority(std::uint64_t rtprioLimit, std::uint64_t niceLimit);

// Gives the calling thread what the system's limits allow; a refusal leaves
// it as it was.
void RaiseThisThreadAsAllowed();

}  // namespace morvenal::link
