// The README's first try, "./dev demo", run as a newcomer runs it: the
// script builds what is missing (nothing, here), starts the simulator and
// Morvenal on it in a /dev of its own, the simulator goes away and comes
// back, and closing the window ends it all.  It runs on this machine's
// build folder, so it is among the tests that run in CI or when asked, and
// alone: the windows it looks for are any process's.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <string>
#include <unistd.h>

#include "X11Windows.h"

namespace {

const char* const kCaption = "Прием кодограммы азимута с ПЛИС по псевдо-UART";

unsigned long WaitForWindow(const X11Windows& x, const QProcess& demo, const std::string& part)
{
    std::vector<unsigned long> found;
    (void)QTest::qWaitFor(
        [&] {
            found = x.Find(X11Windows::kAnyProcess, part, true);
            return !found.empty() || demo.state() == QProcess::NotRunning;
        },
        120000);
    return found.empty() ? 0 : found.front();
}

TEST(DevDemo, StartsOnTheSimulatorFollowsItBackAndEndsWhenClosed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the demo gives Morvenal a /dev of its own, which takes root";
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display; the test command starts a virtual one";
    X11Windows x;
    ASSERT_TRUE(x.Opened());
    ASSERT_TRUE(x.Find(X11Windows::kAnyProcess, kCaption, false).empty()) << "another Morvenal is on this display";
    QProcess demo;
    demo.setWorkingDirectory(SOURCE_DIR);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral(SOURCE_DIR "/dev"), {"demo"});
    ASSERT_TRUE(demo.waitForStarted());
    std::string said;
    const auto hears = [&](const std::string& words) {
        return QTest::qWaitFor(
                   [&] {
                       said += demo.readAll().toStdString();
                       return said.find(words) != std::string::npos || demo.state() == QProcess::NotRunning;
                   },
                   120000)
            && said.find(words) != std::string::npos;
    };
    const unsigned long box = WaitForWindow(x, demo, "О программе...");
    ASSERT_NE(box, 0u) << said << demo.readAll().toStdString();
    x.Close(box);
    const unsigned long window = WaitForWindow(x, demo, kCaption);
    ASSERT_NE(window, 0u) << said;
    EXPECT_TRUE(hears("Morvenal on the simulator, port ")) << said;
    // Away every 30 s for two, and followed back.
    EXPECT_TRUE(hears(" went away (the device hung up); trying it again every second")) << said;
    EXPECT_TRUE(hears(" is back")) << said;
    x.Close(window);
    ASSERT_TRUE(demo.waitForFinished(30000)) << said;
    said += demo.readAll().toStdString();
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.exitCode(), 0) << said;
    EXPECT_TRUE(x.Find(X11Windows::kAnyProcess, kCaption, false).empty());
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
