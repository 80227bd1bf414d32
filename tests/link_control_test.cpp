// Link control: the scan, the switch, a pulled cable, a device that comes
// back, ports left as found.
#include <gtest/gtest.h>

#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "link/BComPort.h"
#include "link/KernelView_linux.h"
#include "link/LinkControl.h"
#include "link/PortNames.h"
#include "LinkTestSupport.h"

using namespace morvenal;
using namespace morvenal::link;
using namespace morvenal::link_tests;

namespace {

// ---- link control ----------------------------------------------------------

// What a view of the link shows, as link control tells it: the list, what
// each name stands for, and the name chosen.
struct ShownList {
    std::vector<std::string> items;
    std::vector<std::string> descriptions;
    std::string text = "COM1";
};

// Link control over a temp device folder (and, if given, a sysfs and /proc
// of the test's own), wired as the program wires it: each delivery read and
// handed on with its time.  The log it begins anew is the chunks its port
// delivered: what the program makes of them is the window tests' business.
struct Link {
    explicit Link(const TempFolder& dev, KernelView kernel = KernelView())
        : control(PortNameMap(dev.Str()), std::move(kernel))
    {
        control.SetUpReading(
            [this](ChunkView chunk, DeliveryTime at) {
                EXPECT_TRUE(times.empty() || at >= times.back()) << "times come in order";
                chunks.push_back(Copy(chunk));
                times.push_back(at);
            },
            {});
        control.SetOnNewLog([this] {
            chunks.clear();
            ++clears;
        });
        control.SetOnListChanged([this] {
            selector.items.clear();
            selector.descriptions.clear();
            for (const LinkControl::ListedPort& port : control.Ports()) {
                selector.items.push_back(port.name);
                selector.descriptions.push_back(port.description);
            }
            selector.text = control.Chosen();
        });
    }
    // The switch as the selector's change event runs it: errors are caught.
    std::optional<PortError> Switch(const std::string& text)
    {
        selector.text = text;
        return ErrorOf([this, text] { control.SwitchPort(text); });
    }
    // What link control told of the chosen port's device: "lost" or "back".
    void HearChanges()
    {
        control.SetOnLinkChange([this](LinkControl::LinkChange change, const std::string&, const std::string&) {
            changes.push_back(change == LinkControl::LinkChange::Lost ? "lost" : "back");
        });
    }
    ShownList selector;
    std::vector<std::string> changes;
    std::vector<Bytes> chunks;
    std::vector<DeliveryTime> times;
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
    dev.Link("ttyUSB2", com7.SlavePath());                   // COM7, linked first on purpose
    dev.Link("ttyS2", com3.SlavePath());                     // COM3
    dev.Link("ttyACM0", com10.SlavePath());                  // COM10
    dev.Link("ttyS0", held.SlavePath());                     // COM1, flock'ed by another program
    dev.Link("ttyS3", exclusive.SlavePath());                // COM4, in exclusive mode elsewhere
    dev.Link("ttyUSB0", (dev.Path() / "missing").string());  // COM5
    OtherOpener holder(held.SlavePath(), OtherOpener::Flock);
    OtherOpener exclusiveHolder(exclusive.SlavePath(), OtherOpener::Exclusive);

    Link link(dev);
    link.selector.items = {"COM1", "COM2"};
    link.control.ScanPorts();
    EXPECT_EQ(link.selector.items, (std::vector<std::string>{"COM3", "COM7", "COM10"}));

    // Ports served over the network used before follow, unprobed.
    link.control.SetNamedPorts({"rfc2217://bench-pi:2001", "COM3", "tcp://[::1]:2000"});
    link.control.ScanPorts();
    EXPECT_EQ(link.selector.items,
              (std::vector<std::string>{"COM3", "COM7", "COM10", "rfc2217://bench-pi:2001", "tcp://[::1]:2000"}));
    EXPECT_EQ(link.selector.descriptions[3], "rfc2217://bench-pi:2001 — a port served over telnet (RFC 2217)");
    link.control.SetNamedPorts({});
    link.control.ScanPorts();
    EXPECT_EQ(link.selector.text, "");
    EXPECT_FALSE(link.control.ComPort().Connected());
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
    EXPECT_EQ(ErrorOf([&] { link.control.SelectInitialPort(); }), PortError::NoSuchPort);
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

