// The port object on real pseudo-terminals: opening, settings, hand-over,
// hang-ups and the reader thread.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sys/ioctl.h>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "link/BComPort.h"
#include "link/Device.h"
#include "link/Reader.h"
#include "link/ReaderPriority.h"
#include "link/PortNames.h"
#include "reception/HexFormat.h"
#include "reception/Receiver.h"
#include "LinkTestSupport.h"

using namespace morvenal;
using namespace morvenal::link;
using namespace morvenal::link_tests;

namespace {

// ---- the port object -------------------------------------------------------

TEST(TBComPort, Defaults)
{
    TBComPort port;
    EXPECT_EQ(port.Port(), "COM2");
    EXPECT_EQ(port.BaudRate(), br19200);
    EXPECT_EQ(port.ByteSize(), bs8);
    EXPECT_EQ(port.Parity(), paNone);
    EXPECT_EQ(port.StopBits(), sb1);
    EXPECT_EQ(port.SyncMethod(), smThreadSync);
    EXPECT_EQ(port.InBufSize(), 2048);
    EXPECT_EQ(port.OutBufSize(), 2048);
    EXPECT_EQ(port.Timeouts(), (TComTimeouts{-1, 0, 0, 100, 1000}));
    EXPECT_FALSE(port.Connected());
}

TEST(TBComPort, OpenErrors)
{
    TempFolder dev;
    Pty held, free;
    dev.Link("ttyS1", held.SlavePath());                // COM2, held by another program
    dev.Link("ttyS2", (dev.Path() / "gone").string());  // COM3, a dangling link
    const std::string regular = (dev.Path() / "plain-file").string();
    std::ofstream(regular) << "not a tty";
    OtherOpener holder(held.SlavePath(), OtherOpener::Flock);

    const struct {
        std::string name;
        const char* text;
        std::string path;  // the device the error names
        int err;           // the system's reason, 0 when it is our own verdict
    } cases[] = {
        {"COM1", kNoSuchPort, dev.Str() + "/ttyS0", ENOENT},  // no node at all
        {"COM3", kNoSuchPort, dev.Str() + "/ttyS2", ENOENT},
        {"", kNoSuchPort, "", 0},
        {"C", kNoSuchPort, "C", 0},
        {"COM0", kNoSuchPort, "COM0", 0},
        {"COM2", kBusy, dev.Str() + "/ttyS1", 0},
        {regular, kSetCommStateFailed, regular, ENOTTY},
        {"/dev/null", kSetCommStateFailed, "/dev/null", ENOTTY},
        {dev.Str(), kSetupCommFailed, dev.Str(), EISDIR},  // a folder cannot be opened for writing
        // A C path would end at the NUL and open the free port before it.
        {free.SlavePath() + std::string(1, '\0') + "junk", kNoSuchPort, "", 0},
        // Each open of the multiplexer makes a new pseudo-terminal: no port.
        {"/dev/ptmx", kNoSuchPort, "/dev/ptmx", 0},
    };
    TBComPort port{PortNameMap(dev.Str())};
    for (const auto& c : cases) {
        SCOPED_TRACE("port \"" + c.name + "\"");
        port.SetPort(c.name);
        try {
            port.Open();
            ADD_FAILURE() << "opened";
        } catch (const EComPort& e) {
            EXPECT_STREQ(e.what(), c.text);
            EXPECT_EQ(e.SystemError(), c.err) << e.Detail();
            if (!c.path.empty()) {
                EXPECT_EQ(e.Path(), c.path);
            }
            EXPECT_FALSE(e.Reason().empty());
            if (c.err != 0) {
                EXPECT_EQ(e.Detail(), std::string(c.text) + ": " + e.Path() + ": " + std::strerror(c.err));
            }
        }
        EXPECT_FALSE(port.Connected());
    }
    EXPECT_EQ(DescriptorsOpenOn(regular), 0);
    EXPECT_EQ(DescriptorsOpenOn(free.SlavePath()), 0);
    EXPECT_EQ(DescriptorsOpenOn(held.SlavePath()), 1) << "only the other program's";
}

// A port object set to a fresh pseudo-terminal.
class TBComPortOnPty : public ::testing::Test {
protected:
    TBComPortOnPty() { port.SetPort(pty.SlavePath()); }

