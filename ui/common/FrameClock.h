#pragma once

#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <vector>

#include "base/Clock.h"

namespace morvenal::ui {

class FrameTick;

// The one clock of reception and drawing, on the window thread.  It wakes
// at most once a frame, and only when somebody has asked for a tick: a
// frame after a quiet spell runs as soon as the event loop is free, so that
// a batch of deliveries is taken in and drawn in one wake-up; asked again
// within the frame, it runs when the frame ends.  Slower ticks (ten, four
// and one a second) are divided from it: they run in the frame's own wake
// when one is near, so a window that catches up ten times a second while
// codegrams flow costs no wake-up of its own.  Nothing on the window
// thread arms a timer of its own for drawing.
class FrameClock : public QObject {
public:
    static constexpr int kFrameMs = 33;
    // Frame: every frame (one repaint every other frame of a 60 Hz screen
    // is smooth enough for a log, and half the cost of every frame); the
    // others a tenth, a quarter and a whole second apart.
    enum class Rate { Frame, Ten, Four, One };
    static constexpr std::chrono::milliseconds Period(Rate rate)
    {
        constexpr std::array<int, 4> kPeriodMs = {kFrameMs, 100, 250, 1000};
        return std::chrono::milliseconds(kPeriodMs[static_cast<std::size_t>(rate)]);
    }
    // A divided tick runs up to a frame early rather than cost a wake-up
    // of its own a few milliseconds after a frame: while frames run, every
    // tick is in one.
    static constexpr std::chrono::milliseconds kEarly{kFrameMs};

    FrameClock();
    ~FrameClock() override;
    FrameClock(const FrameClock&) = delete;
    FrameClock& operator=(const FrameClock&) = delete;

    // Wake-ups so far: what the clock has cost the event loop.
    std::uint64_t Wakes() const { return wakes_; }
    // The time of the tick that runs, so that everything drawn in one wake
    // is drawn at one time; outside a tick, the time now.
    base::MonotonicTime Now() const;

private:
    friend class FrameTick;
    using Time = base::MonotonicTime;
    void Add(FrameTick* tick);
    void Remove(FrameTick* tick);
    // A tick was asked for: the wake-up may have to come sooner.
    void Schedule();
    Time Due(Rate rate) const;
    void Wake();

    QTimer timer_;
    std::vector<FrameTick*> ticks_;
    // When each rate last ran; never, at first.
    std::array<Time, 4> lastRun_{};
    std::uint64_t wakes_ = 0;
    bool waking_ = false;
    Time wokeAt_{};
};

// An action that runs on the clock's ticks of one rate: at each of them
// (Start) or at the next one only (Once).  In a wake, ticks run in order of
// their rate, then of their making.  It stops when it goes.
class FrameTick {
public:
    FrameTick(FrameClock& clock, FrameClock::Rate rate, std::function<void()> action);
    ~FrameTick();
    FrameTick(const FrameTick&) = delete;
    FrameTick& operator=(const FrameTick&) = delete;

    void Start();
    void Stop();
    // Runs at the next tick of the rate, once; a standing tick stays one.
    void Once();
    // From now on at another rate: a view that is outpaced by a flood
    // catches up less often while it lasts.
    void SetRate(FrameClock::Rate rate);
    bool Active() const { return mode_ != Mode::Off; }
    FrameClock::Rate Rate() const { return rate_; }

private:
    friend class FrameClock;
    enum class Mode { Off, Once, Standing };
    FrameClock& clock_;
    FrameClock::Rate rate_;
    std::function<void()> action_;
    Mode mode_ = Mode::Off;
    // The clock's wake-up it last ran in.
    std::uint64_t wake_ = 0;
};

}  // namespace morvenal::ui
