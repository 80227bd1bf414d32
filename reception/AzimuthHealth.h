#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

#include "base/LineErrors.h"
#include "Codegram.h"
#include "Fault.h"
#include "MonotonicTime.h"

namespace morvenal::reception {

inline constexpr std::int32_t kCodesPerTurn = kMaxAzimuthCode + 1;
// The words the two figures that are no fault go by, wherever a figure is
// named (the tool window, morvenal-check's reports): codegrams a second,
// and turns a minute.
inline constexpr const char* kRateKey = "rate";
inline constexpr const char* kRotationKey = "rotation";

// The signed step from one code to the next the short way round the dial:
// 16383 -> 0 is +1, 0 -> 16383 is -1.  Half a turn either way reads as a
// step back.
// Inline: a search of a week's steps asks it of every codegram.
inline std::int32_t CodeStep(std::int32_t from, std::int32_t to)
{
    return ((to - from + kCodesPerTurn / 2) & kMaxAzimuthCode) - kCodesPerTurn / 2;
}

// Whether the step from one code to the next is over tolerance (1 to 8192)
// either way, as FaultLimits::IsStepOver(CodeStep(from, to)) judges it, in
// four operations: |step| <= tolerance is step + tolerance in [0, 2 x
// tolerance], and that sum is (to - from + tolerance) round the dial.
inline bool StepIsOver(std::int32_t from, std::int32_t to, std::int32_t tolerance)
{
    return ((to - from + tolerance) & kMaxAzimuthCode) > 2 * tolerance;
}

// The code as degrees, code x 360 / 16384.
double CodeDegrees(std::int32_t code);

// How healthy the line is since the last reset, from the chunks the receive
// step gets and the times the reader took them.
//
// Chunks are judged strictly, by CheckCodegram: only whole codegrams give
// codes here, alone or run together into one chunk (MergedCodegrams).  Unlike the main window's decoder, no bits are kept from an
// earlier chunk: a chunk with a wrong tag tells of a fault, not of an angle.  A chunk of three bytes counts once for each byte
// whose tag is wrong; a shorter or longer chunk counts by its length alone.
//
// Feed is constant time and allocates nothing, so it can run for every
// chunk whether anybody looks or not.
class AzimuthHealth {
public:
    using Limits = FaultLimits;

    // Returns the code when the chunk is a codegram.  Times are taken to
    // come in order, as the reader takes deliveries.
    std::optional<std::int32_t> Feed(ChunkView chunk, MonotonicTime at)
    {
        const std::int32_t code = FeedCode(chunk, at);
        return code < 0 ? std::nullopt : std::optional<std::int32_t>(code);
    }
    // The same, with -1 for no code: an optional returned from a call that
    // is not inlined goes through memory, a stall on every chunk of a long
    // file judged.
    std::int32_t FeedCode(ChunkView chunk, MonotonicTime at);
    void Reset();
    // Another opening (a port switch): the next chunk is judged afresh,
    // with no gap or step from the last one before; what was counted stays.
    void StartAfresh();
    // The device went away: counted, and judged afresh when it is back.
    void LinkLost();

    // Apply to the chunks fed from now on; what was counted stays.
    const Limits& GetLimits() const { return limits_; }
    void SetLimits(const Limits& limits)
    {
        limits_ = limits;
        gapTicks_ = std::chrono::floor<Tick>(limits.gapLimit).count();
    }

    std::uint64_t Chunks() const { return chunks_; }
    std::uint64_t Codegrams() const { return codegrams_; }
    // byte is 0, 1 or 2: the first, second or third byte of the chunk.
    std::uint64_t WrongTags(int byte) const { return wrongTags_[static_cast<std::size_t>(byte)]; }
    std::uint64_t ShortChunks() const { return shortChunks_; }
    // Longer chunks that are not whole codegrams run together.
    std::uint64_t LongChunks() const { return longChunks_; }
    // Chunks of several whole codegrams (MergedCodegrams): no fault of the
    // device's; their codegrams are judged one by one, at the chunk's time.
    std::uint64_t MergedChunks() const { return mergedChunks_; }
    // Chunks that did not make a codegram, for whatever reason.
    std::uint64_t Faulty() const { return faulty_; }

    // Codegrams that came within the second before now, to a fiftieth of a
    // second.
    int CodegramsPerSecond(MonotonicTime now) const;
    // Turns a minute, positive as the code counts up, from the codes of the
    // last second (or the last two codes, when they come slower than that).
    // Nothing when no codegram came within the last second.
    std::optional<double> TurnsPerMinute(MonotonicTime now) const;