    // A handler that reads all it is told of, and records it.
    void ReadEverything()
    {
        port.SetOnRxChar([this](TBComPort* sender, int count) {
            ++events;
            counts.push_back(count);
            const ChunkView chunk = sender->Read(count);
            received.insert(received.end(), chunk.begin(), chunk.end());
        });
    }
    // The settings of the pseudo-terminal; its master reports them.
    termios Settings() const
    {
        termios tio{};
        EXPECT_EQ(::tcgetattr(pty.Master(), &tio), 0);
        return tio;
    }

    Pty pty;
    TBComPort port;
    int events = 0;
    std::vector<int> counts;
    Bytes received;
};

TEST_F(TBComPortOnPty, BusyWhenAnotherOpenerSetExclusiveMode)
{
    // Root gets past TIOCEXCL in open(2); the port must still count as busy.
    OtherOpener holder(pty.SlavePath(), OtherOpener::Exclusive);
    EXPECT_EQ(ErrorOf([&] { port.Open(); }), PortError::Busy);
    EXPECT_FALSE(port.Connected());
}

TEST(TBComPort, ClosingReleasesTheDeviceForOthers)
{
    Pty pty;
    {
        TBComPort port;
        port.SetPort(pty.SlavePath());
        ASSERT_TRUE(port.Open());
        EXPECT_TRUE(port.Open()) << "a second Open of an open port";
        EXPECT_EQ(DescriptorsOpenOn(pty.SlavePath()), 1);
        port.Close();
        port.Close();
        EXPECT_EQ(DescriptorsOpenOn(pty.SlavePath()), 0);
        ASSERT_TRUE(port.Open());
    }
    // Neither the lock nor the exclusive mode outlives the port object.
    EXPECT_NO_THROW(OtherOpener(pty.SlavePath(), OtherOpener::Flock));
    TBComPort again;
    again.SetPort(pty.SlavePath());
    EXPECT_TRUE(again.Open());
}

TEST_F(TBComPortOnPty, LineSettings)
{
    ASSERT_TRUE(port.Open());

    termios tio = Settings();
    EXPECT_EQ(::cfgetispeed(&tio), B19200);
    EXPECT_EQ(::cfgetospeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 1);
    EXPECT_EQ(tio.c_cc[VTIME], 0);

    // A new value applies at once while open.  (Pseudo-terminals refuse
    // parity and character size, so those are left to real UARTs.)
    port.SetBaudRate(br9600);
    port.SetStopBits(sb2);
    tio = Settings();
    EXPECT_EQ(::cfgetispeed(&tio), B9600);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);

    // A speed termios does not have is refused, not silently ignored.
    EXPECT_EQ(ErrorOf([&] { port.SetBaudRate(br14400); }), PortError::SettingsRefused);
}

TEST_F(TBComPortOnPty, SettingsWhileClosedAreStoredForTheNextOpening)
{
    port.SetBaudRate(br115200);
    port.SetStopBits(sb2);
    EXPECT_EQ(port.BaudRate(), br115200);
    ASSERT_TRUE(port.Open());
    const termios tio = Settings();
    EXPECT_EQ(::cfgetospeed(&tio), B115200);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
}

TEST_F(TBComPortOnPty, PortCanChangeOnlyWhileClosed)
{
    ASSERT_TRUE(port.Open());
    EXPECT_NO_THROW(port.SetPort(pty.SlavePath())) << "its own value";
    EXPECT_EQ(ErrorOf([&] { port.SetPort("COM3"); }), PortError::PropertyWhileOpen);
    EXPECT_EQ(port.Port(), pty.SlavePath());
    port.Close();
    port.SetPort("COM3");
    EXPECT_EQ(port.Port(), "COM3");
}