    ASSERT_EQ(link.Switch("COM3"), std::nullopt);
    EXPECT_TRUE(link.control.PortConnected());
    com3.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.chunks.size() == 1; }, 5000));

    // Typing: each keystroke is a switch; "C" closes COM3, clears the log and
    // names no port.
    EXPECT_EQ(link.Switch("C"), PortError::NoSuchPort);
    EXPECT_FALSE(link.control.PortConnected());
    EXPECT_TRUE(link.chunks.empty());
    EXPECT_EQ(DescriptorsOpenOn(com3.SlavePath()), 0);
    EXPECT_EQ(link.control.ComPort().Port(), "C") << "the text is taken verbatim";

    // A typed name that is not in the list but names a device opens.
    EXPECT_EQ(link.Switch("com7"), std::nullopt);
    EXPECT_TRUE(link.control.PortConnected());
    com7.Write({0x01, 0x02, 0x03});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.chunks.size() == 1; }, 5000));

    // Choosing the open port again closes and reopens it.
    EXPECT_EQ(link.Switch("com7"), std::nullopt);
    EXPECT_TRUE(link.chunks.empty());
    EXPECT_TRUE(link.control.PortConnected());
    EXPECT_EQ(DescriptorsOpenOn(com7.SlavePath()), 1);
    com7.Write({0xFC, 0xFD, 0xFE});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.chunks.size() == 1; }, 5000));
    EXPECT_EQ(link.chunks[0], (Bytes{0xFC, 0xFD, 0xFE}));

    // A port busy elsewhere: the switch fails and the link stays down.
    OtherOpener holder(com3.SlavePath(), OtherOpener::Flock);
    EXPECT_EQ(link.Switch("COM3"), PortError::Busy);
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
    ASSERT_EQ(link.Switch("COM3"), std::nullopt);
    EXPECT_TRUE(link.control.PortConnected());

    com3->HangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link.control.PortConnected(); }, 5000));
    EXPECT_LT(CpuMsWhileIdle(300), 60.0);
    EXPECT_FALSE(link.control.PortConnected());
    EXPECT_TRUE(link.chunks.empty()) << "a hang-up is not a chunk";

    EXPECT_EQ(link.Switch("COM7"), std::nullopt);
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
    struct stat slave {};
    ASSERT_EQ(::stat(usb.SlavePath().c_str(), &slave), 0);
    k.UsbDevice(slave.st_rdev, "FTDI", "FT232R USB UART", "A50285BI");

    Link link(dev, KernelView(k.Roots()));
    link.control.ScanPorts();
    EXPECT_EQ(link.selector.items, (std::vector<std::string>{"COM3", "COM5"}));
    EXPECT_EQ(link.selector.descriptions,
              (std::vector<std::string>{
                  "COM3 — " + dev.Str() + "/ttyS2",
                  "COM5 — " + dev.Str() + "/ttyUSB0 — FTDI FT232R USB UART, A50285BI",
              }));
}

// ---- a device that comes and goes ------------------------------------------

// The node name now stands for another device (a pseudo-terminal playing an
// adapter that was plugged back in).
void Replug(const TempFolder& dev, const std::string& node, const Pty& pty)
{
    std::error_code ignored;
    fs::remove(dev.Path() / node, ignored);
    dev.Link(node, pty.SlavePath());
}

// A pseudo-terminal that plays an adapter: the same adapter, whichever
// pseudo-terminal stands for it now.
void Adapter(const FakeKernel& k, const Pty& pty)
{
    k.UsbAdapter(DeviceNumberOf(pty.SlavePath()), "1-1", "0403", "6001", "A50285BI");
}

// The adapter is pulled out: its pseudo-terminal hangs up, and the kernel
// takes its entry away (its number may go to another program's next one).
void PullOut(const FakeKernel& k, Pty& pty)
{
    const dev_t gone = DeviceNumberOf(pty.SlavePath());
    pty.HangUp();
    k.Unplug(gone);
}

