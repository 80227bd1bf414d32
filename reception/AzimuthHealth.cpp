/*
 * Counts line faults and follows the dial's motion from chunks and their arrival times. FeedCode
 * measures the time since the chunk before, sorts the chunk by length and tags, and hands good
 * codes to TakeCode, which adds signed steps into an unwrapped travel. The same codes fill a ring
 * of 50 buckets of 20 ms, over which the two rate queries look back. No lock is taken here, so
 * callers must keep feeding and reading from overlapping.
 */
#include "AzimuthHealth.h"

#include <algorithm>

namespace morvenal::reception {

double CodeDegrees(std::int32_t code)
{
    return static_cast<double>(code) * 360.0 / kCodesPerTurn;
}

void AzimuthHealth::Reset()
{
    // The assignment wipes the limits too; putting them back through SetLimits also reckons
    // gapTicks_ again.
    const Limits limits = limits_;
    *this = AzimuthHealth();
    SetLimits(limits);
}

void AzimuthHealth::LinkLost()
{
    ++linkLosses_;
    StartAfresh();
}

void AzimuthHealth::StartAfresh()
{
    lastChunk_.reset();
    // The last code stays shown; the next one is measured from nothing.
    stepAfresh_ = true;
    // Otherwise TurnsPerMinute could fall back on a sample from before the break.
    previous_.reset();
}

std::int64_t AzimuthHealth::BucketIndex(MonotonicTime at)
{
    // Rounded down, so that the bucket before the clock's epoch is -1, not
    // a second 0.
    const std::int64_t ticks = at.time_since_epoch().count();
    const std::int64_t size = std::chrono::duration_cast<MonotonicTime::duration>(kRateBucket).count();
    // Division truncates toward zero: -5 ms gives 0 - 1 = -1, while -20 ms divides evenly and
    // stays -1.
    return ticks / size - (ticks % size < 0 ? 1 : 0);
}

std::int32_t AzimuthHealth::FeedCode(ChunkView chunk, MonotonicTime at)
{
    ++chunks_;
    // The rule of FaultLimits::IsGap, with the limit's ticks reckoned once.
    const Ticks tick = TickOf(at);
    if (lastChunk_) {
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(at - *lastChunk_);
        if (tick - lastTick_ > gapTicks_)
            ++gaps_;
        longestGap_ = std::max(longestGap_, since);
    }
    // Set before the chunk is judged, so a faulty chunk also ends a silence.
    lastChunk_ = at;
    lastTick_ = tick;

    // A whole codegram, as nearly every chunk is, taken without more ado.
    if (chunk.size() == 3 && reception::WrongTags(chunk) == 0) {
        const std::int32_t code = CodeCarriedBy(chunk);
        ++codegrams_;
        TakeCode(code, at);
        return code;
    }
    const CodegramCheck check = CheckCodegram(chunk);
    switch (check.length) {
    case CodegramCheck::Length::Short:
        ++shortChunks_;
        ++faulty_;
        return -1;
    case CodegramCheck::Length::Long:
        // Zero means the bytes are not whole codegrams run together. Otherwise all the codes are
        // taken, but the caller gets just the last.
        if (const std::size_t n = MergedCodegrams(chunk)) {
            ++mergedChunks_;
            std::int32_t code = -1;
            for (std::size_t i = 0; i < n; ++i) {
                code = *CheckCodegram(chunk.subspan(3 * i, 3)).code;
                ++codegrams_;
                TakeCode(code, at);
            }
            return code;
        }
        ++longChunks_;
        ++faulty_;
        return -1;
    case CodegramCheck::Length::Whole:
        break;
    }
    // A mask of 5 counts against the first and third bytes, though the chunk adds at most one to
    // faulty_.
    for (std::size_t byte = 0; byte < 3; ++byte)
        if (check.wrongTags & (1U << byte))
            ++wrongTags_[byte];
    if (!check.code) {
        ++faulty_;
        return -1;
    }

    ++codegrams_;
    TakeCode(*check.code, at);
    return *check.code;
}

void AzimuthHealth::TakeCode(std::int32_t code, MonotonicTime at)
{
    if (lastCode_ >= 0 && !stepAfresh_) {
        const std::int32_t step = CodeStep(lastCode_, code);
        const std::int32_t size = step < 0 ? -step : step;
        largestStep_ = std::max(largestStep_, size);
        if (limits_.IsStepOver(step))
            ++stepsOverTolerance_;
        travel_ += step;
        minTravel_ = std::min(minTravel_, travel_);
        maxTravel_ = std::max(maxTravel_, travel_);
        // XOR marks the bits that differ: 5 to 6 marks 3. Marks are never taken back before Reset.
        changedBits_ = static_cast<std::uint16_t>(changedBits_ | ((lastCode_ ^ code) & kMaxAzimuthCode));
        previous_ = last_;
    }
    lastCode_ = code;
    stepAfresh_ = false;
    last_ = {at, travel_};

    // The window starts out as max to min, which holds no time, so the first code goes the long
    // way below.
    if (at >= bucketFrom_ && at < bucketTo_) {
        ++rate_[bucketSlot_].count;
        return;
    }
    const std::int64_t index = BucketIndex(at);
    // Times before the clock's epoch give negative indexes; the slot is
    // counted round from below as from above.
    const std::int64_t slot = ((index % kRateBuckets) + kRateBuckets) % kRateBuckets;
    RateBucket& bucket = rate_[static_cast<std::size_t>(slot)];
    // Indexes 50 apart share a slot, so a different index means old contents: the count restarts
    // and this code becomes the bucket's first sample.
    if (bucket.index != index)
        bucket = {index, 0, last_};
    ++bucket.count;
    bucketSlot_ = static_cast<std::size_t>(slot);
    bucketFrom_ = MonotonicTime(index * kRateBucket);
    bucketTo_ = bucketFrom_ + kRateBucket;
}

std::optional<std::int32_t> AzimuthHealth::LastCode() const
{
    if (lastCode_ < 0)
        return std::nullopt;
    return lastCode_;
}

std::uint16_t AzimuthHealth::StuckBits() const
{
    // Over less than a turn, high bits may rest simply because the dial moved little.
    if (!FullTurnSeen())
        return 0;
    return static_cast<std::uint16_t>(~changedBits_ & kMaxAzimuthCode);
}

int AzimuthHealth::CodegramsPerSecond(MonotonicTime now) const
{
    const std::int64_t newest = BucketIndex(now);
    int count = 0;
    for (const RateBucket& bucket : rate_)
        if (bucket.index > newest - kRateBuckets && bucket.index <= newest)
            count += bucket.count;
    return count;
}

std::optional<double> AzimuthHealth::TurnsPerMinute(MonotonicTime now) const
{
    const std::int64_t newest = BucketIndex(now);
    const RateBucket* oldest = nullptr;
    for (const RateBucket& bucket : rate_)
        if (bucket.index > newest - kRateBuckets && bucket.index <= newest && bucket.count > 0
            && (!oldest || bucket.index < oldest->index))
            oldest = &bucket;
    if (!oldest)
        return std::nullopt;
    Sample from = oldest->first;
    // A single code in the last second: measure from the one before it.
    if (from.at == last_.at && from.travel == last_.travel) {
        if (!previous_)
            return std::nullopt;
        from = *previous_;
    }
    const double seconds = std::chrono::duration<double>(last_.at - from.at).count();
    // Codes merged into one chunk share a time, so the span can be zero even when the travel
    // differs.
    if (seconds <= 0)
        return std::nullopt;
    // 8192 codes in half a second is 0.5 turn / 0.5 s x 60 = 60 turns a minute.
    return static_cast<double>(last_.travel - from.travel) / kCodesPerTurn / seconds * 60.0;
}

}  // namespace morvenal::reception
