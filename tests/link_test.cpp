#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>

#include <QProcess>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "link/BComPort.h"
#include "reception/HexFormat.h"
#include "link/KernelView_linux.h"
#include "link/LinkControl.h"
#include "link/ReaderPriority_linux.h"
#include "link/PortNames.h"
#include "PtyFixture.h"
#include "reception/Receiver.h"

using namespace morvenal;

using namespace morvenal::link;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The text of the EComPort an action raises.
template <typename Action>
std::string ErrorOf(Action&& action)
{
    try {
        action();
    } catch (const EComPort& e) {
        return e.what();
    }
    return "(no error)";
}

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
    EXPECT_FALSE(port.IsOpen());
}

TEST(TBComPort, OpenErrors)
{
    TempFolder dev;
    Pty held, free;
    dev.Link("ttyS1", held.SlavePath());           // COM2, held by another program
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
        EXPECT_FALSE(port.IsOpen());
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
            const Chunk chunk = sender->Read(count);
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

// CPU time this process (all threads, the reader's too) uses while the event
// loop runs for ms with nothing to do.
double CpuMsWhileIdle(int ms)
{
    const double before = ProcessCpuMs();
    QTest::qWait(ms);
    return ProcessCpuMs() - before;
}

TEST_F(TBComPortOnPty, BusyWhenAnotherOpenerSetExclusiveMode)
{
    // Root gets past TIOCEXCL in open(2); the port must still count as busy.
    OtherOpener holder(pty.SlavePath(), OtherOpener::Exclusive);
    EXPECT_EQ(ErrorOf([&] { port.Open(); }), kBusy);
    EXPECT_FALSE(port.IsOpen());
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
    EXPECT_EQ(ErrorOf([&] { port.SetBaudRate(br14400); }), kSetCommStateFailed);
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
    EXPECT_EQ(ErrorOf([&] { port.SetPort("COM3"); }), kPropertyWhileOpen);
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
        const Chunk chunk = sender->Read(count);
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
        const Chunk one = sender->Read(1);
        received.insert(received.end(), one.begin(), one.end());
    });
    ASSERT_TRUE(port.Open());
    pty.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 3; }, 5000));
    EXPECT_EQ(received, (Bytes{0x04, 0x05, 0x06}));
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 1}));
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
    EXPECT_EQ(port.Read(10), (Bytes{0x04, 0x05, 0x06, 0x7F}));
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
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(DescriptorsOpenOn(device), 0) << "the lost device is still held";

    EXPECT_LT(CpuMsWhileIdle(500), 100.0) << "something spins on the dead descriptor";
    EXPECT_EQ(events, 1);

    EXPECT_EQ(ErrorOf([&] { port.Read(10); }), kReadFailed);
    EXPECT_NO_THROW(port.Close()) << "a lost device is already closed";
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(TBComPortOnPty, WhatCameBeforeAHangUpIsHandedOverFirst)
{
    ReadEverything();
    ASSERT_TRUE(port.Open());
    pty.Write({0x04, 0x05, 0x06});
    // Let the reader take it before the other end goes.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 5000));
    pty.Write({0x01, 0x02, 0x03});
    QTest::qWait(50);
    pty.HangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !port.Connected(); }, 5000));
    EXPECT_EQ(received, (Bytes{0x04, 0x05, 0x06, 0x01, 0x02, 0x03}));
    EXPECT_EQ(ErrorOf([&] { port.Read(1); }), kReadFailed);
    EXPECT_FALSE(port.IsOpen());
}

// Threads of this process.
int ThreadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

int DescriptorCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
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
            EXPECT_EQ(ThreadCount(), threads + 1) << "one reader per opening";
        }
        const auto start = std::chrono::steady_clock::now();
        port.Close();
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // A stop the reader does not hear waits for ever; how fast a heard one
    // is belongs to the benchmark, not to a test on a busy machine.
    EXPECT_LT(slowest, 2000.0) << "ms for the slowest Close";
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(DescriptorCount(), descriptors);

    // Bytes the reader took but nobody handed over are purged by Close, and
    // the next opening starts clean.
    ASSERT_TRUE(port.Open());
    pty.Write({0x04, 0x05, 0x06});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reader takes it; no hand-over
    port.Close();
    ASSERT_TRUE(port.Open());
    QTest::qWait(100);
    EXPECT_EQ(events, 0);
    pty.Write({0x07});
    ASSERT_TRUE(QTest::qWaitFor([&] { return events == 1; }, 5000));
}

