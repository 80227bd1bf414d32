// The serial layer on Windows, run under Wine with null-modem pairs of
// pseudo-terminals as COM ports (wine-run, MORVENAL_WINE_LINES): COM5 hears
// what COM6 is written, COM7 what COM8 is, COM9 what COM10 is.  Requests to
// the Linux side go through files in the helper's control folder.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "link/BComPort.h"
#include "link/Device.h"
#include "link/LinkControl.h"

#include "RunUntil.h"

using namespace morvenal::link;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::string ControlFile(const std::string& name)
{
    const char* folder = std::getenv("MORVENAL_LINES_CONTROL");
    return std::string(folder ? folder : ".") + "\\" + name;
}

// Asks the Linux side to hang up a line, as a pulled adapter would.
void HangUp(const std::string& port)
{
    std::ofstream(ControlFile("hangup-" + port)) << "now";
}

// Asks the Linux side for a line hung up to be made anew under its name, as
// an adapter plugged back in.
void PlugBack(const std::string& port)
{
    std::ofstream(ControlFile("plugback-" + port)) << "now";
}

// CPU time of this process, user and kernel, in milliseconds.
double CpuMs()
{
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto ms = [](const FILETIME& t) {
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e4;
    };
    return ms(kernel) + ms(user);
}

// The other end of a line, as the simulator takes it.
struct Writer {
    explicit Writer(const std::string& port) : device(*PortNameMap().DevicePath(port), DeviceSetup{}, SystemView()) {}
    void Send(const Bytes& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size())
            done += device.Write(bytes.data() + done, bytes.size() - done);
    }
    Device device;
};

class PortOnWine : public ::testing::Test {
protected:
    void Listen(const std::string& name)
    {
        port.SetPort(name);
        port.SetOnRxChar([this](TBComPort* sender, int count) {
            counts.push_back(count);
            const ChunkView chunk = sender->Read(count);
            received.insert(received.end(), chunk.begin(), chunk.end());
        });
        ASSERT_TRUE(port.Open());
    }

    TBComPort port;
    std::vector<int> counts;
    Bytes received;
};

TEST_F(PortOnWine, EachWriteAFarApartIsOneDelivery)
{
    Listen("COM5");
    Writer writer("COM6");
    Bytes sent;
    for (int i = 0; i < 10; ++i) {
        const Bytes codegram = {static_cast<std::uint8_t>(i << 2), 0x05, 0x06};
        writer.Send(codegram);
        sent.insert(sent.end(), codegram.begin(), codegram.end());
        RunUntil([&] { return received.size() == sent.size(); }, 10000);
        RunUntil([] { return false; }, 100);
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(counts, std::vector<int>(10, 3));
}

TEST_F(PortOnWine, EveryByteArrivesInOrder)
{
    Listen("COM5");
    Writer writer("com6");  // any case
    std::mt19937 random(5);
    Bytes sent(60000);
    for (auto& b : sent)
        b = static_cast<std::uint8_t>(random());
    for (std::size_t at = 0; at < sent.size(); at += 1000)
        writer.Send(Bytes(sent.begin() + static_cast<std::ptrdiff_t>(at),
                          sent.begin() + static_cast<std::ptrdiff_t>(at + 1000)));
    ASSERT_TRUE(RunUntil([&] { return received.size() >= sent.size(); }, 60000)) << received.size() << " bytes";
    EXPECT_EQ(received, sent);
    for (const int count : counts)
        EXPECT_GT(count, 0);
}

TEST_F(PortOnWine, CloseDuringAWaitReturnsAtOnceAndReleasesThePort)
{
    for (int i = 0; i < 20; ++i) {
        Listen("COM9");
        RunUntil([] { return false; }, 20);  // the reader is waiting now
        QElapsedTimer timer;
        timer.start();
        port.Close();
        // A generous ceiling: a stop that is not heard waits forever.
        EXPECT_LT(timer.elapsed(), 2000);
        EXPECT_FALSE(port.Connected());
        // Released: anyone may take it now.
        EXPECT_NO_THROW(Device(R"(\\.\COM9)", DeviceSetup{}, SystemView()));
    }
}

bool UnderWine()
{
    return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST_F(PortOnWine, ASecondOpenerIsToldTheBusyText)
{
    Listen("COM9");
    if (UnderWine())
        GTEST_SKIP() << "Wine checks sharing for files only and lets a second opener have a COM port; Windows' "
                        "drivers refuse it with ERROR_ACCESS_DENIED, which the error table maps to the busy text";
    try {
        Device second(R"(\\.\COM9)", DeviceSetup{}, SystemView());
        ADD_FAILURE() << "opened twice";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), kBusy) << e.Detail();
    }
}

