// A port served over the network, against the real ser2net on 127.0.0.1: a
// configuration and a free port of the test's own, serving a pseudo-terminal
// the test writes as the device would.

#include <gtest/gtest.h>

#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "LinkTestSupport.h"
#include "Ser2netFixture.h"
#include "link/LinkControl.h"
#include "link/NetworkPorts.h"
#include "reception/Codegram.h"

using namespace morvenal;
using namespace morvenal::link;
using namespace morvenal::link_tests;

namespace {

// Link control as the program wires it, hearing what it tells.
struct NetLink {
    NetLink()
    {
        control.SetUpReading([this](ChunkView chunk, DeliveryTime) {
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
            ++chunks;
        });
        control.SetOnLinkChange([this](LinkControl::LinkChange change, const std::string&, const std::string& why) {
            changes.push_back(change == LinkControl::LinkChange::Lost       ? "lost: " + why
                                  : change == LinkControl::LinkChange::Back ? "back"
                                                                            : "opened");
        });
        control.SetOnOpenFailed([this](const EComPort& e) { failures.push_back(e); });
        control.SetOnNewLog([this] { bytes.clear(); });
    }
    std::vector<std::uint8_t> bytes;
    int chunks = 0;
    std::vector<std::string> changes;
    std::vector<EComPort> failures;
    LinkControl control;
};

class ServedPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QProcess::execute("ser2net", {"-v"}) != 0)
            GTEST_SKIP() << "ser2net is not installed; the test command installs it";
        server = std::make_unique<Ser2net>(folder);
        server->Plug(pty);
        ASSERT_TRUE(server->Start());
    }
    TempFolder folder;
    Pty pty;
    std::unique_ptr<Ser2net> server;
};

Bytes EveryByte()
{
    Bytes bytes;
    for (int round = 0; round < 3; ++round)
        for (int b = 0; b < 256; ++b)
            bytes.push_back(static_cast<std::uint8_t>(b));
    // The telnet escape where a read is likeliest to cut it.
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFA, 0xFF, 0xF0, 0xFF});
    return bytes;
}

TEST(ServedPorts, EveryByteComesAsSentRawAndOverRfc2217)
{
    if (QProcess::execute("ser2net", {"-v"}) != 0)
        GTEST_SKIP() << "ser2net is not installed; the test command installs it";
    for (const bool rfc2217 : {false, true}) {
        SCOPED_TRACE(rfc2217 ? "rfc2217" : "raw");
        // A server of its own: one lets the device go a moment after its
        // client has, and a client in that moment is told it is busy.
        TempFolder folder;
        Pty pty;
        auto server = std::make_unique<Ser2net>(folder);
        server->Plug(pty);
        ASSERT_TRUE(server->Start());
        NetLink link;
        const std::string name = rfc2217 ? server->Rfc2217() : server->Raw();
        link.control.SwitchPort(name);
        EXPECT_FALSE(link.control.PortConnected()) << "the window never waits for the network";
        ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.PortConnected(); }, 10000))
            << "never connected: " << (link.failures.empty() ? "no failure told" : link.failures.front().Detail());
        EXPECT_EQ(link.changes, std::vector<std::string>{"opened"});
        const Bytes sent = EveryByte();
        for (std::size_t at = 0; at < sent.size(); at += 97)
            pty.Write(Bytes(sent.begin() + static_cast<std::ptrdiff_t>(at),
                            sent.begin() + static_cast<std::ptrdiff_t>(std::min(sent.size(), at + 97))));
        ASSERT_TRUE(QTest::qWaitFor([&] { return link.bytes.size() >= sent.size(); }, 10000))
            << link.bytes.size() << " of " << sent.size();
        EXPECT_EQ(link.bytes, sent);
        EXPECT_EQ(ErrorOf([&] { link.control.SwitchPort(""); }), PortError::NoSuchPort);
    }
}