TEST_F(TBComPortOnPty, EveryByteArrivesInOrder)
{
    bool countsPositive = true;
    bool chunksWithinCount = true;
    port.SetOnRxChar([&](TBComPort* sender, int count) {
        ++events;
        countsPositive = countsPositive && count > 0;
        const ChunkView chunk = sender->Read(count);
        chunksWithinCount = chunksWithinCount && !chunk.empty() && chunk.size() <= static_cast<std::size_t>(count);
        received.insert(received.end(), chunk.begin(), chunk.end());
    });
    ASSERT_TRUE(port.Open());

    // Every byte value, the line discipline's special ones (04 EOF, 03 INTR,
    // 11/13 XON/XOFF, 0D CR) among them, in pieces of random size.
    std::mt19937 random(20261215);
    Bytes sent(100000);
    for (auto& b : sent)
        b = static_cast<std::uint8_t>(random());
    std::thread writer([&] {
        std::mt19937 sizes(7);
        for (std::size_t at = 0; at < sent.size();) {
            const std::size_t n = std::min<std::size_t>(1 + sizes() % 700, sent.size() - at);
            pty.Write(Bytes(sent.begin() + static_cast<long>(at), sent.begin() + static_cast<long>(at + n)));
            at += n;
        }
    });
    const bool all = QTest::qWaitFor([&] { return received.size() >= sent.size(); }, 30000);
    writer.join();
    ASSERT_TRUE(all) << "received " << received.size() << " of " << sent.size();
    EXPECT_TRUE(received == sent) << "bytes lost, duplicated or reordered";
    EXPECT_TRUE(countsPositive);
    EXPECT_TRUE(chunksWithinCount);
    EXPECT_GT(events, 1);
}

TEST_F(TBComPortOnPty, BytesAHandlerLeavesAreReportedAgain)
{
    port.SetOnRxChar([&](TBComPort* sender, int count) {
        counts.push_back(count);
        const ChunkView one = sender->Read(1);
        received.insert(received.end(), one.begin(), one.end());
    });
    ASSERT_TRUE(port.Open());
    pty.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 3; }, 5000));
    EXPECT_EQ(received, (Bytes{0x04, 0x05, 0x06}));
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 1}));
}

// A handler that runs an event loop (an error box, say) while it holds what
// it read, raised by a hand-over or by the report of bytes it left: no
// second handler comes in under it, what it read stays as it was, and what
// came meanwhile follows in order.
TEST(TBComPortHandler, AnEventLoopInAHandlerBringsNothingInUnderIt)
{
    const struct {
        const char* raisedBy;
        int loopAtEvent;  // the event whose handler runs the loop
    } cases[] = {
        {"a hand-over", 1}, {"the report of bytes left", 2},  // the first handler reads one byte only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("raised by ") + c.raisedBy);
        Pty pty;
        TBComPort port;
        port.SetPort(pty.SlavePath());
        int events = 0, depth = 0, deepest = 0;
        bool viewKept = true;
        Bytes received;
        port.SetOnRxChar([&](TBComPort* sender, int count) {
            ++events;
            deepest = std::max(deepest, ++depth);
            const ChunkView chunk = sender->Read(events < c.loopAtEvent ? 1 : count);
            const Bytes seen = Copy(chunk);
            if (events == c.loopAtEvent) {
                pty.Write({0x07, 0x08});
                pty.Write({0x09});
                QTest::qWait(300);
            }
            viewKept = viewKept && Copy(chunk) == seen;
            received.insert(received.end(), seen.begin(), seen.end());
            --depth;
        });
        ASSERT_TRUE(port.Open());
        pty.Write({0x04, 0x05, 0x06});
        ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 6; }, 5000)) << received.size();
        EXPECT_EQ(received, (Bytes{0x04, 0x05, 0x06, 0x07, 0x08, 0x09}));
        EXPECT_EQ(deepest, 1) << "a handler was raised inside another";
        EXPECT_TRUE(viewKept) << "what Read() gave changed under the handler";
    }
}