TEST(ReaderPriority, TakesOnlyWhatTheLimitsGrant)
{
    using Kind = ReaderPriority::Kind;
    const struct {
        std::uint64_t rtprio, nice;
        ReaderPriority chosen;
    } cases[] = {
        {0, 0, {}},                       // Debian's defaults, root's included
        {0, 20, {}},                      // nice down to 0: nothing to gain
        {0, 21, {Kind::Nice, -1}},
        {0, 25, {Kind::Nice, -5}},
        {0, 30, {Kind::Nice, -10}},
        {0, 40, {Kind::Nice, -10}},       // no further than -10
        {0, UINT64_MAX, {Kind::Nice, -10}},
        {1, 0, {Kind::Fifo, 1}},          // a realtime limit, as an audio group has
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

// ---- what the kernel says about a device ------------------------------------

TEST(DeviceVerdict, DecidesFromTheKernelsFacts)
{
    const auto facts = [](unsigned mj, unsigned mn, std::optional<int> type = std::nullopt) {
        DeviceFacts f;
        f.major = mj;
        f.minor = mn;
        f.serialCoreType = type;
        return f;
    };
    const auto with = [](DeviceFacts f, bool DeviceFacts::*flag) {
        f.*flag = true;
        return f;
    };
    using V = DeviceVerdict;
    const struct {
        const char* what;
        DeviceFacts facts;
        DeviceVerdict verdict;
    } cases[] = {
        {"serial-core port with no UART (type 0)", facts(4, 65, 0), V::NoDevice},
        {"serial-core 16550A (type 4)", facts(4, 65, 4), V::Usable},
        {"USB-serial: no type attribute", facts(188, 0), V::Usable},
        {"CDC-ACM: no type attribute", facts(166, 0), V::Usable},
        {"pseudo-terminal", facts(136, 3), V::Usable},
        {"/dev/ptmx", facts(5, 2), V::NoDevice},
        {"/dev/tty, no controlling terminal", facts(5, 0), V::NoDevice},
        {"/dev/tty, a controlling terminal", with(facts(5, 0), &DeviceFacts::hasControllingTerminal), V::InUse},
        {"/dev/console", facts(5, 1), V::InUse},
        {"active console UART", with(facts(4, 64, 4), &DeviceFacts::isActiveConsole), V::InUse},
        {"a session's terminal", with(facts(136, 3), &DeviceFacts::isSessionTerminal), V::InUse},
        {"a session's terminal on a serial line", with(facts(4, 65, 4), &DeviceFacts::isSessionTerminal), V::InUse},
        {"a terminal elsewhere, not this one", with(facts(136, 3), &DeviceFacts::hasControllingTerminal), V::Usable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Judge(c.facts), c.verdict) << c.what;
        EXPECT_STRNE(VerdictReason(c.facts), "") << c.what;
    }
}

// A sysfs and a /proc of our own making, as the kernel lays them out.
struct FakeKernel {
    FakeKernel()
    {
        fs::create_directories(root.Path() / "sys/dev/char");
        fs::create_directories(root.Path() / "proc/self");
        Write("proc/self/stat", "42 (test) S 1 42 42 0 -1 4194560 0");
    }
    KernelRoots Roots() const { return {(root.Path() / "sys").string(), (root.Path() / "proc").string()}; }
    void Write(const std::string& relative, const std::string& text) const
    {
        fs::create_directories((root.Path() / relative).parent_path());
        std::ofstream(root.Path() / relative) << text;
    }
    // The device's folder under sys/devices, linked from sys/dev/char.
    std::string Device(dev_t device, const std::string& folder) const
    {
        const fs::path path = root.Path() / "sys/devices" / folder;
        fs::create_directories(path);
        fs::create_symlink(path, root.Path() / "sys/dev/char" / NumberOf(device));
        return (fs::path("sys/devices") / folder).string();
    }
    // A USB serial adapter's tty, under the USB device that names it.
    void UsbDevice(dev_t device, const std::string& maker, const std::string& product, const std::string& serial) const
    {
        const std::string usb = "pci0000:00/usb1/1-1";
        Device(device, usb + "/1-1:1.0/ttyUSB0/tty/ttyUSB0");
        Write("sys/devices/" + usb + "/idVendor", "0403\n");
        Write("sys/devices/" + usb + "/manufacturer", maker + "\n");
        Write("sys/devices/" + usb + "/product", product + "\n");
        Write("sys/devices/" + usb + "/serial", serial + "\n");
    }
    static std::string NumberOf(dev_t device)
    {
        return std::to_string(major(device)) + ":" + std::to_string(minor(device));
    }
    static std::string TtyNr(dev_t device)
    {
        return std::to_string((minor(device) & 0xff) | (major(device) << 8) | ((minor(device) & ~0xffu) << 12));
    }
    TempFolder root;
};

TEST(KernelView, ReadsSysfsAndProc)
{
    FakeKernel k;
    const dev_t placeholder = makedev(4, 65), uart = makedev(4, 66), console = makedev(4, 64),
                usb = makedev(188, 0), login = makedev(4, 300), mine = makedev(136, 9);
    k.Write(k.Device(placeholder, "platform/serial8250/tty/ttyS1") + "/type", "0\n");
    k.Write(k.Device(uart, "platform/serial8250/tty/ttyS2") + "/type", "4\n");
    k.Write(k.Device(console, "platform/serial8250/tty/ttyS0") + "/type", "4\n");
    k.Write("sys/class/tty/ttyS0/dev", "4:64\n");
    k.Write("sys/class/tty/tty0/dev", "4:0\n");
    k.Write("sys/class/tty/console/active", "tty0 ttyS0\n");
    k.UsbDevice(usb, "FTDI", "FT232R USB UART", "A50285BI");
    // A getty on a serial line; its name holds what would trip a naive parse.
    k.Write("proc/777/stat", "777 (agetty) (x) S 1 777 777 " + FakeKernel::TtyNr(login) + " -1 0");
    k.Write("proc/778/stat", "778 (gone");  // ended while it was read

    const KernelView view(k.Roots());
    const struct {
        const char* what;
        dev_t device;
        DeviceVerdict verdict;
    } cases[] = {
        {"placeholder UART", placeholder, DeviceVerdict::NoDevice},
        {"16550A", uart, DeviceVerdict::Usable},
        {"the active console", console, DeviceVerdict::InUse},
        {"USB-serial", usb, DeviceVerdict::Usable},
        {"a login line", login, DeviceVerdict::InUse},
        {"/dev/tty, no controlling terminal", makedev(5, 0), DeviceVerdict::NoDevice},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Judge(view.Inspect(c.device)), c.verdict) << c.what;
    EXPECT_EQ(view.Inspect(uart).serialCoreType, 4);
    EXPECT_FALSE(view.Inspect(usb).serialCoreType.has_value());

    // Our own terminal, found through /proc/self.
    k.Write("proc/self/stat", "42 (test) S 1 42 42 " + FakeKernel::TtyNr(mine) + " -1 0");
    EXPECT_EQ(Judge(view.Inspect(mine)), DeviceVerdict::InUse);
    EXPECT_EQ(Judge(view.Inspect(makedev(5, 0))), DeviceVerdict::InUse);

    EXPECT_EQ(view.UsbDescription(usb), "FTDI FT232R USB UART, A50285BI");
    EXPECT_EQ(view.UsbDescription(uart), "");
    EXPECT_EQ(view.UsbDescription(makedev(188, 1)), "") << "no such device";
}

TEST(TBComPort, OnlyTheSerialCoresTypeZeroMeansNoDevice)
{
    // A real pseudo-terminal stands in for each kind of port; the sysfs
    // attribute the kernel would give it is the test's input.  Pseudo-
    // terminals answer TIOCGSERIAL with ENOTTY and USB ports with type 0:
    // neither may count.
    const struct {
        const char* what;
        const char* type;  // nullptr: no attribute
        const char* text;
    } cases[] = {
        {"serial-core port, type 0", "0\n", kNoSuchPort},
        {"serial-core 16550A", "4\n", "(no error)"},
        {"USB-serial or CDC-ACM: no attribute", nullptr, "(no error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernel k;
        Pty pty;
        struct stat slave{};
        ASSERT_EQ(::stat(pty.SlavePath().c_str(), &slave), 0);
        const std::string folder = k.Device(slave.st_rdev, "tty/port");
        if (c.type)
            k.Write(folder + "/type", c.type);
        TBComPort port(PortNameMap(), KernelView(k.Roots()));
        port.SetPort(pty.SlavePath());
        EXPECT_EQ(ErrorOf([&] { port.Open(); }), c.text);
        EXPECT_EQ(port.IsOpen(), std::string(c.text) == "(no error)");
    }
}

termios SettingsOf(int fd)
{
    termios tio{};
    EXPECT_EQ(::tcgetattr(fd, &tio), 0);
    return tio;
}

bool SameSettings(const termios& a, const termios& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(TBComPort, TerminalsOfSessionsAreBusyAndUntouched)
{
    TempFolder dev;
    Pty pty;
    dev.Link("ttyUSB0", pty.SlavePath());
    // A login-like session: a process whose controlling terminal this is.
    // It first tries the port itself, as /dev/tty and by its name.
    QProcess session;
    session.start(OPEN_PROBE, {QString::fromStdString(pty.SlavePath()), "/dev/tty",
                               QString::fromStdString(pty.SlavePath())});
    ASSERT_TRUE(session.waitForStarted());
    const termios before = SettingsOf(pty.Master());
    QByteArray said;
    const auto lines = [&] {
        said += session.readAllStandardOutput();
        return said.count('\n');
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines() >= 2 || session.state() != QProcess::Running; }, 10000));
    const QList<QByteArray> outcomes = said.split('\n');
    ASSERT_GE(outcomes.size(), 2) << session.readAllStandardError().toStdString();
    EXPECT_EQ(outcomes[0].toStdString(), kBusy) << "/dev/tty from inside the session";
    EXPECT_EQ(outcomes[1].toStdString(), kBusy) << "its own terminal by name";

    // From outside the session: by its path, through a link, by a COM name.
    TBComPort port{PortNameMap(dev.Str())};
    for (const std::string& name : {pty.SlavePath(), dev.Str() + "/ttyUSB0", std::string("COM5")}) {
        port.SetPort(name);
        EXPECT_EQ(ErrorOf([&] { port.Open(); }), kBusy) << name;
    }
    EXPECT_TRUE(SameSettings(SettingsOf(pty.Master()), before)) << "the terminal was reconfigured";

    session.closeWriteChannel();
    ASSERT_TRUE(session.waitForFinished(10000));
    EXPECT_EQ(session.exitCode(), 0) << session.readAllStandardError().toStdString();
}

// ---- link control ----------------------------------------------------------

struct FakeSelector : PortSelector {
    void ClearItemsAndText() override
    {
        items.clear();
        text.clear();
    }
    void AddItem(const std::string& name, const std::string& description) override
    {
        items.push_back(name);
        descriptions.push_back(description);
    }
    std::vector<std::string> Items() const override { return items; }
    std::string Text() const override { return text; }
    void SetText(const std::string& t) override { text = t; }
    std::vector<std::string> items;
    std::vector<std::string> descriptions;
    std::string text = "COM1";
};

// Link control over a temp device folder (and, if given, a sysfs and /proc
// of the test's own), wired as the window wires it.  The log it clears is
// the chunks its port delivered: what the window makes of them is the
// window tests' business.
struct Link : LinkLog {
    explicit Link(const TempFolder& dev, KernelView kernel = KernelView())
        : control(selector, *this, PortNameMap(dev.Str()), std::move(kernel))
    {
        control.SetUp([this](TBComPort* sender, int count) { chunks.push_back(sender->Read(count)); });
    }
    void ClearLog() override
    {
        chunks.clear();
        ++clears;
    }
    // The switch as the selector's change event runs it: errors are caught.
    std::string Switch(const std::string& text)
    {
        selector.text = text;
        return ErrorOf([this] { control.SwitchPort(); });
    }
    FakeSelector selector;
    std::vector<Chunk> chunks;
    int clears = 0;
    LinkControl control;
};

TEST(LinkControl, SetUpAppliesLineSettings)
{
    TempFolder dev;
    Link link(dev);
    TBComPort& port = link.control.ComPort();
    EXPECT_EQ(port.BaudRate(), br19200);
    EXPECT_EQ(port.ByteSize(), bs8);
    EXPECT_EQ(port.Parity(), paNone);
    EXPECT_TRUE(static_cast<bool>(port.OnRxChar()));
    EXPECT_FALSE(link.control.PortConnected());
}

TEST(LinkControl, ScanListsFreePortsInTableOrder)
{
    TempFolder dev;
    Pty com3, com7, com10, held, exclusive;
    dev.Link("ttyUSB2", com7.SlavePath());    // COM7, linked first on purpose
    dev.Link("ttyS2", com3.SlavePath());      // COM3
    dev.Link("ttyACM0", com10.SlavePath());   // COM10
    dev.Link("ttyS0", held.SlavePath());      // COM1, flock'ed by another program
    dev.Link("ttyS3", exclusive.SlavePath()); // COM4, in exclusive mode elsewhere
    dev.Link("ttyUSB0", (dev.Path() / "missing").string());  // COM5
    OtherOpener holder(held.SlavePath(), OtherOpener::Flock);
    OtherOpener exclusiveHolder(exclusive.SlavePath(), OtherOpener::Exclusive);

    Link link(dev);
    link.selector.items = {"COM1", "COM2"};
    link.control.ScanPorts();
    EXPECT_EQ(link.selector.items, (std::vector<std::string>{"COM3", "COM7", "COM10"}));
    EXPECT_EQ(link.selector.text, "");
    EXPECT_FALSE(link.control.ComPort().IsOpen());
    EXPECT_FALSE(link.control.PortConnected());
    for (const Pty* p : {&com3, &com7, &com10})
        EXPECT_EQ(DescriptorsOpenOn(p->SlavePath()), 0) << p->SlavePath();

    // The initial selection opens the first listed port.
    link.control.SelectInitialPort();
    EXPECT_EQ(link.selector.text, "COM3");
    EXPECT_TRUE(link.control.PortConnected());
    EXPECT_EQ(DescriptorsOpenOn(com3.SlavePath()), 1);
    EXPECT_EQ(link.clears, 1) << "the first switch clears the initial text";
}

TEST(LinkControl, NoOpenablePort)
{
    TempFolder dev;
    Link link(dev);
    link.control.ScanPorts();
    EXPECT_TRUE(link.selector.items.empty());
    EXPECT_EQ(ErrorOf([&] { link.control.SelectInitialPort(); }), kNoSuchPort);
    EXPECT_EQ(link.selector.text, "");
    EXPECT_FALSE(link.control.PortConnected());
}

TEST(LinkControl, SwitchingPorts)
{
    TempFolder dev;
    Pty com3, com7;
    dev.Link("ttyS2", com3.SlavePath());
    dev.Link("ttyUSB2", com7.SlavePath());
    Link link(dev);

    ASSERT_EQ(link.Switch("COM3"), "(no error)");
    EXPECT_TRUE(link.control.PortConnected());
    com3.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.chunks.size() == 1; }, 5000));

    // Typing: each keystroke is a switch; "C" closes COM3, clears the log and
    // names no port.
    EXPECT_EQ(link.Switch("C"), kNoSuchPort);
    EXPECT_FALSE(link.control.PortConnected());
    EXPECT_TRUE(link.chunks.empty());
    EXPECT_EQ(DescriptorsOpenOn(com3.SlavePath()), 0);
    EXPECT_EQ(link.control.ComPort().Port(), "C") << "the text is taken verbatim";

    // A typed name that is not in the list but names a device opens.
    EXPECT_EQ(link.Switch("com7"), "(no error)");
    EXPECT_TRUE(link.control.PortConnected());
    com7.Write({0x01, 0x02, 0x03});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.chunks.size() == 1; }, 5000));

    // Choosing the open port again closes and reopens it.
    EXPECT_EQ(link.Switch("com7"), "(no error)");
    EXPECT_TRUE(link.chunks.empty());
    EXPECT_TRUE(link.control.PortConnected());
    EXPECT_EQ(DescriptorsOpenOn(com7.SlavePath()), 1);
    com7.Write({0xFC, 0xFD, 0xFE});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.chunks.size() == 1; }, 5000));
    EXPECT_EQ(link.chunks[0], (Bytes{0xFC, 0xFD, 0xFE}));

    // A port busy elsewhere: the switch fails and the link stays down.
    OtherOpener holder(com3.SlavePath(), OtherOpener::Flock);
    EXPECT_EQ(link.Switch("COM3"), kBusy);
    EXPECT_FALSE(link.control.PortConnected());
    EXPECT_EQ(DescriptorsOpenOn(com7.SlavePath()), 0);
}

