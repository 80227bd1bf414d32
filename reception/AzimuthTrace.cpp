/*
 * Gathers codes into time bins and cuts stretches of them for drawing on a dial. Each code extends
 * a running travel by its CodeStep, and that travel, not the code, goes into the bin its time
 * selects. The bins are a ring indexed by time modulo kBins, so nothing is moved or cleared as
 * time passes: a stored index tells whether a slot still belongs to the time asked for.
 * CutAtWholeTurns brings travel back into the dial's range.
 */
#include "AzimuthTrace.h"

#include <algorithm>

namespace morvenal::reception {

namespace {

// Rounds down for negative travel too, where plain division rounds towards zero: -1 and -16384 are
// both in turn -1, and -16385 is in turn -2.
std::int64_t TurnOf(std::int64_t travel)
{
    return travel >= 0 ? travel / kCodesPerTurn : -((-travel + kCodesPerTurn - 1) / kCodesPerTurn);
}

}  // namespace

// The floor of one nanosecond keeps BinIndex from dividing by zero when the span is shorter than
// kBins nanoseconds.
AzimuthTrace::AzimuthTrace(std::chrono::nanoseconds span)
    : binTime_(std::max<std::chrono::nanoseconds>(span / kBins, std::chrono::nanoseconds(1))),
      bins_(kBins)
{
}

TraceFeed::TraceFeed()
    : traces_{AzimuthTrace(std::chrono::seconds(kSpanSeconds[0])), AzimuthTrace(std::chrono::seconds(kSpanSeconds[1])),
              AzimuthTrace(std::chrono::seconds(kSpanSeconds[2]))}
{
}

void TraceFeed::Reset()
{
    for (AzimuthTrace& trace : traces_)
        trace.Reset();
}

void AzimuthTrace::Reset()
{
    std::fill(bins_.begin(), bins_.end(), Bin{});
    lastCode_ = -1;
    travel_ = 0;
}

void AzimuthTrace::Add(MonotonicTime at, std::int32_t code)
{
    // Starting from the code itself keeps the first turn on the dial's range.
    travel_ = lastCode_ < 0 ? code : travel_ + CodeStep(lastCode_, code);
    lastCode_ = code;
    const std::int64_t index = BinIndex(at);
    Bin& bin = bins_[static_cast<std::size_t>(index % kBins)];
    // The slot is empty or holds another time's bin, kBins or a multiple of it away, so it is
    // taken over whole.
    if (bin.index != index) {
        bin = {index, travel_, travel_, travel_, travel_};
        return;
    }
    bin.last = travel_;
    bin.low = std::min(bin.low, travel_);
    bin.high = std::max(bin.high, travel_);
}

const AzimuthTrace::Bin* AzimuthTrace::Find(std::int64_t index) const
{
    if (index < 0)
        return nullptr;
    const Bin& bin = bins_[static_cast<std::size_t>(index % kBins)];
    return bin.index == index ? &bin : nullptr;
}

DialPieces CutAtWholeTurns(std::int64_t from, std::int64_t to)
{
    DialPieces cut;
    const auto span = to > from ? to - from : from - to;
    if (span >= kCodesPerTurn) {
        cut.pieces[0] = {0, kCodesPerTurn, 0, 1};
        cut.count = 1;
        return cut;
    }
    const std::int64_t turnFrom = TurnOf(from);
    const std::int64_t turnTo = TurnOf(to);
    const auto onDial = [](std::int64_t travel, std::int64_t turn) {
        return static_cast<double>(travel - turn * kCodesPerTurn);
    };
    if (turnFrom == turnTo) {
        cut.pieces[0] = {onDial(from, turnFrom), onDial(to, turnTo), 0, 1};
        cut.count = 1;
        return cut;
    }
    // The higher of the two turns begins at the crossing, whichever way the stretch runs. From
    // 16380 to 16390 the boundary is 16384 and at is 4 / 10, giving 16380..16384 and 0..6; the
    // other way at is 0.6, giving 6..0 and 16384..16380.
    const std::int64_t boundary = std::max(turnFrom, turnTo) * kCodesPerTurn;
    const double at = static_cast<double>(boundary - from) / static_cast<double>(to - from);
    const bool up = to > from;
    cut.pieces[0] = {onDial(from, turnFrom), up ? kCodesPerTurn : 0.0, 0, at};
    cut.pieces[1] = {up ? 0.0 : kCodesPerTurn, onDial(to, turnTo), at, 1};
    cut.count = 2;
    return cut;
}

}  // namespace morvenal::reception