// The port closed and opened again under a handler's event loop: the new
// opening's reader wakes the port once, while the handler still runs, and
// what it brought is handed over once the handler returns.
TEST_F(TBComPortOnPty, AnOpeningMadeUnderAHandlerIsHandedOverAfterIt)
{
    bool reopened = false;
    port.SetOnRxChar([&](TBComPort* sender, int count) {
        const Bytes seen = Copy(sender->Read(count));
        received.insert(received.end(), seen.begin(), seen.end());
        if (reopened)
            return;
        reopened = true;
        sender->Close();
        sender->Open();
        pty.Write({0x07});
        QTest::qWait(300);
    });
    ASSERT_TRUE(port.Open());
    pty.Write({0x04});
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, 3000)) << received.size();
    EXPECT_EQ(received, (Bytes{0x04, 0x07}));
}

TEST_F(TBComPortOnPty, AHandlerThatReadsNothingDoesNotSpin)
{
    port.SetOnRxChar([&](TBComPort*, int count) { counts.push_back(count); });
    ASSERT_TRUE(port.Open());
    pty.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !counts.empty(); }, 5000));
    EXPECT_LT(CpuMsWhileIdle(300), 60.0);
    EXPECT_EQ(counts, std::vector<int>{3});
    // More bytes: the event counts everything that waits.
    pty.Write({0x7F});
    ASSERT_TRUE(QTest::qWaitFor([&] { return counts.size() == 2; }, 5000));
    EXPECT_EQ(counts.back(), 4);
    EXPECT_EQ(Copy(port.Read(10)), (Bytes{0x04, 0x05, 0x06, 0x7F}));
}

TEST_F(TBComPortOnPty, HangUpStopsWatchingWithoutSpinning)
{
    ReadEverything();
    ASSERT_TRUE(port.Open());
    pty.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return events == 1; }, 5000));

    const FileIdentity device = IdentityOf(pty.SlavePath());
    pty.HangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.Connected(); }, 5000));
    // A USB adapter plugged back in gets its old name only when no
    // descriptor of the lost one is left.
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(DescriptorsOpenOn(device), 0) << "the lost device is still held";

    EXPECT_LT(CpuMsWhileIdle(500), 100.0) << "something spins on the dead descriptor";
    EXPECT_EQ(events, 1);

    EXPECT_EQ(ErrorOf([&] { port.Read(10); }), PortError::ReadFailed);
    EXPECT_NO_THROW(port.Close()) << "a lost device is already closed";
    EXPECT_FALSE(port.Connected());
}

TEST_F(TBComPortOnPty, WhatCameBeforeAHangUpIsHandedOverFirst)
{
    ReadEverything();
    ASSERT_TRUE(port.Open());
    pty.Write({0x04, 0x05, 0x06});
    // Let the reader take it before the other end goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
    pty.Write({0x01, 0x02, 0x03});
    ASSERT_TRUE(pty.WaitUntilRead());
    pty.HangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.Connected(); }, 5000));
    EXPECT_EQ(received, (Bytes{0x04, 0x05, 0x06, 0x01, 0x02, 0x03}));
    EXPECT_EQ(ErrorOf([&] { port.Read(1); }), PortError::ReadFailed);
    EXPECT_FALSE(port.Connected());
}