// The adapter pulled: ser2net closes the connection; while it is away each
// try is told "Device open failure", which is no line and no return; when
// it is back, the link goes on.
TEST_F(ServedPort, APulledDeviceIsFollowedBackAndTheServersWordsNeverShow)
{
    NetLink link;
    link.control.SwitchPort(server->Raw());
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.PortConnected(); }, 10000));
    pty.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.bytes.size() == 3; }, 10000));

    server->Unplug();
    pty.HangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.Away(); }, 10000))
        << "the loss was not seen; told: " << ::testing::PrintToString(link.changes) << ", state "
        << static_cast<int>(link.control.LinkState());
    EXPECT_EQ(link.control.LinkState(), LinkControl::State::Trying);
    // Tries meet the server's "Device open failure", and close (a client
    // that said nothing is closed on gracefully, and the server's side
    // waits out its time); the link keeps trying, and tells nothing of them.
    const int closed = ClosedByServer(server->RawPort());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ClosedByServer(server->RawPort()) >= closed + 2; }, 10000))
        << "no tries seen: " << closed << " then " << ClosedByServer(server->RawPort()) << " on port "
        << server->RawPort();
    EXPECT_EQ(link.control.LinkState(), LinkControl::State::Trying);
    EXPECT_EQ(link.changes.size(), 2u) << ::testing::PrintToString(link.changes);

    Pty back;
    server->Plug(back);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.PortConnected(); }, 10000)) << "never back";
    back.Write({0x08, 0x09, 0x0A});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.bytes.size() == 6; }, 10000));
    EXPECT_EQ(link.bytes, (Bytes{0x04, 0x05, 0x06, 0x08, 0x09, 0x0A})) << "the log goes on, and holds no words";
    ASSERT_EQ(link.changes.size(), 3u);
    EXPECT_EQ(link.changes[0], "opened");
    EXPECT_EQ(link.changes[1].rfind("lost: ", 0), 0u);
    EXPECT_EQ(link.changes[2], "back");
    EXPECT_TRUE(link.failures.empty());
}

TEST_F(ServedPort, AServerThatRestartsIsFollowedBack)
{
    NetLink link;
    link.control.SwitchPort(server->Rfc2217());
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.PortConnected(); }, 10000));
    server->Stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.Away(); }, 10000));
    EXPECT_EQ(link.changes.back(), "lost: the server closed the connection");
    ASSERT_TRUE(server->Start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.PortConnected(); }, 10000));
    pty.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return link.bytes.size() == 3; }, 10000));
    EXPECT_EQ(link.changes.back(), "back");
}

// What a switch to a served port that is not there tells, once the network
// has answered: the port's box, with the reason.
TEST_F(ServedPort, APortThatIsNotThereSaysWhy)
{
    const int nobody = FreePort();
    const struct {
        const char* what;
        std::string name;
        PortError kind;
        std::string says;
    } cases[] = {
        {"the device away at the server", server->Raw(), PortError::NoSuchPort, "Device open failure"},
        {"nothing listening", "tcp://127.0.0.1:" + std::to_string(nobody), PortError::NoSuchPort, "refused"},
        {"no such host", "rfc2217://no-such-host.invalid:2000", PortError::NoSuchPort, "no such host"},
    };
    server->Unplug();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NetLink link;
        link.control.SwitchPort(c.name);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !link.failures.empty(); }, 15000)) << "no failure told";
        EXPECT_EQ(link.failures.front().Kind(), c.kind);
        EXPECT_NE(link.failures.front().Detail().find(c.says), std::string::npos) << link.failures.front().Detail();
        EXPECT_FALSE(link.control.PortConnected());
        EXPECT_EQ(link.control.LinkState(), LinkControl::State::Closed);
        EXPECT_TRUE(link.bytes.empty()) << "the server's words reached the log";
    }
}

}  // namespace

namespace {

// A rig farm in one command: three served ports judged at once, each by
// itself, one report with a verdict each, the exit code the worst.
TEST(ServedPorts, MorvenalCheckJudgesSeveralAtOnce)
{
    if (QProcess::execute("ser2net", {"-v"}) != 0)
        GTEST_SKIP() << "ser2net is not installed; the test command installs it";
    TempFolder folders[3];
    Pty boards[3];
    std::vector<std::unique_ptr<Ser2net>> servers;
    QStringList args;
    for (int i = 0; i < 3; ++i) {
        servers.push_back(std::make_unique<Ser2net>(folders[i]));
        servers.back()->Plug(boards[i]);
        ASSERT_TRUE(servers.back()->Start());
        args << "--port" << QString::fromStdString(i == 1 ? servers.back()->Rfc2217() : servers.back()->Raw());
    }
    TempFolder out;
    const QString junit = QString::fromStdString((out.Path() / "report.xml").string());
    const QString json = QString::fromStdString((out.Path() / "report.json").string());
    // A time, not a count: over TCP two writes may come as one read, and a
    // spoilt codegram in it spoils the read.
    args << QStringLiteral("--for") << QStringLiteral("6s") << QStringLiteral("--gap-limit") << QStringLiteral("60000")
         << QStringLiteral("--junit") << junit << QStringLiteral("--json") << json;
    QProcess check;
    check.start(MORVENAL_CHECK, args);
    ASSERT_TRUE(check.waitForStarted());
    std::string said;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            said += check.readAllStandardError().toStdString();
            std::size_t listening = 0;
            for (std::size_t at = said.find("listening to"); at != std::string::npos;
                 at = said.find("listening to", at + 1))
                ++listening;
            return listening == 3;
        },
        20000))
        << said;
    for (int i = 0; i < 3; ++i)
        for (int code = 0; code < 10; ++code) {
            auto codegram = reception::EncodeCodegram(code * 7);
            if (i == 2 && code == 4)
                codegram[1] ^= 0x03;  // a wrong tag
            boards[i].Write({codegram.begin(), codegram.end()});
            ASSERT_TRUE(boards[i].WaitUntilRead());
        }
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 1) << said << check.readAllStandardError().toStdString();
    const std::string report = ReadFile(junit.toStdString());
    EXPECT_NE(report.find("tests=\"3\" failures=\"1\""), std::string::npos) << report;
    EXPECT_NE(report.find("name=\"" + servers[2]->Raw() + "\" time=\""), std::string::npos) << report;
    EXPECT_TRUE(report.find("неверный признак, байт 2") != std::string::npos
                || report.find("длиннее 3 байт") != std::string::npos)
        << report;
    const std::string verdicts = ReadFile(json.toStdString());
    EXPECT_EQ(verdicts.rfind("{\"holds\": false, \"ports\": [", 0), 0u) << verdicts;
}

}  // namespace

