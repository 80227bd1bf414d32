#pragma once

// A verdict on a device's stream: the chunks as they came, each with its
// time and (from a file) its line, judged by the tool window's own rules
// (reception::AzimuthHealth), and the first faults of each rule with when
// and where they were.  Plain C++: the same for a live port and a file.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reception/AzimuthHealth.h"
#include "reception/Fault.h"

namespace morvenal::check {

// A bound on a figure; either end may be left open.
struct Bounds {
    std::optional<double> least;
    std::optional<double> most;
    bool Given() const { return least || most; }
    bool Holds(double value) const { return (!least || value >= *least) && (!most || value <= *most); }
};

struct Rules {
    reception::FaultLimits limits;
    Bounds rate;      // codegrams a second, judged over each whole second
    Bounds rotation;  // turns a minute, at the end of each whole second
    // How many of each rule's faults are told with their time and line.
    std::size_t firstFaults = 5;
};

// One fault: ms since the stream began, the file's line (0 live), and what.
struct FaultSeen {
    double ms = 0;
    std::uint64_t line = 0;
    std::string what;
};

struct RuleVerdict {
    std::string key;   // "wrong-tag-1", "gap", ...: for JSON and JUnit
    std::string name;  // as the tool window calls it, in Russian
    bool judged = true;
    bool holds = true;
    std::uint64_t count = 0;
    std::vector<FaultSeen> first;
    std::string note;  // why it was not judged, or what the bound was
};

class Judge {
public:
    explicit Judge(Rules rules);

    // A chunk as the reader took it, ms since the stream began.
    void Chunk(reception::ChunkView chunk, double ms, std::uint64_t line);
    // A live run listens from ms on.  Its whole seconds count from its
    // first chunk (a rig may start the board once the listening began); a
    // run where nothing came at all has each second of its listening
    // judged, silent, against the bounds.
    void ListeningFrom(double ms);
    // The device went away (a live port's hang-up, a capture's note).
    void LinkLost(double ms, std::uint64_t line, const std::string& why);
    // The UART saw errors of the line (a live port's driver or server, a
    // capture's note).  A port that cannot tell them leaves the rule
    // unjudged, with why.
    void LineErrorsSeen(double ms, std::uint64_t line, const base::LineErrors& errors);
    void LineErrorsNotTold(const std::string& why);
    // The end of the stream: the last whole second judged, the verdicts.
    // A live run ends when its time is up, which may be long after the last
    // chunk: a silence over the gap limit up to then is a gap, and its whole
    // seconds are judged for the rate.  A stream with no whole codegram at
    // all does not pass.
    std::vector<RuleVerdict> Finish(double ms);

    const reception::AzimuthHealth& Health() const { return health_; }
    double LastMs() const { return lastMs_; }
    // From the first chunk to the last, in seconds.
    double Seconds() const { return firstMs_ ? (lastMs_ - *firstMs_) / 1000.0 : 0.0; }

private:
    enum Index : std::size_t {
        kTag1,
        kTag2,
        kTag3,
        kShort,
        kLong,
        kStep,
        kGap,
        kRate,
        kRotation,
        kLoss,
        kLine,
        kCount
    };
    // The rules that are the health's own counts of a fault, told chunk by
    // chunk.
    static constexpr std::array<std::pair<Index, reception::Fault>, 7> kCounted = {{
        {kTag1, reception::Fault::WrongTag1},
        {kTag2, reception::Fault::WrongTag2},
        {kTag3, reception::Fault::WrongTag3},
        {kShort, reception::Fault::Short},
        {kLong, reception::Fault::Long},
        {kStep, reception::Fault::StepOver},
        {kGap, reception::Fault::Gap},
    }};
    // The health's counts of kCounted as last looked at: only a chunk fed
    // changes them, and only when its sum of faults grew are they looked
    // at again.
    std::array<std::uint64_t, kCounted.size()> counted_{};
    void Count(Index rule, double ms, std::uint64_t line, std::string what, std::uint64_t n = 1);
    void JudgeSecondsTo(double ms);
    // The seconds from the next to judge to the last before ms, when no
    // chunk came in any of them.
    void JudgeSilentSecondsTo(double ms);
    reception::MonotonicTime At(double ms) const;

    Rules rules_;
    reception::AzimuthHealth health_;
    std::array<RuleVerdict, kCount> verdicts_;
    double lastMs_ = 0;
    // The whole seconds since the first chunk: the next one to judge, and
    // the codegrams counted when it began.
    std::optional<double> firstMs_;
    // Where the whole seconds count from: the first chunk, or, when none
    // came, the start of a live run's listening.
    std::optional<double> secondsFrom_;
    std::optional<double> listeningFrom_;
    std::int64_t nextSecond_ = 1;
    std::uint64_t codegramsAtSecond_ = 0;
    // When the next second ends, looked at for every chunk; never, when no
    // second is judged.
    double nextSecondMs_ = std::numeric_limits<double>::infinity();
    void ReckonNextSecond();
};

}  // namespace morvenal::check
