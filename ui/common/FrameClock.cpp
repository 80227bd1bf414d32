#include "FrameClock.h"

#include <algorithm>

namespace morvenal::ui {

FrameClock::FrameClock()
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Wake(); });
}

FrameClock::~FrameClock() = default;

void FrameClock::Add(FrameTick* tick)
{
    ticks_.push_back(tick);
}

void FrameClock::Remove(FrameTick* tick)
{
    ticks_.erase(std::remove(ticks_.begin(), ticks_.end(), tick), ticks_.end());
    // Nothing else asks: the next wake-up would be for nobody.
    if (!waking_ && std::none_of(ticks_.begin(), ticks_.end(), [](const FrameTick* t) { return t->Active(); }))
        timer_.stop();
}

base::MonotonicTime FrameClock::Now() const
{
    return waking_ ? wokeAt_ : base::MonotonicClock::now();
}

FrameClock::Time FrameClock::Due(Rate rate) const
{
    const Time last = lastRun_[static_cast<std::size_t>(rate)];
    return last == Time() ? Time() : last + Period(rate);
}

void FrameClock::Schedule()
{
    if (waking_)
        return;  // the wake schedules the next one when it ends
    const Time now = base::MonotonicClock::now();
    Time next = Time::max();
    for (const FrameTick* tick : ticks_) {
        if (!tick->Active())
            continue;
        // A divided tick wakes the clock at its time; a frame that comes a
        // little before it takes it along.
        next = std::min(next, Due(tick->Rate()));
    }
    if (next == Time::max()) {
        timer_.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Time::duration(0)));
    const int ms = static_cast<int>(wait.count());
    // A wake-up already set for as soon or sooner stands.
    if (timer_.isActive() && timer_.remainingTime() <= ms)
        return;
    timer_.start(ms);
}

void FrameClock::Wake()
{
    ++wakes_;
    waking_ = true;
    const Time now = base::MonotonicClock::now();
    wokeAt_ = now;
    // Rate by rate, slowest last: what a frame's tick asks of a slower
    // rate that is due runs in this same wake.
    for (std::size_t r = 0; r < lastRun_.size(); ++r) {
        const auto rate = static_cast<Rate>(r);
        const auto early = rate == Rate::Frame ? std::chrono::milliseconds(0) : kEarly;
        const bool asked = std::any_of(ticks_.begin(), ticks_.end(),
                                       [rate](const FrameTick* t) { return t->Active() && t->Rate() == rate; });
        if (!asked || Due(rate) > now + early)
            continue;
        lastRun_[r] = now;
        // A tick may stop, start or delete ticks: each is looked up again
        // before it runs.
        const std::vector<FrameTick*> due = ticks_;
        for (FrameTick* tick : due) {
            if (std::find(ticks_.begin(), ticks_.end(), tick) == ticks_.end())
                continue;
            // A tick runs once a wake-up, even when it changed its rate to
            // a slower one that is due too.
            if (tick->Rate() != rate || !tick->Active() || tick->wake_ == wakes_)
                continue;
            tick->wake_ = wakes_;
            if (tick->mode_ == FrameTick::Mode::Once)
                tick->mode_ = FrameTick::Mode::Off;
            tick->action_();
        }
    }
    waking_ = false;
    Schedule();
}

FrameTick::FrameTick(FrameClock& clock, FrameClock::Rate rate, std::function<void()> action)
    : clock_(clock),
      rate_(rate),
      action_(std::move(action))
{
    clock_.Add(this);
}

FrameTick::~FrameTick()
{
    mode_ = Mode::Off;
    clock_.Remove(this);
}

void FrameTick::Start()
{
    if (mode_ == Mode::Standing)
        return;
    mode_ = Mode::Standing;
    clock_.Schedule();
}

void FrameTick::Stop()
{
    mode_ = Mode::Off;
}

void FrameTick::SetRate(FrameClock::Rate rate)
{
    if (rate == rate_)
        return;
    rate_ = rate;
    if (Active())
        clock_.Schedule();
}

void FrameTick::Once()
{
    if (mode_ != Mode::Off)
        return;
    mode_ = Mode::Once;
    clock_.Schedule();
}

}  // namespace morvenal::ui
