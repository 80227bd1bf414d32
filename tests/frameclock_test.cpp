// The one clock of the window thread: its divided ticks, and the program's
// parts joined on it.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QTest>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "ui/common/FrameClock.h"
#include "ui/journal/LogWindow.h"

using namespace morvenal;
using ui::FrameClock;
using ui::FrameTick;
using Rate = FrameClock::Rate;

namespace {

// A busy machine makes ticks late, never early: no tick comes sooner after
// the one before than its period, less what a divided tick may run early to
// share a frame's wake-up.
TEST(FrameClock, NoTickComesFasterThanItsRate)
{
    FrameClock clock;
    constexpr std::array<Rate, 4> kRates = {Rate::Frame, Rate::Ten, Rate::Four, Rate::One};
    std::array<std::vector<base::MonotonicTime>, 4> runs;
    std::vector<std::unique_ptr<FrameTick>> ticks;
    for (std::size_t r = 0; r < kRates.size(); ++r) {
        ticks.push_back(std::make_unique<FrameTick>(clock, kRates[r],
                                                    [&runs, r] { runs[r].push_back(base::MonotonicClock::now()); }));
        ticks.back()->Start();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs[3].size() >= 3; }, 30000)) << "the second's tick stopped";
    for (std::size_t r = 0; r < kRates.size(); ++r) {
        const auto period = FrameClock::Period(kRates[r]);
        const auto early = kRates[r] == Rate::Frame ? std::chrono::milliseconds(0) : FrameClock::kEarly;
        ASSERT_GE(runs[r].size(), 3u) << "rate " << r;
        for (std::size_t i = 1; i < runs[r].size(); ++i)
            EXPECT_GE(runs[r][i] - runs[r][i - 1], period - early - std::chrono::milliseconds(1))
                << "rate " << r << ", tick " << i;
    }
}

// What a frame asks of a slower tick that is due runs in the frame's own
// wake-up: a window that catches up at its rate costs no wake-up of its own.
TEST(FrameClock, SlowerTicksAskedInAFrameShareItsWakeUp)
{
    FrameClock clock;
    int frames = 0, tenths = 0, quarters = 0;
    FrameTick ten(clock, Rate::Ten, [&] { ++tenths; });
    FrameTick four(clock, Rate::Four, [&] { ++quarters; });
    FrameTick frame(clock, Rate::Frame, [&] {
        ++frames;
        ten.Once();
        four.Once();
    });
    frame.Start();
    const std::uint64_t wakes0 = clock.Wakes();
    ASSERT_TRUE(QTest::qWaitFor([&] { return quarters >= 3; }, 30000));
    frame.Stop();
    EXPECT_EQ(clock.Wakes() - wakes0, static_cast<std::uint64_t>(frames));
    EXPECT_LT(tenths, frames);
    EXPECT_LT(quarters, tenths);
}

// Once is once; a tick that stops, or goes, while others run is not run.
TEST(FrameClock, OnceRunsOnceAndAGoneTickNever)
{
    FrameClock clock;
    int once = 0, gone = 0, frames = 0;
    std::unique_ptr<FrameTick> doomed;
    FrameTick first(clock, Rate::Frame, [&] {
        ++frames;
        doomed.reset();
    });
    doomed = std::make_unique<FrameTick>(clock, Rate::Frame, [&] { ++gone; });
    FrameTick single(clock, Rate::Frame, [&] { ++once; });
    doomed->Start();
    first.Start();
    single.Once();
    single.Once();  // asked twice before it ran: still once
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames >= 3; }, 10000));
    EXPECT_EQ(once, 1);
    EXPECT_EQ(gone, 0) << "it runs after the tick that deletes it, in the same wake-up";
}

// The program joined in order: a chunk is in the run before the frame draws
// it, both logs show the run's store, and after a switch both show its new
// one.
TEST_F(FormOnTwoPorts, EveryViewShowsTheRunsStoreAcrossASwitch)
{
    TForm1& form = Start();
    Program().ShowLog();
    ui::LogWindow& journal = *Program().LogTool();
    EXPECT_EQ(form.txt1->Store(), Program().Reception().Log());
    EXPECT_EQ(journal.Log()->Store(), Program().Reception().Log());
    ports.com3.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return journal.Log()->LineCount() == 1; }, 5000));
    EXPECT_EQ(LogText(form), "04 05 06 ");
    EXPECT_EQ(Program().Reception().ChunkCount(), 1);

    form.lcom->setCurrentIndex(1);
    emit form.lcom->activated(1);
    const auto fresh = Program().Reception().Log();
    EXPECT_EQ(fresh->LineCount(), 0u);
    EXPECT_EQ(form.txt1->Store(), fresh);
    EXPECT_EQ(journal.Log()->Store(), fresh);
    ports.com7.Write({0x01, 0x02, 0x03});
    // The journal's log of the new port begins with a mark of the switch.
    ASSERT_TRUE(QTest::qWaitFor([&] { return journal.Log()->LineCount() == 2; }, 5000));
    EXPECT_EQ(LogText(form), "01 02 03 ");
    EXPECT_TRUE(journal.Log()->IsMark(0));
    EXPECT_TRUE(journal.Log()->LineText(0).endsWith(QStringLiteral(" port COM7, connected")))
        << journal.Log()->LineText(0).toStdString();
    EXPECT_EQ(journal.Log()->LineText(1).right(9), "01 02 03 ");
}

}  // namespace
