#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "reception/AzimuthHealth.h"
#include "reception/ChunkStore.h"
#include "reception/Codegram.h"
#include "reception/LineQuery.h"
#include "StoreTimes.h"

using namespace morvenal;
using reception::ChunkStore;
using reception::LineQuery;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::microseconds;

namespace {

// ---- times -------------------------------------------------------------------

struct TimeCase {
    const char* name;
    std::vector<std::int64_t> us;  // each line's time, from the store's start
};

std::vector<std::int64_t> Evenly(int lines, std::int64_t stepUs, std::int64_t fromUs = 0)
{
    std::vector<std::int64_t> us;
    for (int i = 0; i < lines; ++i)
        us.push_back(fromUs + i * stepUs);
    return us;
}

std::vector<TimeCase> TimeCases()
{
    std::vector<TimeCase> cases = {
        {"a tick is kept, what is below it dropped", {0, 99, 100, 149, 1562, 3125}},
        {"equal times", {500, 500, 500, 500}},
        {"a long wait and back to the pace", {0, 1562, 26000, 27562, 5000000, 5001562}},
        {"a step of 254 ticks, and of 255", {0, 25400, 50900, 51000}},
        {"a time that goes back keeps its own", {10000, 5000, 6000, 1000, 20000}},
        {"before the store began", {-1000, -50, 0, 50}},
    };
    // 640 codegrams a second across several groups' starts.
    cases.push_back({"across group starts", Evenly(3 * static_cast<int>(ChunkStore::kGroup) + 5, 1562)});
    // A jump on a group's first line and on its last.
    std::vector<std::int64_t> edges = Evenly(2 * static_cast<int>(ChunkStore::kGroup), 1000);
    edges[ChunkStore::kGroup] += 9000000;
    for (std::size_t i = ChunkStore::kGroup + 1; i < edges.size(); ++i)
        edges[i] += 9000000;
    edges[ChunkStore::kGroup - 1] = 0;  // back, on the group's last line
    cases.push_back({"jumps at a group's edges", edges});
    return cases;
}

TEST(ChunkStoreTimes, EachLineKeepsItsTime)
{
    for (const TimeCase& c : TimeCases()) {
        SCOPED_TRACE(c.name);
        ChunkStore store(kStart);
        for (std::size_t i = 0; i < c.us.size(); ++i)
            store.Append(Bytes{static_cast<std::uint8_t>(i), 0x05, 0x06}, At(c.us[i]));
        ASSERT_EQ(store.LineCount(), c.us.size());
        std::vector<std::int64_t> walked;
        store.ForEachTime(0, store.LineCount(), [&](std::uint64_t, ChunkStore::Ticks ticks) {
            walked.push_back(ticks);
            return false;
        });
        std::vector<std::int64_t> timed;
        store.ForEachTimedLine(
            0, store.LineCount(), [&](std::uint64_t line, reception::ChunkView bytes, ChunkStore::Ticks ticks) {
                EXPECT_EQ(bytes[0], static_cast<std::uint8_t>(line)) << "line " << line << "'s bytes";
                timed.push_back(ticks);
                return false;
            });
        for (std::size_t i = 0; i < c.us.size(); ++i) {
            const std::int64_t want = TicksOfUs(c.us[i]);
            EXPECT_EQ(store.LineTicks(i), want) << "line " << i;
            EXPECT_EQ(walked.at(i), want) << "walked, line " << i;
            EXPECT_EQ(timed.at(i), want) << "walked with bytes, line " << i;
            // A walk may begin anywhere, a group's middle too.
            std::optional<std::int64_t> from;
            store.ForEachTime(i, i + 1, [&](std::uint64_t, ChunkStore::Ticks ticks) {
                from = ticks;
                return true;
            });
            EXPECT_EQ(from, want) << "a walk from line " << i;
            EXPECT_EQ(store.LineWallTime(i), kStart.wall + microseconds(want * 100)) << "line " << i;
        }
    }
}

TEST(ChunkStoreTimes, FirstLineAtOrAfterATime)
{
    ChunkStore store(kStart);
    // Three groups and a bit, 1.5 ms apart, with two lines at the same time
    // and a wait of a second in the middle.
    std::vector<std::int64_t> us = Evenly(100, 1500);
    us[41] = us[40];
    for (std::size_t i = 60; i < us.size(); ++i)
        us[i] += 1000000;
    for (const std::int64_t t : us)
        store.Append(Bytes{0x04, 0x05, 0x06}, At(t));
    struct Case {
        std::int64_t ticks;
        std::uint64_t line;
    };
    const Case cases[] = {
        {-5, 0},
        {0, 0},
        {1, 1},
        {15, 1},
        {16, 2},
        {TicksOfUs(us[40]), 40},  // the first of two equal times
        {TicksOfUs(us[59]) + 1, 60},
        {TicksOfUs(us[99]), 99},
        {TicksOfUs(us[99]) + 1, 100},  // after the last: none
    };
    for (const Case& c : cases)
        EXPECT_EQ(store.FirstLineAtOrAfter(c.ticks), c.line) << "at " << c.ticks << " ticks";
    EXPECT_EQ(ChunkStore(kStart).FirstLineAtOrAfter(0), 0u) << "an empty store";
}

// A week of codegrams and more: every line's time, walked and looked up,
// with jitter, waits and a clock step back among them.
// ---- what the user types ---------------------------------------------------------

struct ParseCase {
    const char* text;
    bool parses;
};

TEST(LineQuery, ReadsBytesAndCodesAsTyped)
{
    const ParseCase cases[] = {
        {"68 01 02", true},    {"680102", true},    {"  6801 02 ", true}, {"68 ?? 02", true},   {"??", true},
        {"ab CD eF", true},    {"код 4161", true},  {"Код 0x1041", true}, {"КОД 16383", true},  {"code 0", true},
        {"CODE 0X3FFF", true}, {"", false},         {"   ", false},       {"6", false},         {"68 0", false},
        {"zz", false},         {"68 ?1", false},    {"код", false},       {"код 16384", false}, {"код -1", false},
        {"code 0x", false},    {"code 12a", false}, {"кодекс 1", false},
    };
    for (const ParseCase& c : cases) {
        std::string why;
        const auto query = LineQuery::Parse(c.text, &why);
        EXPECT_EQ(query.has_value(), c.parses) << "\"" << c.text << "\"";
        if (!c.parses) {
            EXPECT_FALSE(why.empty()) << "\"" << c.text << "\" says why not";
        }
    }
}

// ---- finding -------------------------------------------------------------------

// Lines with their bytes: whole codegrams, a wrong tag, short and long ones,
// and lines whose ends together would make a pattern no line holds.
const std::vector<Bytes> kLines = {
    {0x04, 0x05, 0x06},                    // 0  code 4161
    {0x68, 0x01, 0x02},                    // 1  a wrong tag on byte 1
    {0x68, 0x01},                          // 2  short
    {0x01, 0x02, 0x68, 0x01, 0x02, 0x03},  // 3  long
    {0x04, 0x05, 0x07},                    // 4  code 4161's bytes, a wrong tag on byte 3
    {0x04, 0x05, 0xF6},                    // 5  code 4161: the bits above the code are not looked at
    {0x02},                                // 6  short; with line 7, "02 68" across lines
    {0x68, 0x05, 0x06},                    // 7  a wrong tag on byte 1
    {},                                    // 8  empty
    {0x04, 0x05, 0x06},                    // 9  code 4161 again
};

struct FindCase {
    const char* text;
    std::vector<std::uint64_t> lines;
};

TEST(LineQuery, FindsWithinALineOnly)
{
    ChunkStore store(kStart);
    for (const Bytes& line : kLines)
        store.Append(line);
    const FindCase cases[] = {
        {"68 01 02", {1, 3}},
        {"680102", {1, 3}},
        {"6801", {1, 2, 3}},
        {"68 ?? 02", {1, 3}},
        {"?? ?? ?? ??", {3}},
        {"02 68", {3}},  // lines 6 and 7 end and begin so: not a match
        {"03", {3}},
        {"04 05", {0, 4, 5, 9}},
        {"код 4161", {0, 5, 9}},  // not line 4 (a wrong tag), nor one with more bytes
        {"code 0x1041", {0, 5, 9}},
        {"код 0", {}},
        {"FF", {}},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto query = LineQuery::Parse(c.text);
        ASSERT_TRUE(query);
        EXPECT_EQ(query->Count(store, 0, store.LineCount()), c.lines.size());
        // Next from every line, and the last before every line.
        for (std::uint64_t from = 0; from <= store.LineCount(); ++from) {
            std::uint64_t next = store.LineCount();
            std::optional<std::uint64_t> last;
            for (const std::uint64_t line : c.lines) {
                if (line >= from && next == store.LineCount())
                    next = line;
                if (line < from)
                    last = line;
            }
            EXPECT_EQ(query->FindFirst(store, from, store.LineCount()), next) << "from " << from;
            EXPECT_EQ(query->FindLast(store, 0, from), last) << "before " << from;
        }
    }
}

// Every line the query finds, one find after another from the top.
std::vector<std::uint64_t> EveryMatch(const LineQuery& query, const ChunkStore& store)
{
    std::vector<std::uint64_t> found;
    for (std::uint64_t at = 0;;) {
        at = query.FindFirst(store, at, store.LineCount());
        if (at >= store.LineCount())
            return found;
        found.push_back(at++);
    }
}

TEST(LineQuery, FaultsByTheHealthsRule)
{
    ChunkStore store(kStart);
    // Codegrams 1.5 ms apart, a late one, a jump of the code, a turn past
    // 16383, and the faults between them.
    struct Line {
        Bytes bytes;
        std::int64_t us;
    };
    const auto code = [](std::int32_t n) {
        const auto b = reception::EncodeCodegram(n);
        return Bytes(b.begin(), b.end());
    };
    const std::vector<Line> lines = {
        {code(16300), 0},                    // 0
        {code(16310), 1500},                 // 1
        {{0x68, 0x01}, 3000},                // 2  short
        {code(16320), 4500},                 // 3
        {code(10), 6000},                    // 4  a step of 74 the short way round: none
        {{0x05, 0x05, 0x06}, 7500},          // 5  wrong tag, byte 1
        {code(1000), 250000},                // 6  a gap of 242.5 ms; a step of 990 from line 4, past line 5
        {{0x04, 0x05, 0x06, 0x07}, 251500},  // 7 long
        {{0x04, 0x04, 0x04}, 253000},        // 8 wrong tags, bytes 2 and 3
        {code(1010), 254500},                // 9
    };
    for (const Line& line : lines)
        store.Append(line.bytes, At(line.us));
    using Fault = LineQuery::Fault;
    struct Case {
        Fault fault;
        std::vector<std::uint64_t> lines;
    };
    const Case cases[] = {
        {Fault::Any, {2, 5, 7, 8}}, {Fault::WrongTag1, {5}}, {Fault::WrongTag2, {8}}, {Fault::WrongTag3, {8}},
        {Fault::Short, {2}},        {Fault::Long, {7}},      {Fault::Gap, {6}},       {Fault::StepOver, {6}},
    };
    for (const Case& c : cases) {
        const LineQuery query = LineQuery::Faulty(c.fault,
                                                  {.stepTolerance = 256, .gapLimit = std::chrono::milliseconds(100)});
        const std::vector<std::uint64_t> found = EveryMatch(query, store);
        EXPECT_EQ(found, c.lines) << "fault " << static_cast<int>(c.fault);
        EXPECT_EQ(query.Count(store, 0, store.LineCount()), c.lines.size()) << "fault " << static_cast<int>(c.fault);
        // From the middle of the run: the line before is still looked at.
        if (!c.lines.empty()) {
            EXPECT_EQ(query.FindFirst(store, c.lines.back(), store.LineCount()), c.lines.back());
        }
    }
}

// A loss of the link, as the run hands it to both: the health counts what the
// search finds, and the time away and the turn made meanwhile are the loss,
// not a gap or a step.  A line error marks the line after it, and is no new
// start.
TEST(LineQuery, ALossOfTheLinkIsFoundAndJudgedAfresh)
{
    ChunkStore store(kStart);
    reception::AzimuthHealth health;
    health.SetLimits({.stepTolerance = 256, .gapLimit = std::chrono::milliseconds(100)});
    const auto code = [](std::int32_t n) {
        const auto b = reception::EncodeCodegram(n);
        return Bytes(b.begin(), b.end());
    };
    const auto receive = [&](const Bytes& bytes, std::int64_t us) {
        store.Append(bytes, At(us));
        health.Feed(bytes, At(us));
    };
    const auto lose = [&] { health.LinkLost(); };
    const auto back = [&] { store.MarkReturn(); };
    receive(code(100), 0);     // 0
    receive(code(110), 1500);  // 1
    lose();                    //    five seconds away, the dial turned on
    back();
    receive(code(8000), 5001500);  // 2  first after the return
    receive(code(8010), 5003000);  // 3
    store.MarkLineError();         //    a framing error: no new start
    health.LineErrorsSeen({0, 0, 1, 0});
    receive(code(9000), 5300000);  // 4  a gap and a step of its own
    lose();                        //    away and back with nothing between:
    back();                        //    one return for the log
    lose();
    back();
    receive({0x68}, 9000000);      // 5  first after the return, and short
    receive(code(9010), 9001500);  // 6  judged afresh from line 5 on
    using Fault = LineQuery::Fault;
    struct Case {
        Fault fault;
        std::vector<std::uint64_t> lines;
        std::optional<std::uint64_t> counted;  // what the health counts of it, when it counts lines
    };
    const Case cases[] = {
        {Fault::LinkLoss, {2, 5}, std::nullopt},
        {Fault::Gap, {4}, health.Gaps()},
        {Fault::StepOver, {4}, health.StepsOverTolerance()},
        {Fault::LineError, {4}, health.Counted(Fault::LineError)},
        {Fault::Any, {2, 4, 5}, std::nullopt},
    };
    EXPECT_EQ(health.LinkLosses(), 3u) << "each loss counts, a line after it or not";
    for (const Case& c : cases) {
        const LineQuery query = LineQuery::Faulty(c.fault, health.GetLimits());
        const std::vector<std::uint64_t> found = EveryMatch(query, store);
        EXPECT_EQ(found, c.lines) << reception::FaultKey(c.fault);
        if (c.counted) {
            EXPECT_EQ(found.size(), *c.counted) << reception::FaultKey(c.fault) << ": the health counts what is found";
        }
        EXPECT_EQ(query.FindLast(store, 0, store.LineCount()), c.lines.back()) << reception::FaultKey(c.fault);
        // A search that starts at a return does not reach back past it.
        if (c.fault == Fault::Gap || c.fault == Fault::StepOver) {
            EXPECT_EQ(query.FindFirst(store, 2, 3), 3u) << reception::FaultKey(c.fault);
        }
    }
    EXPECT_EQ(store.Returns(), (std::vector<std::uint64_t>{2, 5}));
    EXPECT_EQ(store.LastReturnAtOrBefore(4), 2u);
    EXPECT_EQ(store.LastReturnAtOrBefore(1), std::nullopt);
}

// Codegrams run together into one line (a USB adapter's latency, a loaded
// machine) are no fault: the search and the health judge the codegrams they
// hold, and only a line that does not divide into them is long.
TEST(LineQuery, CodegramsRunTogetherAreJudgedAsTheyCame)
{
    ChunkStore store(kStart);
    reception::AzimuthHealth health;
    health.SetLimits({.stepTolerance = 256, .gapLimit = std::chrono::milliseconds(100)});
    const auto joined = [](std::initializer_list<std::int32_t> codes) {
        Bytes bytes;
        for (const std::int32_t code : codes) {
            const auto b = reception::EncodeCodegram(code);
            bytes.insert(bytes.end(), b.begin(), b.end());
        }
        return bytes;
    };
    const std::vector<Bytes> lines = {
        joined({100}),                         // 0
        joined({110, 120, 130}),               // 1  run together: no fault
        {0x04, 0x05, 0x06, 0x05, 0x05, 0x06},  // 2  six bytes out of tag order: long
        joined({900}),                         // 3  a step of 770 from the last codegram of line 1
        joined({910, 1500}),                   // 4  a step of 590 inside the line
        joined({1510, 1520}),                  // 5
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        store.Append(lines[i], At(static_cast<std::int64_t>(i) * 1500));
        health.Feed(lines[i], At(static_cast<std::int64_t>(i) * 1500));
    }
    using Fault = LineQuery::Fault;
    const struct {
        Fault fault;
        std::vector<std::uint64_t> lines;
        std::uint64_t counted;
    } cases[] = {
        {Fault::Long, {2}, health.LongChunks()},
        {Fault::Any, {2}, health.Faulty()},
        {Fault::StepOver, {3, 4}, health.StepsOverTolerance()},
    };
    for (const auto& c : cases) {
        const LineQuery query = LineQuery::Faulty(c.fault, health.GetLimits());
        EXPECT_EQ(EveryMatch(query, store), c.lines) << reception::FaultKey(c.fault);
        EXPECT_EQ(c.lines.size(), c.counted) << reception::FaultKey(c.fault) << ": the health counts what is found";
    }
    // A search from line 3 on steps from the last codegram line 1 holds.
    EXPECT_EQ(LineQuery::Faulty(Fault::StepOver, health.GetLimits()).FindFirst(store, 3, store.LineCount()), 3u);
    EXPECT_EQ(health.MergedChunks(), 3u);
    EXPECT_EQ(health.Codegrams(), 9u);
}

// A range long enough to go on every core gives what one walk gives, with
// matches at and beside the places a range is cut into pieces (a piece is
// worth a millisecond: a million lines), for ranges that start and end
// anywhere.
// The query counts, finds first and finds last in [from, to) the lines
// matches lists, in order.
void FindsAsListed(const LineQuery& query, const ChunkStore& store, const std::vector<std::uint64_t>& matches,
                   std::uint64_t from, std::uint64_t to)
{
    SCOPED_TRACE(std::to_string(from) + ".." + std::to_string(to));
    const auto first = std::lower_bound(matches.begin(), matches.end(), from);
    const auto end = std::lower_bound(matches.begin(), matches.end(), to);
    EXPECT_EQ(query.Count(store, from, to), static_cast<std::uint64_t>(end - first));
    EXPECT_EQ(query.FindFirst(store, from, to), first != end ? *first : to);
    EXPECT_EQ(query.FindLast(store, from, to), first != end ? std::optional(*(end - 1)) : std::nullopt);
}

TEST(LineQuery, EveryCoreFindsWhatOneWalkDoes)
{
    ChunkStore store(kStart);
    const std::uint64_t lines = 20 * (std::uint64_t{1} << 20) + 17;
    std::mt19937_64 random(5);
    std::vector<std::uint64_t> matches;
    for (int i = 0; i < 60; ++i)
        matches.push_back(random() % lines);
    for (std::uint64_t piece = 1; piece < 40; ++piece)
        for (const std::int64_t beside : {-1, 0, 1})
            matches.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(lines * piece / 40) + beside));
    matches.push_back(0);
    matches.push_back(lines - 1);
    std::sort(matches.begin(), matches.end());
    matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
    std::size_t next = 0;
    for (std::uint64_t i = 0; i < lines; ++i) {
        const bool match = next < matches.size() && matches[next] == i;
        next += match ? 1 : 0;
        store.Append(match ? Bytes{0x68, 0x01, 0x02} : Bytes{0x04, 0x05, 0x06});
    }
    const LineQuery query = *LineQuery::Parse("68 01 02");
    const auto check = [&](std::uint64_t from, std::uint64_t to) { FindsAsListed(query, store, matches, from, to); };
    check(0, lines);
    check(1, lines - 1);
    for (int i = 0; i < 40; ++i) {
        std::uint64_t a = random() % lines, b = random() % lines;
        check(std::min(a, b), std::max(a, b));
    }
    // A range with no match, long enough for every core: its end.
    check(matches[5] + 1, matches[6]);
}