    std::optional<std::int32_t> LastCode() const;
    // The largest step between consecutive codes, either way round.
    std::int32_t LargestStep() const { return largestStep_; }
    std::uint64_t StepsOverTolerance() const { return stepsOverTolerance_; }

    std::uint64_t LinkLosses() const { return linkLosses_; }
    // The UART saw errors of the line (as its port tells them).  No
    // judgement starts afresh: the bytes came, and are judged as they are.
    void LineErrorsSeen(const base::LineErrors& errors) { lineErrors_ += errors; }
    const base::LineErrors& LineErrors() const { return lineErrors_; }
    // What is counted of a fault, as the figures above count it; 0 for Any.
    // Inline: a judge asks it of every chunk.
    std::uint64_t Counted(Fault fault) const;
    // All that Feed counts of faults, summed: unchanged by a chunk, the chunk
    // added none.
    std::uint64_t FaultsFed() const
    {
        return wrongTags_[0] + wrongTags_[1] + wrongTags_[2] + shortChunks_ + longChunks_ + stepsOverTolerance_ + gaps_;
    }

    // Judged by the one rule, FaultLimits::IsGap.
    std::uint64_t Gaps() const { return gaps_; }
    // The longest time between two chunks, counted as a gap or not.
    std::chrono::nanoseconds LongestGap() const { return longestGap_; }

    // Bit n of the masks is bit n of the code.
    std::uint16_t ChangedBits() const { return changedBits_; }
    // True once the codes have gone at least one whole turn from where
    // they were at their lowest (or highest).
    bool FullTurnSeen() const { return maxTravel_ - minTravel_ >= kCodesPerTurn; }
    // Bits that never changed over a whole turn: stuck at their value.
    std::uint16_t StuckBits() const;

private:
    static constexpr int kRateBuckets = 50;
    static constexpr std::chrono::nanoseconds kRateBucket = std::chrono::milliseconds(20);
    struct Sample {
        MonotonicTime at;
        std::int64_t travel = 0;
    };
    struct RateBucket {
        std::int64_t index = -1;
        int count = 0;
        Sample first;
    };
    static std::int64_t BucketIndex(MonotonicTime at);
    void TakeCode(std::int32_t code, MonotonicTime at);

    Limits limits_;
    // The gap limit in ticks, as IsGap reckons it for every chunk.
    Ticks gapTicks_ = std::chrono::floor<Tick>(Limits().gapLimit).count();
    std::uint64_t chunks_ = 0;
    std::uint64_t codegrams_ = 0;
    std::array<std::uint64_t, 3> wrongTags_{};
    std::uint64_t shortChunks_ = 0;
    std::uint64_t longChunks_ = 0;
    std::uint64_t mergedChunks_ = 0;
    std::uint64_t faulty_ = 0;
    std::int32_t largestStep_ = 0;
    std::uint64_t stepsOverTolerance_ = 0;
    std::uint64_t gaps_ = 0;
    std::uint64_t linkLosses_ = 0;
    base::LineErrors lineErrors_;
    std::chrono::nanoseconds longestGap_{0};
    std::optional<MonotonicTime> lastChunk_;
    Ticks lastTick_ = 0;  // of lastChunk_

    // The code unwrapped: codes travelled from the first one, signed.
    std::int32_t lastCode_ = -1;
    bool stepAfresh_ = false;
    std::int64_t travel_ = 0;
    std::int64_t minTravel_ = 0;
    std::int64_t maxTravel_ = 0;
    std::uint16_t changedBits_ = 0;
    Sample last_;
    std::optional<Sample> previous_;
    std::array<RateBucket, kRateBuckets> rate_{};
    // The times the bucket codes went to last covers, [from, to): the next
    // code nearly always goes to it too, with no index to reckon.
    std::size_t bucketSlot_ = 0;
    MonotonicTime bucketFrom_ = MonotonicTime::max();
    MonotonicTime bucketTo_ = MonotonicTime::min();
};

inline std::uint64_t AzimuthHealth::Counted(Fault fault) const
{
    switch (fault) {
    case Fault::WrongTag1:
        return WrongTags(0);
    case Fault::WrongTag2:
        return WrongTags(1);
    case Fault::WrongTag3:
        return WrongTags(2);
    case Fault::Short:
        return ShortChunks();
    case Fault::Long:
        return LongChunks();
    case Fault::Gap:
        return Gaps();
    case Fault::StepOver:
        return StepsOverTolerance();
    case Fault::LinkLoss:
        return LinkLosses();
    case Fault::LineError:
        return lineErrors_.Total();
    case Fault::Any:
        break;
    }
    return 0;
}

}  // namespace morvenal::reception
