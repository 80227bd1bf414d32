#pragma once

// Errors of the line itself, as the UART saw them: bytes lost to an
// overrun, a parity or framing error (what a wrong baud rate or a noisy
// cable gives, and what no byte view can show), a break.  Each system
// tells them its own way; what its answer means is decided here, without a
// system call, so the decision is the same everywhere and tested as a
// table:
//   Linux    TIOCGICOUNT: the driver's running counts since it loaded
//   Windows  ClearCommError: flags for what happened since the last call
//   RFC 2217 NOTIFY-LINESTATE: the server's flags, one notification each
// Windows' flags and RFC 2217's line-state bits are the same bits.

#include <cstdint>

#include "base/LineErrors.h"

namespace morvenal::link {

using base::LineErrors;

// The error flags: RFC 2217's line state, and Windows' CE_ flags.
enum LineErrorBit : std::uint32_t {
    kBufferOverrun = 0x01,  // CE_RXOVER; in a line state, "data ready"
    kOverrunBit = 0x02,
    kParityBit = 0x04,
    kFramingBit = 0x08,
    kBreakBit = 0x10,
};
// One of each flag set.  A line state's bit 0 means data waits, not an
// error; Windows' means its input buffer overflowed, which loses bytes as an
// overrun does.
LineErrors OfLineState(std::uint32_t bits);
LineErrors OfCommErrors(std::uint32_t flags);

// Linux: the counters of TIOCGICOUNT that are errors of the line.
struct KernelErrorCounts {
    std::uint32_t frame = 0;
    std::uint32_t overrun = 0;
    std::uint32_t parity = 0;
    std::uint32_t brk = 0;
    std::uint32_t bufOverrun = 0;
};
// What the counters grew by from one reading to the next.  They are a
// driver's ints since it loaded: they wrap, and the difference is taken
// round the wrap.  A driver that refuses the call (a pseudo-terminal, a
// USB-serial driver without it: ENOTTY or EINVAL) does not count, and the
// figure says so rather than show a count that cannot grow.
LineErrors Grown(const KernelErrorCounts& before, const KernelErrorCounts& now);

}  // namespace morvenal::link