// Runs of three-byte lines are compared eight at a time; the lines around
// and between them, a line at a time.  Either way the same lines match as a
// plain look at each finds: over a log of mostly codegrams with short, long,
// empty and block-crossing lines among them, for whole-line codes and
// patterns with and without "??", in ranges that start and end anywhere.
TEST(LineQuery, EightLinesAtOnceFindWhatALineAtATimeDoes)
{
    ChunkStore store(kStart);
    std::mt19937_64 random(11);
    // Few byte values, so that patterns match often.
    const auto byte = [&] { return static_cast<std::uint8_t>(0x04 * (random() % 3) + random() % 3); };
    const std::uint64_t lines = (std::uint64_t{1} << 20) + 300'000;  // past a block of lengths
    for (std::uint64_t i = 0; i < lines; ++i) {
        const std::uint64_t kind = random() % 100;
        Bytes chunk(kind < 90 ? 3 : kind < 93 ? random() % 3 : kind < 99 ? 4 + random() % 9 : 200 + random() % 400);
        for (auto& b : chunk)
            b = byte();
        store.Append(chunk);
    }
    std::vector<std::string> patterns;
    for (int i = 0; i < 6; ++i) {
        char text[32];
        std::snprintf(text, sizeof text, "%02X %02X %02X", byte(), byte(), byte());
        patterns.push_back(text);
        std::snprintf(text, sizeof text, "%02X ?? %02X", byte(), byte());
        patterns.push_back(text);
    }
    for (const std::int32_t code : {0, 1, 4161, 16383})
        patterns.push_back("код " + std::to_string(code));
    for (const std::string& pattern : patterns) {
        SCOPED_TRACE(pattern);
        const LineQuery query = *LineQuery::Parse(pattern);
        std::vector<std::uint64_t> matches;
        store.ForEachLine(0, lines, [&](std::uint64_t line, reception::ChunkView bytes) {
            if (query.Matches(bytes))
                matches.push_back(line);
            return false;
        });
        const auto check = [&](std::uint64_t from, std::uint64_t to) {
            FindsAsListed(query, store, matches, from, to);
        };
        check(0, lines);
        for (int i = 0; i < 8; ++i) {
            const std::uint64_t a = random() % lines, b = random() % lines;
            check(std::min(a, b), std::max(a, b));
            check(a, std::min(lines, a + random() % 20));
        }
    }
}

