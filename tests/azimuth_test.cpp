/*
 * Feeds chunks of bytes with made-up arrival times to AzimuthHealth and checks the counts, gaps,
 * steps, bits and rates it reports, then checks the step arithmetic and AzimuthTrace. The helpers
 * turn codes into codegrams of three tagged bytes, and codegrams into timed steps that can be
 * chained. The table test replays each case's steps in order on a fresh AzimuthHealth and compares
 * the state at the end. The tests pass every time in themselves and read no clock, so the
 * machine's speed does not change the results.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "reception/AzimuthHealth.h"
#include "reception/AzimuthTrace.h"

using namespace morvenal::reception;
using namespace std::chrono_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

MonotonicTime At(double ms)
{
    // Far from the clock's epoch, as a real monotonic time is.
    return MonotonicTime(std::chrono::hours(1000))
        + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(ms));
}

Bytes Codegram(std::int32_t code)
{
    const auto bytes = EncodeCodegram(code);
    return {bytes.begin(), bytes.end()};
}

// Codegrams run together into one chunk.
Bytes Joined(const std::vector<std::int32_t>& codes)
{
    Bytes bytes;
    for (const std::int32_t code : codes) {
        const Bytes one = Codegram(code);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

// Replaces the two tag bits of one byte, counted from 0, and keeps its upper six: 0x05 with tag 3
// becomes 0x07. A good codegram has the tags 0, 1, 2 in that order.
Bytes WithTag(Bytes bytes, std::size_t byte, std::uint8_t tag)
{
    bytes[byte] = static_cast<std::uint8_t>((bytes[byte] & ~3U) | tag);
    return bytes;
}

// One chunk at a time, or a reset.
struct Step {
    // Chunk and ms are ignored when reset is set; ms counts from At(0).
    Bytes chunk;
    double ms = 0;
    bool reset = false;
};

std::vector<Step> Codes(const std::vector<std::int32_t>& codes, double fromMs, double everyMs)
{
    std::vector<Step> steps;
    // Each code is a chunk of its own: two codes from 700 every 10 arrive at 700 and 710 ms.
    for (std::size_t i = 0; i < codes.size(); ++i)
        steps.push_back({Codegram(codes[i]), fromMs + everyMs * static_cast<double>(i)});
    return steps;
}

// n codes from first, step apart, each masked.
std::vector<std::int32_t> Sweep(std::int32_t first, std::int32_t step, int n, std::int32_t mask = kMaxAzimuthCode)
{
    // The code is first wrapped onto the turn, then the mask clears bits as a dead line would. In
    // a sweep from 0 by 65, the code at i = 259 is 16835, which wraps to 451. A negative step
    // wraps the same way, below 0 to the top of the range.
    std::vector<std::int32_t> codes;
    for (int i = 0; i < n; ++i)
        codes.push_back(((first + step * i) & kMaxAzimuthCode) & mask);
    return codes;
}

std::vector<Step> operator+(std::vector<Step> a, const std::vector<Step>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What AzimuthHealth must report after the last step. The defaults are what an untouched one
// reports, and every field is compared, so a case names only what differs and still proves that
// the rest stayed at zero.
struct Expected {
    std::uint64_t chunks = 0;
    std::uint64_t codegrams = 0;
    // Counted by the byte's place in the codegram. A chunk with two wrong tags counts at both
    // places, so the sum may exceed the number of faulty chunks.
    std::array<std::uint64_t, 3> wrongTags{};
    std::uint64_t shortChunks = 0;
    std::uint64_t longChunks = 0;
    // Chunks that held more than one codegram, not the codegrams in them: a three and a two run
    // together make 2.
    std::uint64_t mergedChunks = 0;
    // Chunks that made no codegram; chunks - codegrams when none run together.
    std::optional<std::uint64_t> faulty;
    // The size without the direction: a sweep by -65 gives 65.
    std::int32_t largestStep = 0;
    std::uint64_t stepsOver = 0;
    std::uint64_t gaps = 0;
    double longestGapMs = 0;
    std::optional<std::int32_t> lastCode;
    // Bits that differed between one code and the next, as the XORs in the table spell out.
    std::uint16_t changed = 0;
    // Bits that did not change over a whole turn. Before a turn is complete this stays 0, since a
    // high bit may simply not have had its time yet.
    std::uint16_t stuck = 0;
    bool fullTurn = false;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    Expected expected;
    // Turns a minute read 1 ms after the last chunk; nothing when absent.
    std::optional<double> turns = std::nullopt;
};

// Runs every case with a step tolerance of 100 codes and a gap limit of 100 ms. Both limits are
// themselves allowed: only what is longer or larger counts, so a new case at the edge should say
// which side it is on.
TEST(AzimuthHealth, Table)
{
    const std::int32_t all = kMaxAzimuthCode;
    // A code line stuck low. It also makes steps uneven: 4095 is read as 4063 and the next code is
    // 4160, so a sweep by 65 shows a largest step of 97.
    const std::int32_t noBit5 = all & ~(1 << 5);
    // Where the less plain figures come from: 65 codes every 10 ms is 65 / 16384 of a turn 6000
    // times a minute, about 23.8 turns. Of the gaps, 10 to 250 ms is 240 and counts, while 250 to
    // 350 is exactly 100 and does not. The reversed sweep ends at 9565 and never goes below 8192,
    // so bit 13 does not change. The case of run-together codegrams must state faulty itself,
    // because 3 chunks less 6 codegrams is no count.
    const std::vector<Case> cases = {
        {"a clean sweep, a turn and a bit, every bit changing",
         Codes(Sweep(0, 65, 260), 0, 10),
         {.chunks = 260,
          .codegrams = 260,
          .largestStep = 65,
          .longestGapMs = 10,
          .lastCode = 259 * 65 % 16384,
          .changed = 0x3FFF,
          .fullTurn = true},
         65.0 / 16384 * 100 * 60},
        {"a wrong tag in each byte, and one in two bytes at once",
         std::vector<Step>{{WithTag(Codegram(100), 0, 1), 0},
                           {WithTag(Codegram(100), 1, 3), 10},
                           {WithTag(Codegram(100), 2, 0), 20},
                           {WithTag(WithTag(Codegram(100), 0, 2), 2, 3), 30},
                           {Codegram(100), 40}},
         {.chunks = 5, .codegrams = 1, .wrongTags = {2, 1, 2}, .longestGapMs = 10, .lastCode = 100}},
        {"short and long chunks give no code",
         std::vector<Step>{{{0x00}, 0},
                           {{0x04, 0x05}, 10},
                           {{0x04, 0x05, 0x06, 0x00}, 20},
                           {{0x04, 0x05, 0x06, 0x05, 0x05, 0x06}, 30}},  // the second three out of tag order
         {.chunks = 4, .shortChunks = 2, .longChunks = 2, .longestGapMs = 10}},
        {"codegrams run together are judged one by one",
         std::vector<Step>{{Joined({100, 110, 120}), 0}, {Codegram(130), 10}, {Joined({140, 600}), 20}},
         {.chunks = 3,
          .codegrams = 6,
          .mergedChunks = 2,
          .faulty = 0,
          .largestStep = 460,
          .stepsOver = 1,
          .longestGapMs = 10,
          .lastCode = 600,
          .changed = (100 ^ 110) | (110 ^ 120) | (120 ^ 130) | (130 ^ 140) | (140 ^ 600)}},
        {"a jump over the tolerance",
         Codes({100, 110, 500, 510, 410}, 0, 10),
         {.chunks = 5,
          .codegrams = 5,
          .largestStep = 390,
          .stepsOver = 1,
          .longestGapMs = 10,
          .lastCode = 410,
          .changed = (100 ^ 110) | (110 ^ 500) | (500 ^ 510) | (510 ^ 410)}},
        {"the wrap from 16383 to 0 is a step of one",
         Codes({16380, 16383, 0, 3}, 0, 10),
         {.chunks = 4, .codegrams = 4, .largestStep = 3, .longestGapMs = 10, .lastCode = 3, .changed = 0x3FFF},
         7.0 / 16384 / 0.030 * 60},
        {"a reversed sweep turns the other way",
         Codes(Sweep(16000, -65, 100), 0, 10),
         {.chunks = 100,
          .codegrams = 100,
          .largestStep = 65,
          .longestGapMs = 10,
          .lastCode = (16000 - 65 * 99),
          .changed = 0x1FFF},
         -65.0 / 16384 * 100 * 60},
        {"bit 5 stuck low over a whole turn",
         Codes(Sweep(0, 65, 300, noBit5), 0, 10),
         {.chunks = 300,
          .codegrams = 300,
          .largestStep = 97,
          .longestGapMs = 10,
          .lastCode = (299 * 65 % 16384) & noBit5,
          .changed = 0x3FFF & ~(1 << 5),
          .stuck = 1 << 5,
          .fullTurn = true}},
        {"bit 5 not yet stuck before a whole turn",
         Codes(Sweep(0, 65, 100, noBit5), 0, 10),
         {.chunks = 100,
          .codegrams = 100,
          .largestStep = 97,
          .longestGapMs = 10,
          .lastCode = (99 * 65 % 16384) & noBit5,
          .changed = 0x3FFF & ~(1 << 5) & ~(1 << 13)}},
        {"a gap longer than the limit, and one just at it",
         std::vector<Step>{
             {Codegram(10), 0}, {Codegram(11), 10}, {Codegram(12), 250}, {Codegram(13), 350}, {Codegram(14), 360}},
         {.chunks = 5,
          .codegrams = 5,
          .largestStep = 1,
          .gaps = 1,
          .longestGapMs = 240,
          .lastCode = 14,
          .changed = (10 ^ 11) | (11 ^ 12) | (12 ^ 13) | (13 ^ 14)}},
        {"a reset in the middle forgets everything before it",
         Codes({0, 8000}, 0, 500) + std::vector<Step>{{{0x01}, 600}, {{}, 0, true}} + Codes({1000, 1001}, 700, 10),
         {.chunks = 2, .codegrams = 2, .largestStep = 1, .longestGapMs = 10, .lastCode = 1001, .changed = 1000 ^ 1001}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AzimuthHealth health;
        // Set before the first chunk, so that the table does not hang on the default limits.
        health.SetLimits({.stepTolerance = 100, .gapLimit = 100ms});
        double lastMs = 0;
        for (const Step& step : c.steps) {
            if (step.reset) {
                health.Reset();
                continue;
            }
            const auto code = health.Feed(step.chunk, At(step.ms));
            // Works out afresh whether the chunk should give a code: not empty, a multiple of
            // three long, and each byte's tag equal to its place in its three. The chunk 04 05 06
            // 05 05 06 fails at its fourth byte, which has tag 1 where 0 is due, so its good first
            // half gives no code either.
            bool whole = !step.chunk.empty() && step.chunk.size() % 3 == 0;
            for (std::size_t at = 0; at < step.chunk.size(); ++at)
                whole = whole && (step.chunk[at] & 3) == at % 3;
            EXPECT_EQ(code.has_value(), whole);
            // For codegrams run together, the code given back is that of the last one.
            if (code) {
                EXPECT_EQ(health.LastCode(), code);
            }
            // Faulty chunks move this on too; a reset does not, as it has no time of its own.
            lastMs = step.ms;
        }
        const Expected& e = c.expected;
        EXPECT_EQ(health.Chunks(), e.chunks);
        EXPECT_EQ(health.Codegrams(), e.codegrams);
        // Every chunk is a codegram, codegrams run together, or a fault.
        EXPECT_EQ(health.Faulty(), e.faulty.value_or(e.chunks - e.codegrams));
        EXPECT_EQ(health.MergedChunks(), e.mergedChunks);
        for (int byte = 0; byte < 3; ++byte)
            EXPECT_EQ(health.WrongTags(byte), e.wrongTags[static_cast<std::size_t>(byte)]) << "byte " << byte + 1;
        EXPECT_EQ(health.ShortChunks(), e.shortChunks);
        EXPECT_EQ(health.LongChunks(), e.longChunks);
        EXPECT_EQ(health.LargestStep(), e.largestStep);
        EXPECT_EQ(health.StepsOverTolerance(), e.stepsOver);
        EXPECT_EQ(health.Gaps(), e.gaps);
        // Compared with a margin, since the times began as fractional milliseconds.
        const double longestMs = std::chrono::duration<double, std::milli>(health.LongestGap()).count();
        EXPECT_NEAR(longestMs, e.longestGapMs, 0.01);
        EXPECT_EQ(health.LastCode(), e.lastCode);
        EXPECT_EQ(health.ChangedBits(), e.changed);
        EXPECT_EQ(health.StuckBits(), e.stuck);
        EXPECT_EQ(health.FullTurnSeen(), e.fullTurn);
        // A case without turns leaves the rotation unchecked; it does not claim that it is
        // unknown. The margin is 1 % of the size, taken by abs because a reversed sweep turns at a
        // negative rate.
        if (c.turns) {
            const auto turns = health.TurnsPerMinute(At(lastMs + 1));
            ASSERT_TRUE(turns.has_value());
            EXPECT_NEAR(*turns, *c.turns, std::abs(*c.turns) * 0.01);
        }
    }
}

// A port switch or a loss of the link: what came before is no gap and no
// step from what comes after, and the longest gap is the device's own.
TEST(AzimuthHealth, AnotherOpeningIsJudgedAfresh)
{
    // Both ways of starting again must give the same figures, except that only a lost link is
    // counted as a loss.
    for (const bool lost : {false, true}) {
        SCOPED_TRACE(lost ? "a loss of the link" : "a port switch");
        AzimuthHealth health;
        health.Feed(Codegram(100), At(0));
        health.Feed(Codegram(110), At(10));
        if (lost)
            health.LinkLost();
        else
            health.StartAfresh();
        // Neither the 31343 ms of silence nor the move from 110 to 9000, 7494 codes the short way
        // round, may show. The largest step and longest gap below would reveal either, whatever
        // the default limits are.
        health.Feed(Codegram(9000), At(31353));
        health.Feed(Codegram(9010), At(31363));
        EXPECT_EQ(health.Gaps(), 0u);
        EXPECT_EQ(health.StepsOverTolerance(), 0u);
        EXPECT_EQ(health.LongestGap(), std::chrono::milliseconds(10));
        EXPECT_EQ(health.LargestStep(), 10);
        EXPECT_EQ(health.Codegrams(), 4u) << "the counts carry on";
        EXPECT_EQ(health.LinkLosses(), lost ? 1u : 0u);
        EXPECT_EQ(health.LastCode(), 9010);
    }
}

// In the steady feed the code is multiplied out before it is divided by 50, so rounding does not
// pile up: the codes go up by 81 or 82, and the fiftieth step lands exactly on 4096, a quarter
// turn.
TEST(AzimuthHealth, RateAndRotationOverTheLastSecond)
{
    AzimuthHealth health;
    EXPECT_EQ(health.CodegramsPerSecond(At(0)), 0);
    EXPECT_FALSE(health.TurnsPerMinute(At(0)));
    // 50 a second for two seconds, a quarter turn a second: 15 turns a minute.
    for (int i = 0; i < 100; ++i)
        health.Feed(Codegram(i * 4096 / 50 % 16384), At(i * 20.0));
    health.Feed(Bytes{0x01}, At(1990));  // a fault is no codegram
    // The second before 1990 ms holds the codes from 1000 to 1980, which is 50 of them.
    EXPECT_NEAR(health.CodegramsPerSecond(At(1990)), 50, 1);
    EXPECT_NEAR(*health.TurnsPerMinute(At(1990)), 15, 0.5);
    // Silence: the rate falls to nothing and the rotation is unknown.
    EXPECT_NEAR(health.CodegramsPerSecond(At(2500)), 25, 1);
    // The last code came at 1980 ms, more than a second earlier, so nothing is left to count or to
    // measure a rotation from.
    EXPECT_EQ(health.CodegramsPerSecond(At(3100)), 0);
    EXPECT_FALSE(health.TurnsPerMinute(At(3100)));

    // Codes slower than one a second: measured from the code before.
    AzimuthHealth slow;
    slow.Feed(Codegram(0), At(0));
    // Only this code falls in the last second, so the rate is 1. The rotation reaches back to the
    // code before it: 1024 codes are a sixteenth of a turn, in 2 s, which makes 1.875 turns a
    // minute.
    slow.Feed(Codegram(1024), At(2000));
    EXPECT_EQ(slow.CodegramsPerSecond(At(2001)), 1);
    EXPECT_NEAR(*slow.TurnsPerMinute(At(2001)), 1024.0 / 16384 / 2 * 60, 0.01);

    // Times on either side of the clock's epoch (a file's, judged from any
    // origin) are counted as any others.
    AzimuthHealth early;
    // Like At, but counted from the epoch itself, so negative milliseconds give times before it.
    const auto near = [](double ms) {
        return MonotonicTime()
            + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(ms));
    };
    for (int i = 0; i < 100; ++i) {
        early.Feed(Codegram(i * 4096 / 50 % 16384), near(-1000 + i * 20.0));
        // Checked at -10 ms, while all 50 codes so far lie before the epoch; the checks after the
        // loop look at a second that starts just before it.
        if (i == 49) {
            EXPECT_NEAR(early.CodegramsPerSecond(near(-10)), 50, 1);
        }
    }
    EXPECT_NEAR(early.CodegramsPerSecond(near(990)), 50, 1);
    EXPECT_NEAR(*early.TurnsPerMinute(near(990)), 15, 0.5);
}

TEST(AzimuthHealth, CodeStepsAndDegrees)
{
    // A step goes the short way round, from -8192 to 8191. Exactly half a turn could go either way
    // and is taken as negative.
    const struct {
        std::int32_t from, to, step;
    } steps[] = {{0, 1, 1}, {16383, 0, 1}, {0, 16383, -1}, {100, 50, -50}, {0, 8191, 8191}, {0, 8192, -8192}};
    for (const auto& s : steps)
        EXPECT_EQ(CodeStep(s.from, s.to), s.step) << s.from << " -> " << s.to;
    // The search's short form of the rule judges every step as the rule
    // does, at every tolerance a user can set the edges of.
    for (const std::int32_t tolerance :
         {FaultLimits::kLeastStepTolerance, 2, 40, 256, 8191, FaultLimits::kMostStepTolerance}) {
        const FaultLimits limits{.stepTolerance = tolerance};
        // Starting from 0 and trying every target covers every possible step; the other starts put
        // the wrap elsewhere. ASSERT stops at the first mismatch instead of printing thousands.
        for (const std::int32_t from : {0, 5, 8192, 16383})
            for (std::int32_t to = 0; to < kCodesPerTurn; ++to)
                ASSERT_EQ(StepIsOver(from, to, tolerance), limits.IsStepOver(CodeStep(from, to)))
                    << from << " -> " << to << " at " << tolerance;
    }
    EXPECT_DOUBLE_EQ(CodeDegrees(0), 0);
    EXPECT_DOUBLE_EQ(CodeDegrees(4096), 90);
    // The last code is one step short of a full circle, so the degrees do not reach 360.
    EXPECT_NEAR(CodeDegrees(16383), 359.978, 0.001);
}

// The trace draws in unwrapped codes; each stretch is cut back onto the
// dial's range where it crosses a whole turn.
TEST(AzimuthTrace, StretchesAreCutAtWholeTurns)
{
    // The fractions tell which part of the stretch a piece covers. From 16383 to 16385 the turn
    // ends at 16384, halfway, so the pieces meet at 0.5. That point is written as 16384 on the
    // side below it and as 0 on the side above, which keeps each piece running in the stretch's
    // own direction.
    const struct {
        const char* name;
        std::int64_t from, to;
        std::vector<DialPiece> pieces;
    } cases[] = {
        {"within a turn", 100, 200, {{100, 200, 0, 1}}},
        {"a point", 5, 5, {{5, 5, 0, 1}}},
        {"up across the wrap", 16383, 16385, {{16383, 16384, 0, 0.5}, {0, 1, 0.5, 1}}},
        {"down across the wrap", 16385, 16383, {{1, 0, 0, 0.5}, {16384, 16383, 0.5, 1}}},
        {"below zero", -1, 1, {{16383, 16384, 0, 0.5}, {0, 1, 0.5, 1}}},
        {"a later turn", 3 * 16384 + 10, 3 * 16384 + 20, {{10, 20, 0, 1}}},
        {"a whole turn or more is the whole range", 0, 16384, {{0, 16384, 0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DialPieces cut = CutAtWholeTurns(c.from, c.to);
        // Must hold before the loop, which indexes the pieces by the expected count.
        ASSERT_EQ(cut.count, static_cast<int>(c.pieces.size()));
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_DOUBLE_EQ(cut.pieces[i].from, c.pieces[i].from) << i;
            EXPECT_DOUBLE_EQ(cut.pieces[i].to, c.pieces[i].to) << i;
            EXPECT_DOUBLE_EQ(cut.pieces[i].startFraction, c.pieces[i].startFraction) << i;
            EXPECT_DOUBLE_EQ(cut.pieces[i].endFraction, c.pieces[i].endFraction) << i;
        }
    }
}

TEST(AzimuthTrace, BinsKeepTheSpanAndTheWrap)
{
    AzimuthTrace trace(10s);  // 20 ms bins
    ASSERT_EQ(trace.BinTime(), 20ms);
    trace.Add(At(0), 16380);
    trace.Add(At(5), 16383);
    // From 16383 to 2 is a step of 3, so the unwrapped code goes on to 16386 instead of falling
    // back. Low and high therefore span 6 codes, not nearly the whole dial.
    trace.Add(At(10), 2);  // wrapped: one bin from 16380 to 16386
    const AzimuthTrace::Bin* bin = trace.Find(trace.BinIndex(At(0)));
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->first, 16380);
    EXPECT_EQ(bin->last, 16386);
    EXPECT_EQ(bin->low, 16380);
    EXPECT_EQ(bin->high, 16386);
    EXPECT_EQ(trace.Find(trace.BinIndex(At(20))), nullptr) << "no code fell in it";

    // A span later the old bin's place is taken, and it is gone.
    trace.Add(At(10000), 7);
    // 10 s is 500 bins of 20 ms, so the new code lies a full span after the first bin. Looking up
    // the old index must give nothing, not the newer bin's data.
    EXPECT_EQ(trace.Find(trace.BinIndex(At(0))), nullptr);
    ASSERT_NE(trace.Find(trace.BinIndex(At(10000))), nullptr);
    trace.Reset();
    EXPECT_EQ(trace.Find(trace.BinIndex(At(10000))), nullptr);
}

}  // namespace