TEST(LinkControl, APseudoTerminalThatWentIsNotReopened)
{
    // Its number goes to the next one the kernel makes, for whoever asks:
    // opening that would take another program's line.
    TempFolder dev;
    auto first = std::make_unique<Pty>();
    dev.Link("ttyS2", first->SlavePath());
    Link link(dev);
    ASSERT_EQ(link.Switch("COM3"), std::nullopt);
    first->HangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.Away(); }, 5000));
    Pty someoneElses;
    Replug(dev, "ttyS2", someoneElses);
    EXPECT_FALSE(link.control.TryReturn());
    EXPECT_TRUE(link.control.Away());
    EXPECT_FALSE(link.control.ComPort().Connected());
}

TEST(LinkControl, ADeviceThatComesBackIsOpenedAgainAndTheLogKept)
{
    TempFolder dev;
    FakeKernel k;
    auto first = std::make_unique<Pty>();
    dev.Link("ttyS2", first->SlavePath());
    Adapter(k, *first);
    Link link(dev, KernelView(k.Roots()));
    link.HearChanges();
    ASSERT_EQ(link.Switch("COM3"), std::nullopt);
    first->Write({0x01, 0x02, 0x03});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.chunks.size() == 1; }, 5000));

    PullOut(k, *first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.Away(); }, 5000));
    EXPECT_EQ(link.changes, std::vector<std::string>{"lost"});
    EXPECT_FALSE(link.control.PortConnected());
    EXPECT_FALSE(link.control.TryReturn()) << "nothing behind the name yet";
    EXPECT_TRUE(link.control.Away());

    Pty second;
    Replug(dev, "ttyS2", second);
    Adapter(k, second);
    ASSERT_TRUE(link.control.TryReturn());
    EXPECT_EQ(link.changes, (std::vector<std::string>{"lost", "back"}));
    EXPECT_FALSE(link.control.Away());
    EXPECT_TRUE(link.control.PortConnected());
    EXPECT_EQ(link.selector.text, "COM3");
    second.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.chunks.size() == 2; }, 5000));
    EXPECT_EQ(link.chunks, (std::vector<Bytes>{{0x01, 0x02, 0x03}, {0x04, 0x05, 0x06}})) << "a return is not a switch";
    EXPECT_EQ(link.clears, 1);

    // Turned off, nothing is tried; turned on again, it is.
    PullOut(k, second);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.Away(); }, 5000));
    link.control.SetReconnecting(false);
    Pty third;
    Replug(dev, "ttyS2", third);
    Adapter(k, third);
    EXPECT_FALSE(link.control.TryReturn());
    EXPECT_TRUE(link.control.Away());
    link.control.SetReconnecting(true);
    EXPECT_TRUE(link.control.TryReturn());

    // Another port chosen meanwhile ends the wait for the one that went.
    PullOut(k, third);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.Away(); }, 5000));
    EXPECT_EQ(link.Switch("COM4"), PortError::NoSuchPort);
    EXPECT_FALSE(link.control.Away());
    EXPECT_FALSE(link.control.TryReturn());
}

TEST(LinkControl, AnAdapterIsFollowedToTheNameItComesBackUnderAndNoOtherIsOpened)
{
    TempFolder dev;
    FakeKernel k;
    auto first = std::make_unique<Pty>();
    dev.Link("ttyUSB0", first->SlavePath());
    k.UsbAdapter(DeviceNumberOf(first->SlavePath()), "1-1", "0403", "6001", "A50285BI");
    Link link(dev, KernelView(k.Roots()));
    link.HearChanges();
    ASSERT_EQ(link.Switch("COM5"), std::nullopt);
    PullOut(k, *first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.Away(); }, 5000));

    // Another adapter of the same make comes in under the old name first.
    Pty other;
    Replug(dev, "ttyUSB0", other);
    k.UsbAdapter(DeviceNumberOf(other.SlavePath()), "1-1", "0403", "6001", "B71100ZZ");
    EXPECT_FALSE(link.control.TryReturn());
    EXPECT_TRUE(link.control.Away());
    EXPECT_FALSE(link.control.ComPort().Connected()) << "another adapter is never opened";
    // Another program can still take it: we hold nothing of it.
    {
        OtherOpener holder(other.SlavePath(), OtherOpener::Flock);
    }

    // Ours is back, in another socket, as ttyUSB1.
    Pty ours;
    dev.Link("ttyUSB1", ours.SlavePath());
    k.UsbAdapter(DeviceNumberOf(ours.SlavePath()), "1-4", "0403", "6001", "A50285BI");
    ASSERT_TRUE(link.control.TryReturn());
    EXPECT_EQ(link.selector.text, "COM6") << "the selector shows the name it came back under";
    EXPECT_EQ(link.control.ComPort().DevicePath(), dev.Str() + "/ttyUSB1");
    ours.Write({0x07});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.chunks.size() == 1; }, 5000));
    EXPECT_EQ(link.changes, (std::vector<std::string>{"lost", "back"}));
    EXPECT_EQ(link.clears, 1);
}