// A step fault, looked for eight lines at a time where eight whole
// codegrams stand together, is found on the lines where the health counts
// one: over random codes with jumps, wrong tags, short and long lines,
// codegrams run together (a jump among them), lines that cross a block,
// returns and line errors, whatever range is asked.
TEST(LineQuery, StepsEightLinesAtOnceAreTheStepsTheHealthCounts)
{
    ChunkStore store(kStart);
    reception::AzimuthHealth health;
    const reception::FaultLimits limits{.stepTolerance = 40, .gapLimit = std::chrono::milliseconds(100)};
    health.SetLimits(limits);
    std::mt19937_64 random(12);
    // Far from 0, so that a step from no code at all would be a jump.
    std::int32_t code = 9000;
    const auto nextCode = [&] {
        const std::uint64_t roll = random() % 1000;
        // Mostly small steps either way; now and then one just over the
        // tolerance, or a jump.
        const std::int32_t step = roll < 3 ? 41
            : roll < 5                     ? -41
            : roll < 8                     ? static_cast<std::int32_t>(random() % 16384)
                                           : static_cast<std::int32_t>(random() % 81) - 40;
        code = (code + step + 16384) % 16384;
        const auto b = reception::EncodeCodegram(code);
        return Bytes(b.begin(), b.end());
    };
    std::vector<std::uint64_t> steps;
    const std::uint64_t lines = (std::uint64_t{1} << 20) + 300'000;  // past a block of lengths, and of bytes
    for (std::uint64_t i = 0; i < lines; ++i) {
        const std::uint64_t kind = random() % 1000;
        Bytes chunk = nextCode();
        if (kind < 20)
            chunk[random() % 3] ^= static_cast<std::uint8_t>(1 + random() % 3);  // a wrong tag
        else if (kind < 30)
            chunk.resize(random() % 3);  // short, or nothing
        else if (kind < 40)
            chunk.push_back(0x07);  // long
        else if (kind < 60)
            for (std::uint64_t n = 1 + random() % 3; n > 0; --n) {  // run together
                const Bytes more = nextCode();
                chunk.insert(chunk.end(), more.begin(), more.end());
            }
        else if (kind < 61)
            chunk.resize(300 + random() % 300, 0x05);  // long enough to cross a block now and then
        if (kind >= 990 && kind < 992) {
            health.LinkLost();
            store.MarkReturn();
        } else if (kind == 992) {
            health.LineErrorsSeen({1, 0, 0, 0});
            store.MarkLineError();
        }
        const std::uint64_t before = health.StepsOverTolerance();
        health.Feed(chunk, At(static_cast<std::int64_t>(i) * 1500));
        store.Append(chunk, At(static_cast<std::int64_t>(i) * 1500));
        if (health.StepsOverTolerance() > before)
            steps.push_back(i);
    }
    ASSERT_GT(steps.size(), 1000u);
    const LineQuery query = LineQuery::Faulty(LineQuery::Fault::StepOver, limits);
    const auto check = [&](std::uint64_t from, std::uint64_t to) { FindsAsListed(query, store, steps, from, to); };
    check(0, lines);
    for (int i = 0; i < 30; ++i) {
        const std::uint64_t a = random() % lines, b = random() % lines;
        check(std::min(a, b), std::max(a, b));
        check(a, std::min(lines, a + random() % 20));
    }
    // From just before and at each of a few steps: the code before is
    // looked back for.
    for (int i = 0; i < 20; ++i) {
        const std::uint64_t at = steps[random() % steps.size()];
        check(at, std::min(lines, at + 9));
        check(at - 1, std::min(lines, at + 17));
    }
}

}  // namespace