TEST_F(TBComPortOnPty, CloseStopsAWaitingReaderAtOnce)
{
    ReadEverything();
    const int threads = ThreadCount();
    const int descriptors = DescriptorCount();
    double slowest = 0;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ASSERT_TRUE(port.Open()) << "cycle " << cycle;
        if (cycle % 100 == 0) {
            // The reader is waiting in read() by now.
            QTest::qWait(5);
            EXPECT_TRUE(ThreadCountBecomes(threads + 1)) << "one reader per opening, not " << ThreadCount();
        }
        const auto start = std::chrono::steady_clock::now();
        port.Close();
        slowest = std::max(slowest,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // A stop the reader does not hear waits for ever; how fast a heard one
    // is belongs to the benchmark, not to a test on a busy machine.
    EXPECT_LT(slowest, 2000.0) << "ms for the slowest Close";
    EXPECT_TRUE(ThreadCountBecomes(threads)) << ThreadCount() << " threads left";
    EXPECT_EQ(DescriptorCount(), descriptors);

    // Bytes the reader took but nobody handed over are purged by Close, and
    // the next opening starts clean.
    ASSERT_TRUE(port.Open());
    pty.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(pty.WaitUntilRead());  // the reader takes it; no hand-over, no event loop ran
    port.Close();
    ASSERT_TRUE(port.Open());
    QTest::qWait(100);
    EXPECT_EQ(events, 0);
    pty.Write({0x07});
    ASSERT_TRUE(QTest::qWaitFor([&] { return events == 1; }, 5000));
}

// What reached the line while the port was not open (another port was, say)
// is old: an opening starts with what comes after it.
TEST_F(TBComPortOnPty, AnOpeningStartsWithWhatComesAfterIt)
{
    ReadEverything();
    pty.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(port.Open());
    pty.Write({0x07});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
    EXPECT_EQ(received, Bytes{0x07});
    EXPECT_EQ(counts, std::vector<int>{1});
}

// An orderly end takes what the driver holds that the reader had not read
// yet.  The reader is held on purpose in its hand-over of a first delivery
// while a second comes, and the stop is asked for before it is let go: it
// leaves without reading the second, which is the drain's to take.
TEST(Reader, AnOrderlyEndTakesWhatTheDriverHolds)
{
    for (const bool drain : {true, false}) {
        SCOPED_TRACE(drain ? "drained" : "not drained");
        Pty pty;
        Device device(pty.SlavePath(), DeviceSetup{}, SystemView());
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false, release = false;
        Reader reader(device, [&] {
            std::unique_lock lock(mutex);
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
        pty.Write({0x04, 0x05, 0x06});
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
        }
        pty.Write({0x68, 0x01, 0x03});
        int waiting = 0;
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return ::ioctl(device.Handle(), FIONREAD, &waiting) == 0 && waiting == 3; }, 10000))
            << "the driver holds " << waiting;
        std::thread stopper([&] { reader.Stop(); });
        ASSERT_TRUE(QTest::qWaitFor([&] { return reader.Stopping(); }, 10000));
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        stopper.join();
        if (drain)
            reader.Drain();
        Deliveries got;
        reader.Take(got);
        const Bytes expected = drain ? Bytes{0x04, 0x05, 0x06, 0x68, 0x01, 0x03} : Bytes{0x04, 0x05, 0x06};
        EXPECT_EQ(got.bytes, expected);
        EXPECT_EQ(got.sizes.size(), drain ? 2u : 1u) << "each delivery as it came";
        EXPECT_FALSE(got.ended);
    }
}

TEST(ReaderPriority, TakesOnlyWhatTheLimitsGrant)
{
    using Kind = ReaderPriority::Kind;
    const struct {
        std::uint64_t rtprio, nice;
        ReaderPriority chosen;
    } cases[] = {
        {0, 0, {}},   // Debian's defaults, root's included
        {0, 20, {}},  // nice down to 0: nothing to gain
        {0, 21, {Kind::Nice, -1}},
        {0, 25, {Kind::Nice, -5}},
        {0, 30, {Kind::Nice, -10}},
        {0, 40, {Kind::Nice, -10}},  // no further than -10
        {0, UINT64_MAX, {Kind::Nice, -10}},
        {1, 0, {Kind::Fifo, 1}},  // a realtime limit, as an audio group has
        {95, 40, {Kind::Fifo, 1}},
        {UINT64_MAX, 0, {Kind::Fifo, 1}},
    };
    for (const auto& c : cases) {
        const ReaderPriority chosen = ChooseReaderPriority(c.rtprio, c.nice);
        EXPECT_TRUE(chosen == c.chosen) << "rtprio " << c.rtprio << ", nice " << c.nice;
    }
}

TEST_F(TBComPortOnPty, ReadNeverWaits)
{
    ASSERT_TRUE(port.Open());
    EXPECT_TRUE(port.Read(16).empty());
    EXPECT_TRUE(port.Read(0).empty());
    EXPECT_TRUE(port.Connected());
    port.Close();
    EXPECT_THROW(port.Read(1), EComPort);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
