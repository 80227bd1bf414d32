#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ChunkStore.h"
#include "LineQuery.h"

namespace morvenal::reception {

// One search through the log at a time, done a step at a time: each step
// walks as many lines as fit in the time it is given, so a window that
// steps it at its frame answers between steps however long the log.  A search
// starts from a line and goes forward or back; at an end of the log it
// wraps round to where it began, taking in the lines that came meanwhile.
// Once a line is found, the matches before it and in all are counted the
// same way, and the count keeps up with lines that come later.
class LogFinder {
public:
    enum class Direction { Forward, Back };
    // What a step, or a catch-up, has to tell: a line found, none, or the
    // found line's place among all the matches (index from 1).  Found and
    // counted come in separate steps.
    struct Told {
        std::optional<std::uint64_t> found;
        bool notFound = false;
        struct Count {
            std::uint64_t index;
            std::uint64_t total;
        };
        std::optional<Count> counted;
        bool Anything() const { return found || notFound || counted; }
    };

    // Looks for the first match from line `from` (included) in the
    // direction given.  A search that runs is cancelled first.
    void Start(std::shared_ptr<const ChunkStore> store, LineQuery query, std::uint64_t from, Direction direction,
               bool count);
    // Stops whatever runs: a search or a count.  Nothing more is told.
    void Cancel();
    bool Searching() const { return phase_ == Phase::Forward || phase_ == Phase::Wrapped; }
    bool Busy() const { return phase_ != Phase::Idle && phase_ != Phase::Counted; }
    // Walks for about the time given, while Busy().
    Told Step(std::chrono::nanoseconds budget);
    // Counts the lines that came since, when a count was finished: at once
    // when they are few, else it is Busy() again and Step() counts them.
    Told CatchUp();

    static constexpr std::uint64_t kFirstStep = std::uint64_t{1} << 16;

private:
    enum class Phase { Idle, Forward, Wrapped, Counting, Counted };
    Told SearchStep(std::chrono::nanoseconds budget);
    Told CountStep(std::chrono::nanoseconds budget);
    // Lines a step walks, from how long the last one took.
    void Adjust(std::chrono::nanoseconds took, std::uint64_t walked, std::chrono::nanoseconds budget);

    std::shared_ptr<const ChunkStore> store_;
    std::optional<LineQuery> query_;
    Direction direction_ = Direction::Forward;
    bool count_ = false;
    Phase phase_ = Phase::Idle;
    std::uint64_t origin_ = 0;
    // Forward: the next line to look at.  Back: the line after the next.
    std::uint64_t at_ = 0;
    // Where the wrapped part ends (forward) or begins (back).
    std::uint64_t limit_ = 0;
    // The log's end when the search wrapped.
    std::uint64_t wrapEnd_ = 0;
    std::uint64_t found_ = 0;
    // What the search did not walk, still to count: a walk that found its
    // line walked no match before it, so the count walks only the rest.
    struct Range {
        std::uint64_t from;
        std::uint64_t to;  // kToEnd: up to the log's end as it grows
        bool beforeFound;
    };
    static constexpr std::uint64_t kToEnd = UINT64_MAX;
    std::vector<Range> toCount_;
    // Counted up to here at the end: later lines are counted as they come.
    std::uint64_t countedTo_ = 0;
    std::uint64_t before_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t stepLines_ = kFirstStep;
};

}  // namespace morvenal::reception