TEST(PortNamesOnWine, NamesWithNoDevice)
{
    TBComPort port;
    for (const char* name : {"COM15", R"(\\.\COM99)", "", "C", "/dev/ttyS0"}) {
        port.SetPort(name);
        try {
            port.Open();
            ADD_FAILURE() << name << " opened";
        } catch (const EComPort& e) {
            EXPECT_STREQ(e.what(), kNoSuchPort) << name << ": " << e.Detail();
        }
    }
}

// What a view of the link shows, as link control tells it.
struct Selector {
    explicit Selector(LinkControl& link)
    {
        link.SetOnListChanged([this, &link] {
            items.clear();
            for (const LinkControl::ListedPort& port : link.Ports())
                items.push_back(port.name);
            text = link.Chosen();
        });
    }
    std::vector<std::string> items;
    std::string text;
};

TEST(LinkOnWine, ScanListsThePortsWineHasAndAHangUpShowsNotConnected)
{
    LinkControl link;
    Selector selector(link);
    int events = 0;
    link.SetUp([&](TBComPort* sender, int count) {
        ++events;
        sender->Read(count);
    });
    link.ScanPorts();
    EXPECT_EQ(selector.items, (std::vector<std::string>{"COM5", "COM6", "COM7", "COM8", "COM9", "COM10"}));
    link.SwitchPort("COM7");
    ASSERT_TRUE(link.PortConnected());

    HangUp("COM7");
    ASSERT_TRUE(RunUntil([&] { return !link.PortConnected(); }, 10000)) << "the status never follows";
    // No spinning and no events once the line is gone.
    const int eventsThen = events;
    const double cpuBefore = CpuMs();
    RunUntil([] { return false; }, 500);
    EXPECT_LT(CpuMs() - cpuBefore, 250);
    EXPECT_EQ(events, eventsThen);
    EXPECT_FALSE(link.ComPort().Connected());
    // And the next switch works.
    link.SwitchPort("COM5");
    EXPECT_TRUE(link.PortConnected());
}

// A COM name stays with its adapter on Windows: a line that goes is tried
// again under its own name, and carries on when it is back.
TEST(LinkOnWine, AComPortThatGoesIsOpenedAgainWhenItIsBack)
{
    LinkControl link;
    Selector selector(link);
    std::vector<Bytes> chunks;
    link.SetUpReading([&](ChunkView chunk, DeliveryTime) { chunks.emplace_back(chunk.begin(), chunk.end()); }, {});
    std::vector<std::string> changes;
    link.SetOnLinkChange([&](LinkControl::LinkChange change, const std::string&, const std::string&) {
        changes.push_back(change == LinkControl::LinkChange::Lost ? "lost" : "back");
    });
    link.SwitchPort("COM9");
    ASSERT_TRUE(link.PortConnected());
    {
        Writer writer("COM10");
        writer.Send({0x01, 0x02, 0x03});
        ASSERT_TRUE(RunUntil([&] { return chunks.size() == 1; }, 10000));
    }

    HangUp("COM9");
    ASSERT_TRUE(RunUntil([&] { return link.Away(); }, 10000));
    EXPECT_FALSE(link.TryReturn()) << "not back yet";
    PlugBack("COM9");
    ASSERT_TRUE(RunUntil([] { return !std::ifstream(ControlFile("plugback-COM9")).good(); }, 10000))
        << "the line was not made anew";
    // Tried by link control itself, once a second.
    ASSERT_TRUE(RunUntil([&] { return !link.Away(); }, 20000)) << "never back";
    EXPECT_TRUE(link.PortConnected());
    EXPECT_EQ(link.Chosen(), "COM9");
    // What the device sends once it is back reaches the program.
    std::ofstream(ControlFile("send-COM9"), std::ios::binary) << "\x04\x05\x06";
    ASSERT_TRUE(RunUntil([&] { return chunks.size() == 2; }, 10000));
    EXPECT_EQ(chunks, (std::vector<Bytes>{{0x01, 0x02, 0x03}, {0x04, 0x05, 0x06}}));
    EXPECT_EQ(changes, (std::vector<std::string>{"lost", "back"}));
}

// morvenal-sim on Windows sends through one port of a null-modem pair, and
// Morvenal's port hears every codegram on the other.
TEST_F(PortOnWine, TheSimulatorSendsThroughAPairOfPorts)
{
    Listen("COM5");
    std::wstring command = L"\"" MORVENAL_SIM L"\" --port COM6 --fixed 4161 --rate 20 --seconds 1 --quiet";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(
        ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    ASSERT_TRUE(RunUntil([&] { return ::WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0; }, 30000));
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    EXPECT_EQ(code, 0u);
    RunUntil([&] { return received.size() >= 60; }, 5000);
    ASSERT_EQ(received.size(), 60u) << "20 codegrams";
    for (std::size_t at = 0; at < received.size(); at += 3)
        EXPECT_EQ(Bytes(received.begin() + static_cast<std::ptrdiff_t>(at),
                        received.begin() + static_cast<std::ptrdiff_t>(at + 3)),
                  (Bytes{0x04, 0x05, 0x06}));
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