namespace {

// The next fault and the searches for a wrong length or tag give the same
// lines whether the store's list of faulty lines answers them or the log is
// walked: a log with few faults (the list kept) and one with many (past the
// list's share: walked), each against a brute-force look at every line.
TEST(LineQuery, TheListOfFaultyLinesAnswersAsAWalkDoes)
{
    using Fault = LineQuery::Fault;
    for (const double faultShare : {0.002, 0.05}) {
        SCOPED_TRACE(faultShare);
        ChunkStore store(kStart);
        std::mt19937_64 random(faultShare < 0.01 ? 3 : 4);
        std::uniform_real_distribution<double> chance(0, 1);
        std::vector<Bytes> lines;
        const std::uint64_t count = 400000;
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto code = reception::EncodeCodegram(static_cast<std::int32_t>(i % 16384));
            Bytes line(code.begin(), code.end());
            if (chance(random) < faultShare) {
                switch (random() % 4) {
                case 0:
                    line[random() % 3] ^= 0x01;  // a wrong tag
                    break;
                case 1:
                    line.pop_back();  // short
                    break;
                case 2:
                    line.push_back(0x04);  // long
                    break;
                default:
                    line.insert(line.end(), code.begin(), code.end());  // run together: no fault
                }
            }
            if (i % 50000 == 7)
                store.MarkReturn();
            if (i % 70001 == 9)
                store.MarkLineError();
            store.Append(line);
            lines.push_back(line);
        }
        EXPECT_EQ(store.FaultyLines() != nullptr, faultShare < 0.01) << "the list is kept while faults are few";
        for (const Fault fault :
             {Fault::Any, Fault::WrongTag1, Fault::WrongTag2, Fault::WrongTag3, Fault::Short, Fault::Long}) {
            SCOPED_TRACE(reception::FaultKey(fault));
            const LineQuery query = LineQuery::Faulty(fault);
            std::vector<std::uint64_t> expected;
            for (std::uint64_t i = 0; i < count; ++i) {
                const bool marked = std::binary_search(store.Returns().begin(), store.Returns().end(), i)
                    || std::binary_search(store.LineErrorLines().begin(), store.LineErrorLines().end(), i);
                if (fault == Fault::Any ? reception::HoldsNoWholeCodegram(lines[i]) || marked : query.Matches(lines[i]))
                    expected.push_back(i);
            }
            ASSERT_FALSE(expected.empty());
            for (int r = 0; r < 20; ++r) {
                std::uint64_t a = random() % count, b = random() % count;
                if (a > b)
                    std::swap(a, b);
                const auto first = std::lower_bound(expected.begin(), expected.end(), a);
                const auto end = std::lower_bound(expected.begin(), expected.end(), b);
                EXPECT_EQ(query.Count(store, a, b), static_cast<std::uint64_t>(end - first));
                EXPECT_EQ(query.FindFirst(store, a, b), first != end ? *first : b);
                EXPECT_EQ(query.FindLast(store, a, b), first != end ? std::optional(*(end - 1)) : std::nullopt);
            }
        }
    }
}

}  // namespace
