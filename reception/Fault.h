#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "MonotonicTime.h"

namespace morvenal::reception {

// What can be wrong with a line of the log, judged as the line's health
// judges it: the health counts them, and the log's search finds them.  A
// loss of the link starts the gap and step judgement afresh: the time away
// and the turn the device made meanwhile are the loss, not faults of their
// own.
enum class Fault {
    Any,        // what the next fault stops at: neither a whole codegram nor
                // whole codegrams run together (a wrong length or a wrong
                // tag), or the first line after a loss or a line error
    WrongTag1,  // a three-byte chunk whose first byte's tag is wrong
    WrongTag2,
    WrongTag3,
    Short,      // fewer than three bytes
    Long,       // more than three, and not whole codegrams run together
    Gap,        // came longer than the gap limit after the line before
    StepOver,   // a codegram further than the tolerance from the one before (a
                // line of codegrams run together: any of them)
    LinkLoss,   // the first line after the device went away and came back
    LineError,  // the first line after the UART saw an error of the line
                // (overrun, parity, framing, break)
};

// The limits a gap and a step are judged by, and the one rule for each.
struct FaultLimits {
    // What each limit may be set to, wherever it is set (the tool window,
    // remembered settings, morvenal-check's options), and its default: a
    // step of up to half a turn, a gap of up to a minute.
    static constexpr std::int32_t kDefaultStepTolerance = 256;
    static constexpr std::int32_t kLeastStepTolerance = 1;
    static constexpr std::int32_t kMostStepTolerance = 8192;
    static constexpr int kDefaultGapLimitMs = 100;
    static constexpr int kLeastGapLimitMs = 1;
    static constexpr int kMostGapLimitMs = 60000;

    // A step between consecutive codes larger than this many codes counts
    // as a jump.
    std::int32_t stepTolerance = kDefaultStepTolerance;
    // No chunk for longer than this counts as a gap.
    std::chrono::nanoseconds gapLimit = std::chrono::milliseconds(kDefaultGapLimitMs);

    // Two times the log keeps ticks apart: judged by their ticks, as the
    // log keeps them, not by the nanoseconds the reader took them at.
    bool IsGap(Ticks since) const { return since > std::chrono::floor<Tick>(gapLimit).count(); }
    // A signed step from one code to the next (CodeStep).
    bool IsStepOver(std::int32_t step) const { return (step < 0 ? -step : step) > stepTolerance; }
};

// How the fault is named, lower case, in UTF-8: "неверный признак, байт 1".
std::string_view FaultName(Fault fault);
// The fault as the word a link carries ("tag1", "gap"), and back.
std::string_view FaultKey(Fault fault);
std::optional<Fault> FaultOfKey(std::string_view key);

}  // namespace morvenal::reception