namespace {

// A server of the test's own on 127.0.0.1 that accepts one connection and
// does with it as told.
class OddServer {
public:
    OddServer()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at);
        socklen_t length = sizeof at;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &length);
        port_ = ntohs(at.sin_port);
        ::listen(listener_, 4);
    }
    ~OddServer()
    {
        if (client_ >= 0)
            ::close(client_);
        ::close(listener_);
    }
    std::string Name(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_); }
    // Waits for the client, without running any event loop.
    bool Accept()
    {
        pollfd wait{listener_, POLLIN, 0};
        if (::poll(&wait, 1, 10000) != 1)
            return false;
        client_ = ::accept(listener_, nullptr, nullptr);
        return client_ >= 0;
    }
    void Send(const Bytes& bytes) { [[maybe_unused]] const auto n = ::send(client_, bytes.data(), bytes.size(), 0); }
    // An abortive close: a reset, not an end.
    void Reset()
    {
        linger now{1, 0};
        ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(client_);
        client_ = -1;
    }

private:
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
};

// What an odd server does to the link: the window never waits, nothing of
// the server's own reaches the log, and the link says what became of it.
TEST(OddServers, SilenceResetsAndWordsCutShort)
{
    {
        SCOPED_TRACE("a server that accepts and never sends: a quiet device");
        OddServer server;
        NetLink link;
        link.control.SwitchPort(server.Name("rfc2217"));
        ASSERT_TRUE(server.Accept());
        ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.PortConnected(); }, 10000));
        EXPECT_EQ(link.changes, std::vector<std::string>{"opened"});
    }
    {
        SCOPED_TRACE("a reset in the middle of a codegram: a lost link, the bytes that came kept");
        OddServer server;
        NetLink link;
        link.control.SwitchPort(server.Name("tcp"));
        ASSERT_TRUE(server.Accept());
        server.Send({0x04, 0x05, 0x06, 0x08});
        ASSERT_TRUE(QTest::qWaitFor([&] { return link.bytes.size() == 4; }, 10000));
        server.Reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return link.control.Away(); }, 10000));
        EXPECT_EQ(link.bytes, (Bytes{0x04, 0x05, 0x06, 0x08}));
        EXPECT_EQ(link.changes.back().rfind("lost: ", 0), 0u);
    }
    {
        SCOPED_TRACE("the beginning of ser2net's words, then the end: never a line, and no port");
        OddServer server;
        NetLink link;
        link.control.SwitchPort(server.Name("tcp"));
        ASSERT_TRUE(server.Accept());
        server.Send({'D', 'e', 'v'});
        server.Reset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !link.failures.empty(); }, 10000));
        EXPECT_TRUE(link.bytes.empty());
        EXPECT_EQ(link.control.LinkState(), LinkControl::State::Closed);
    }
    {
        SCOPED_TRACE("a switch away while the server has not answered yet");
        OddServer server;
        NetLink link;
        link.control.SwitchPort(server.Name("rfc2217"));
        EXPECT_EQ(link.control.LinkState(), LinkControl::State::Connecting);
        EXPECT_EQ(ErrorOf([&] { link.control.SwitchPort("COM1\x1b[2J"); }), PortError::NoSuchPort);
        EXPECT_EQ(link.control.LinkState(), LinkControl::State::Closed);
        EXPECT_TRUE(link.changes.empty());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
