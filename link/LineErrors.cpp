/*
 * Brings two forms of error report, flag words and running counters, to the same LineErrors
 * figures. Flags give at most one per bit; counters give their growth between two readings, which
 * the caller must keep, as nothing is stored here.
 */
#include "LineErrors.h"

namespace morvenal::link {

namespace {

LineErrors OfBits(std::uint32_t bits, bool bufferOverrun)
{
    LineErrors errors;
    // Flags 0x03 give two overruns with bufferOverrun set, one without.
    errors.overruns = ((bits & kOverrunBit) != 0 ? 1U : 0U) + (bufferOverrun && (bits & kBufferOverrun) != 0 ? 1U : 0U);
    errors.parity = (bits & kParityBit) != 0 ? 1U : 0U;
    errors.framing = (bits & kFramingBit) != 0 ? 1U : 0U;
    errors.breaks = (bits & kBreakBit) != 0 ? 1U : 0U;
    return errors;
}

std::uint64_t Since(std::uint32_t before, std::uint32_t now)
{
    // Unsigned 32-bit subtraction carries over a wrap: from 0xFFFFFFFE to 3 is 5.
    return static_cast<std::uint32_t>(now - before);
}

}  // namespace

LineErrors OfLineState(std::uint32_t bits)
{
    return OfBits(bits, false);
}

LineErrors OfCommErrors(std::uint32_t flags)
{
    return OfBits(flags, true);
}

LineErrors Grown(const KernelErrorCounts& before, const KernelErrorCounts& now)
{
    LineErrors errors;
    errors.overruns = Since(before.overrun, now.overrun) + Since(before.bufOverrun, now.bufOverrun);
    errors.parity = Since(before.parity, now.parity);
    errors.framing = Since(before.frame, now.frame);
    errors.breaks = Since(before.brk, now.brk);
    return errors;
}

}  // namespace morvenal::link
