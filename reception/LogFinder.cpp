#include "LogFinder.h"

#include <algorithm>

namespace morvenal::reception {

void LogFinder::Start(std::shared_ptr<const ChunkStore> store, LineQuery query, std::uint64_t from, Direction direction,
                      bool count)
{
    Cancel();
    store_ = std::move(store);
    query_ = std::move(query);
    direction_ = direction;
    count_ = count;
    // Clamped so that a start past the end begins at the end. The store must not be null.
    origin_ = std::min(from, store_->LineCount());
    at_ = origin_;
    // Each kind of search walks at its own pace: the first step is short,
    // and learns it.
    stepLines_ = kFirstStep;
    phase_ = Phase::Forward;
}

void LogFinder::Cancel()
{
    // The store and query are kept until the next Start; the Idle phase alone makes Step and
    // CatchUp do nothing.
    phase_ = Phase::Idle;
}

void LogFinder::Adjust(std::chrono::nanoseconds took, std::uint64_t walked, std::chrono::nanoseconds budget)
{
    if (walked < stepLines_ / 2)
        return;  // a short step says nothing of the pace
    // Taking at least 10 microseconds keeps perLine above zero when the clock shows no time
    // passed. walked is not zero either, as stepLines_ never falls below 4096.
    const double perLine = static_cast<double>(std::max<std::int64_t>(took.count(), 10000))
        / static_cast<double>(walked);
    // For 65536 lines in 1 ms and a budget of 4 ms this gives 262144, which the clamp cuts to
    // 131072.
    const auto next = static_cast<std::uint64_t>(static_cast<double>(budget.count()) / perLine);
    // Grows by no more than twice a step: one fast step (a range the
    // caches held) must not make the next one long.
    stepLines_ = std::clamp<std::uint64_t>(next, std::uint64_t{1} << 12, 2 * stepLines_);
}

LogFinder::Told LogFinder::Step(std::chrono::nanoseconds budget)
{
    // Walks in parts, each sized by the pace so far for the time left, until
    // the time is spent or there is something to tell: a step works its
    // whole budget however far off its first guess was, so a long search
    // takes as few steps as its work needs.
    const MonotonicTime began = MonotonicClock::now();
    for (;;) {
        if (!Busy())
            return {};
        const std::chrono::nanoseconds left = budget - (MonotonicClock::now() - began);
        if (left <= std::chrono::nanoseconds::zero())
            return {};
        const Told told = Searching() ? SearchStep(left) : CountStep(left);
        if (told.Anything())
            return told;
    }
}

LogFinder::Told LogFinder::SearchStep(std::chrono::nanoseconds budget)
{
    const ChunkStore& store = *store_;
    const MonotonicTime began = MonotonicClock::now();
    std::optional<std::uint64_t> hit;
    std::uint64_t walked = 0;
    bool exhausted = false;
    if (direction_ == Direction::Forward) {
        // Forward: [origin, the end as it is now), then [0, origin).
        const std::uint64_t end = phase_ == Phase::Forward ? store.LineCount() : limit_;
        const std::uint64_t to = std::min(end, at_ + stepLines_);
        const std::uint64_t line = query_->FindFirst(store, at_, to);
        walked = to - at_;
        if (line < to)
            hit = line;
        at_ = to;
        if (!hit && at_ >= end) {
            if (phase_ == Phase::Forward) {
                phase_ = Phase::Wrapped;
                // Lines that come after this point are not searched; the count takes them in from
                // wrapEnd_.
                wrapEnd_ = at_;
                at_ = 0;
                limit_ = origin_;
            } else {
                exhausted = true;
            }
        }
    } else {
        // Back: [0, origin) from its end, then [origin, the end as it is
        // now) from its end.
        const std::uint64_t floor = phase_ == Phase::Forward ? 0 : limit_;
        // Taking the smaller of the two keeps the unsigned subtraction from passing the floor: at_
        // = 100 with floor 0 gives from = 0.
        const std::uint64_t from = at_ - std::min(at_ - floor, stepLines_);
        hit = query_->FindLast(store, from, at_);
        walked = at_ - from;
        at_ = from;
        if (!hit && at_ <= floor) {
            if (phase_ == Phase::Forward) {
                phase_ = Phase::Wrapped;
                at_ = store.LineCount();
                wrapEnd_ = at_;
                limit_ = origin_;
            } else {
                exhausted = true;
            }
        }
    }
    Adjust(MonotonicClock::now() - began, walked, budget);
    Told told;
    if (hit) {
        found_ = *hit;
        told.found = found_;
        if (!count_) {
            phase_ = Phase::Idle;
            return told;
        }
        const bool wrapped = phase_ == Phase::Wrapped;
        const std::uint64_t f = found_;
        // Leaves out the stretch already walked without a match. Forward from 100 with a hit at
        // 150, [100, 150) is known to be empty, so [0, 100) and [151, end) remain. After a wrap,
        // both [origin_, wrapEnd_) and the lines walked in the wrapped part are left out. Each
        // list must finish with a kToEnd range, since that is what sets countedTo_.
        if (direction_ == Direction::Forward)
            toCount_ = wrapped ? std::vector<Range>{{f + 1, origin_, false}, {wrapEnd_, kToEnd, false}}
                               : std::vector<Range>{{0, origin_, true}, {f + 1, kToEnd, false}};
        else
            toCount_ = wrapped ? std::vector<Range>{{origin_, f, true}, {wrapEnd_, kToEnd, false}}
                               : std::vector<Range>{{0, f, true}, {origin_, kToEnd, false}};
        phase_ = Phase::Counting;
        before_ = 0;
        // The found line itself, which is in none of the ranges.
        total_ = 1;
        return told;
    }
    if (exhausted) {
        phase_ = Phase::Idle;
        told.notFound = true;
    }
    return told;
}

LogFinder::Told LogFinder::CountStep(std::chrono::nanoseconds budget)
{
    const ChunkStore& store = *store_;
    const MonotonicTime began = MonotonicClock::now();
    std::uint64_t walked = 0;
    while (!toCount_.empty() && walked < stepLines_) {
        Range& range = toCount_.front();
        // Read anew at each step, so the last range takes in lines that came during the count.
        const std::uint64_t end = range.to == kToEnd ? store.LineCount() : range.to;
        const std::uint64_t to = std::min(end, range.from + (stepLines_ - walked));
        const std::uint64_t n = range.from < to ? query_->Count(store, range.from, to) : 0;
        total_ += n;
        if (range.beforeFound)
            before_ += n;
        walked += to > range.from ? to - range.from : 0;
        range.from = std::max(range.from, to);
        if (range.from >= end) {
            if (range.to == kToEnd)
                countedTo_ = end;
            // This ends the use of range, which refers to the erased element; the loop takes the
            // new front.
            toCount_.erase(toCount_.begin());
        }
    }
    Adjust(MonotonicClock::now() - began, walked, budget);
    if (!toCount_.empty())
        return {};
    phase_ = Phase::Counted;
    Told told;
    told.counted = Told::Count{before_ + 1, total_};
    return told;
}

LogFinder::Told LogFinder::CatchUp()
{
    if (phase_ != Phase::Counted || !store_)
        return {};
    const std::uint64_t end = store_->LineCount();
    if (end <= countedTo_)
        return {};
    if (end - countedTo_ > stepLines_) {
        // More came than a step walks: the rest is counted in steps.
        toCount_ = {{countedTo_, kToEnd, false}};
        // before_ and total_ are kept, so the steps add to the finished count. The new lines lie
        // after the found one and leave its index as it was.
        phase_ = Phase::Counting;
        return {};
    }
    const std::uint64_t n = query_->Count(*store_, countedTo_, end);
    countedTo_ = end;
    Told told;
    if (n > 0) {
        total_ += n;
        told.counted = Told::Count{before_ + 1, total_};
    }
    return told;
}

}  // namespace morvenal::reception