TEST(LinkControl, TheListFollowsWhatIsPluggedIn)
{
    TempFolder dev;
    Pty com3;
    dev.Link("ttyS2", com3.SlavePath());
    Link link(dev);
    link.control.ScanPorts();
    ASSERT_EQ(link.Switch("COM3"), std::nullopt);
    EXPECT_EQ(link.selector.items, std::vector<std::string>{"COM3"});

    auto com7 = std::make_unique<Pty>();
    dev.Link("ttyUSB2", com7->SlavePath());
    link.control.RescanPorts();
    EXPECT_EQ(link.selector.items, (std::vector<std::string>{"COM3", "COM7"}));
    EXPECT_EQ(link.selector.text, "COM3") << "the text stays as it was";
    EXPECT_EQ(link.selector.descriptions.front(), "COM3 — " + dev.Str() + "/ttyS2");
    EXPECT_TRUE(link.control.PortConnected()) << "the open port is not probed";
    com3.Write({0x01});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.chunks.size() == 1; }, 5000));

    com7.reset();
    link.control.RescanPorts();
    EXPECT_EQ(link.selector.items, std::vector<std::string>{"COM3"});
    EXPECT_EQ(link.clears, 1);
}

long ResidentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

TEST(LinkControl, AThousandGoesAndReturnsLeaveNothingBehind)
{
    TempFolder dev;
    FakeKernel k;
    Link link(dev, KernelView(k.Roots()));
    link.HearChanges();
    std::vector<Bytes> sent;
    const auto cycle = [&](int n) {
        Pty pty;
        Replug(dev, "ttyS2", pty);
        Adapter(k, pty);
        if (n == 0)
            ASSERT_EQ(link.Switch("COM3"), std::nullopt);
        else
            ASSERT_TRUE(link.control.TryReturn()) << "cycle " << n;
        const Bytes bytes = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 0xC0};
        pty.Write(bytes);
        sent.push_back(bytes);
        ASSERT_TRUE(WaitForEvents([&] { return link.chunks.size() == sent.size(); })) << "cycle " << n;
        PullOut(k, pty);
        ASSERT_TRUE(WaitForEvents([&] { return link.control.Away(); })) << "cycle " << n;
    };
    // The first hundred settle what the process keeps for good.
    for (int n = 0; n < 100; ++n)
        cycle(n);
    const int threads = ThreadCount();
    const int descriptors = DescriptorCount();
    const long memory = ResidentKiB();
    for (int n = 100; n < 1000; ++n) {
        cycle(n);
        if (HasFatalFailure())
            return;
    }
    EXPECT_TRUE(ThreadCountBecomes(threads)) << ThreadCount() << " threads, " << threads << " before";
    EXPECT_EQ(DescriptorCount(), descriptors);
    // What the test itself keeps of 900 chunks is a few kilobytes.  A race
    // detector keeps a history of every thread it saw, so there it is no
    // measure.
    if (!kUnderThreadSanitizer) {
        EXPECT_LT(ResidentKiB() - memory, 1024) << "KiB more after 900 goes and returns";
    }
    EXPECT_EQ(link.chunks, sent) << "every byte sent while open came once";
    EXPECT_EQ(link.changes.size(), 1999u);
    EXPECT_EQ(link.clears, 1);
}

}  // namespace