TEST(LinkControl, PulledCableShowsNotConnectedAndNextSwitchWorks)
{
    TempFolder dev;
    auto com3 = std::make_unique<Pty>();
    Pty com7;
    dev.Link("ttyS2", com3->SlavePath());
    dev.Link("ttyUSB2", com7.SlavePath());
    Link link(dev);
    ASSERT_EQ(link.Switch("COM3"), "(no error)");
    EXPECT_TRUE(link.control.PortConnected());

    com3->HangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.control.PortConnected(); }, 5000));
    EXPECT_LT(CpuMsWhileIdle(300), 60.0);
    EXPECT_FALSE(link.control.PortConnected());
    EXPECT_TRUE(link.chunks.empty()) << "a hang-up is not a chunk";

    EXPECT_EQ(link.Switch("COM7"), "(no error)");
    com7.Write({0x04});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.chunks.size() == 1; }, 5000));
    EXPECT_TRUE(link.control.PortConnected());
}

TEST(TBComPort, EveryPortIsLeftAsFound)
{
    // Another program uses the terminal without a lock, canonical with echo
    // at 115200.
    TempFolder dev;
    Pty pty;
    dev.Link("ttyS2", pty.SlavePath());
    const int other = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    termios theirs = SettingsOf(other);
    ::cfsetspeed(&theirs, B115200);
    theirs.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(other, TCSANOW, &theirs), 0);
    const termios before = SettingsOf(pty.Master());

    Link link(dev);
    link.control.ScanPorts();
    EXPECT_EQ(link.selector.items, std::vector<std::string>{"COM3"});
    EXPECT_TRUE(SameSettings(SettingsOf(pty.Master()), before)) << "after the scan";

    TBComPort& port = link.control.ComPort();
    port.SetPort("COM3");
    ASSERT_TRUE(port.Open());
    const termios ours = SettingsOf(pty.Master());
    EXPECT_EQ(::cfgetispeed(&ours), B19200) << "ours while open";
    port.Close();
    EXPECT_TRUE(SameSettings(SettingsOf(pty.Master()), before)) << "after an open and a close";
    ::close(other);
}

TEST(LinkControl, ListedPortsNameTheirDevices)
{
    TempFolder dev;
    FakeKernel k;
    Pty usb, uart;
    dev.Link("ttyUSB0", usb.SlavePath());
    dev.Link("ttyS2", uart.SlavePath());
    struct stat slave{};
    ASSERT_EQ(::stat(usb.SlavePath().c_str(), &slave), 0);
    k.UsbDevice(slave.st_rdev, "FTDI", "FT232R USB UART", "A50285BI");

    Link link(dev, KernelView(k.Roots()));
    link.control.ScanPorts();
    EXPECT_EQ(link.selector.items, (std::vector<std::string>{"COM3", "COM5"}));
    EXPECT_EQ(link.selector.descriptions, (std::vector<std::string>{
        "COM3 — " + dev.Str() + "/ttyS2",
        "COM5 — " + dev.Str() + "/ttyUSB0 — FTDI FT232R USB UART, A50285BI",
    }));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
