#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "AzimuthHealth.h"

namespace morvenal::reception {

// The code against time over one span, for drawing: the span is cut into a
// fixed number of bins, and each bin keeps the codes that fell in it as
// first, last, lowest and highest.  Memory is set by the span, however fast
// codes come, and Add is constant time with no allocation.
//
// Codes are kept unwrapped (CodeStep added up), so a wrap from 16383 to 0 is
// a step of one like any other; DialPieces cuts it back onto the dial's
// range for drawing.
class AzimuthTrace {
public:
    static constexpr int kBins = 500;

    struct Bin {
        std::int64_t index = -1;  // which bin of time; -1 when empty
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::int64_t low = 0;
        std::int64_t high = 0;
    };

    explicit AzimuthTrace(std::chrono::nanoseconds span);

    std::chrono::nanoseconds Span() const { return binTime_ * kBins; }
    std::chrono::nanoseconds BinTime() const { return binTime_; }
    std::int64_t BinIndex(MonotonicTime at) const { return at.time_since_epoch() / binTime_; }

    void Add(MonotonicTime at, std::int32_t code);
    void Reset();
    // The bin of that index, or nullptr when no code fell in it or it is
    // older than the span before the newest.
    const Bin* Find(std::int64_t index) const;

private:
    std::chrono::nanoseconds binTime_;
    std::vector<Bin> bins_;
    std::int32_t lastCode_ = -1;
    std::int64_t travel_ = 0;
};

// The code against time over each span the tool window offers, fed with
// every whole codegram while somebody shows it, and not otherwise: kept only
// while it is looked at, it costs the run nothing the rest of the time.
class TraceFeed {
public:
    static constexpr std::array<int, 3> kSpanSeconds = {10, 60, 600};
    using Traces = std::array<AzimuthTrace, kSpanSeconds.size()>;

    TraceFeed();
    void SetOn(bool on) { on_ = on; }
    bool On() const { return on_; }
    void Add(MonotonicTime at, std::int32_t code)
    {
        if (on_)
            for (AzimuthTrace& trace : traces_)
                trace.Add(at, code);
    }
    void Reset();
    const Traces& All() const { return traces_; }

private:
    bool on_ = false;
    Traces traces_;
};

// A stretch of unwrapped codes from one value to another (either way up),
// cut where it crosses a whole turn into pieces within 0..16384.  A stretch
// of less than a turn crosses at most once; one of a turn or more is the
// whole range.  Each piece says at what fraction of the stretch it begins
// and ends, so a line between two points is cut at the same place.
struct DialPiece {
    double from = 0;
    double to = 0;
    double startFraction = 0;
    double endFraction = 1;
};
struct DialPieces {
    std::array<DialPiece, 2> pieces;
    int count = 0;
};
DialPieces CutAtWholeTurns(std::int64_t from, std::int64_t to);

}  // namespace morvenal::reception
