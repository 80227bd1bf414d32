// The search as the log window steps it, without a window; and the one rule
// by which the health and the search judge a gap and a step.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reception/ChunkStore.h"
#include "reception/Codegram.h"
#include "reception/LineQuery.h"
#include "reception/LogFinder.h"
#include "reception/Run.h"

using namespace morvenal;
using reception::ChunkStore;
using reception::Fault;
using reception::LineQuery;
using reception::LogFinder;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::microseconds;

namespace {

Bytes Code(std::int32_t code)
{
    const auto bytes = reception::EncodeCodegram(code);
    return {bytes.begin(), bytes.end()};
}

// A time on a whole tick of the reader's clock, a while after now, so that
// a run's store (begun now) holds it after its start.
reception::MonotonicTime WholeTickSoon()
{
    return reception::MonotonicTime(std::chrono::duration_cast<reception::MonotonicTime::duration>(
        reception::Tick(reception::TickOf(reception::MonotonicClock::now()) + 10000)));
}

// Two codegrams some time apart, fed to a run: the gaps its health counts
// and those its log's search finds, by the default limit of 100 ms.  The
// first comes `phase` after a whole tick: the same gap may be a whole tick
// more or less apart, and both must judge it alike.
TEST(FaultRule, AGapIsJudgedAlikeByTheHealthAndTheSearch)
{
    const struct {
        std::int64_t phaseUs;
        std::int64_t apartUs;
        std::uint64_t gaps;
    } cases[] = {
        {0, 99950, 0},   {0, 100000, 0},   // at the limit: not longer than it
        {0, 100050, 0},                    // 1000 ticks apart as kept; the nanoseconds once said a gap here
        {60, 99950, 0},                    // 100.01 ms: 1000 ticks
        {60, 100000, 0}, {60, 100050, 1},  // 100.11 ms: 1001 ticks
        {0, 100100, 1},  {99, 100001, 1},
    };
    for (const auto& c : cases) {
        reception::Run run;
        const reception::MonotonicTime first = WholeTickSoon() + microseconds(c.phaseUs);
        run.Receive(Code(1), first);
        run.Receive(Code(2), first + microseconds(c.apartUs));
        const std::string row = std::to_string(c.phaseUs) + " us past a tick, " + std::to_string(c.apartUs)
            + " us apart";
        EXPECT_EQ(run.Health().Gaps(), c.gaps) << row;
        const LineQuery gaps = LineQuery::Faulty(Fault::Gap, run.Health().GetLimits());
        EXPECT_EQ(gaps.Count(*run.Log(), 0, run.Log()->LineCount()), c.gaps) << row;
    }
}

TEST(FaultRule, AStepIsJudgedAlikeByTheHealthAndTheSearch)
{
    const struct {
        std::int32_t from;
        std::int32_t to;
        std::uint64_t over;
    } cases[] = {
        {1000, 1255, 0}, {1000, 1256, 0}, {1000, 1257, 1}, {1000, 743, 1}, {16383, 255, 0},  // 256 the short way round
        {16383, 256, 1}, {100, 16228, 0}, {100, 16227, 1},
    };
    for (const auto& c : cases) {
        reception::Run run;
        const reception::MonotonicTime at = WholeTickSoon();
        run.Receive(Code(c.from), at);
        run.Receive(Code(c.to), at + std::chrono::milliseconds(2));
        const std::string row = std::to_string(c.from) + " -> " + std::to_string(c.to);
        EXPECT_EQ(run.Health().StepsOverTolerance(), c.over) << row;
        const LineQuery steps = LineQuery::Faulty(Fault::StepOver, run.Health().GetLimits());
        EXPECT_EQ(steps.Count(*run.Log(), 0, run.Log()->LineCount()), c.over) << row;
    }
}

// What a search tells, step by step, until it has nothing more to tell.
struct Outcome {
    std::optional<std::uint64_t> found;
    bool notFound = false;
    std::optional<LogFinder::Told::Count> counted;
    int steps = 0;
};

Outcome RunToEnd(LogFinder& finder, std::chrono::nanoseconds budget = std::chrono::milliseconds(5))
{
    Outcome outcome;
    while (finder.Busy()) {
        const LogFinder::Told told = finder.Step(budget);
        ++outcome.steps;
        if (told.found)
            outcome.found = told.found;
        outcome.notFound = outcome.notFound || told.notFound;
        if (told.counted)
            outcome.counted = told.counted;
    }
    return outcome;
}

std::shared_ptr<ChunkStore> Lines(std::uint64_t count, const std::vector<std::uint64_t>& matches)
{
    auto store = std::make_shared<ChunkStore>();
    for (std::uint64_t i = 0; i < count; ++i)
        store->Append(std::find(matches.begin(), matches.end(), i) != matches.end() ? Bytes{0x68, 0x01, 0x02}
                                                                                    : Bytes{0x04, 0x05, 0x06});
    return store;
}

TEST(LogFinder, FindsFromWhereItStartsGoingRoundAndCounts)
{
    const std::vector<std::uint64_t> matches = {3, 500, 200000};
    const auto store = Lines(300000, matches);
    const LineQuery query = *LineQuery::Parse("68 01 02");
    using Direction = LogFinder::Direction;
    const struct {
        std::uint64_t from;
        Direction direction;
        std::optional<std::uint64_t> found;
        std::uint64_t index;
    } cases[] = {
        {0, Direction::Forward, 3, 1},        {3, Direction::Forward, 3, 1},  // the line it starts from is looked at
        {4, Direction::Forward, 500, 2},      {200001, Direction::Forward, 3, 1},  // round the end
        {300000, Direction::Back, 200000, 3}, {500, Direction::Back, 3, 1},  // back: the line it starts from is not
        {3, Direction::Back, 200000, 3},                                     // round the top
    };
    for (const auto& c : cases) {
        LogFinder finder;
        finder.Start(store, query, c.from, c.direction, true);
        const Outcome outcome = RunToEnd(finder);
        const std::string row = "from " + std::to_string(c.from) + (c.direction == Direction::Back ? " back" : "");
        EXPECT_EQ(outcome.found, c.found) << row;
        ASSERT_TRUE(outcome.counted) << row;
        EXPECT_EQ(outcome.counted->index, c.index) << row;
        EXPECT_EQ(outcome.counted->total, matches.size()) << row;
        EXPECT_FALSE(outcome.notFound) << row;
    }
}

TEST(LogFinder, StepsWithinTheirTimeAndSaysWhenThereIsNone)
{
    const auto store = Lines(3000000, {});
    LogFinder finder;
    finder.Start(store, *LineQuery::Parse("68 01 02"), 0, LogFinder::Direction::Forward, true);
    const Outcome outcome = RunToEnd(finder, std::chrono::microseconds(200));
    EXPECT_TRUE(outcome.notFound);
    EXPECT_FALSE(outcome.found);
    EXPECT_FALSE(outcome.counted);
    EXPECT_GT(outcome.steps, 3) << "a short step walks a part of the log, not all of it";
}

TEST(LogFinder, TheCountKeepsUpWithLinesThatCome)
{
    auto store = Lines(1000, {10});
    LogFinder finder;
    finder.Start(store, *LineQuery::Parse("68 01 02"), 0, LogFinder::Direction::Forward, true);
    ASSERT_EQ(RunToEnd(finder).counted->total, 1u);
    EXPECT_FALSE(finder.CatchUp().Anything()) << "nothing came";
    store->Append(Bytes{0x04, 0x05, 0x06});
    EXPECT_FALSE(finder.CatchUp().Anything()) << "no match came";
    store->Append(Bytes{0x68, 0x01, 0x02});
    const LogFinder::Told told = finder.CatchUp();
    ASSERT_TRUE(told.counted);
    EXPECT_EQ(told.counted->index, 1u);
    EXPECT_EQ(told.counted->total, 2u);
    // More than a step walks: counted in steps again.
    for (int i = 0; i < 2000000; ++i)
        store->Append(Bytes{0x68, 0x01, 0x02});
    EXPECT_FALSE(finder.CatchUp().Anything());
    EXPECT_TRUE(finder.Busy());
    EXPECT_EQ(RunToEnd(finder).counted->total, 2000002u);
}

TEST(LogFinder, ACancelledSearchTellsNothingMore)
{
    const auto store = Lines(100, {50});
    LogFinder finder;
    finder.Start(store, *LineQuery::Parse("68 01 02"), 0, LogFinder::Direction::Forward, true);
    finder.Cancel();
    EXPECT_FALSE(finder.Busy());
    EXPECT_FALSE(finder.Step(std::chrono::milliseconds(5)).Anything());
}

}  // namespace
