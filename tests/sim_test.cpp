#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <filesystem>
#include <fstream>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include "link/BComPort.h"
#include "link/LinkControl.h"
#include "reception/HexFormat.h"
#include "PtyFixture.h"
#include "reception/Receiver.h"
#include "Ser2netFixture.h"
#include "SimLog.h"
#include "TempFolder.h"

using namespace morvenal;

namespace {

using Bytes = std::vector<std::uint8_t>;

// What Morvenal's receive step makes of a run of chunks: a line per chunk and
// the code texts the decoder yields.
struct Readout : reception::ReceiveOutputs {
    void AppendLogLine(reception::ChunkView chunk) override { lines.push_back(reception::BytesToHex(chunk)); }
    void SetCountText(const std::string&) override {}
    void SetCodeText(const std::string& text) override { codes.push_back(text); }
    void Receive(reception::ChunkView chunk) { receiver.Receive(chunk, *this); }
    reception::Receiver receiver;
    std::vector<std::string> lines;
    std::vector<std::string> codes;
};

std::string Text(QProcess& process)
{
    return process.readAllStandardError().toStdString();
}

// The simulator with a pseudo-terminal; returns its path, or "" when it ended.
std::string StartOnPty(QProcess& sim, const QStringList& args)
{
    sim.start(MORVENAL_SIM, QStringList{"--pty"} + args);
    if (!sim.waitForStarted())
        return {};
    if (!QTest::qWaitFor([&] { return sim.canReadLine() || sim.state() != QProcess::Running; }, 10000))
        return {};
    return sim.readLine().trimmed().toStdString();
}

TEST(Simulator, WhatMorvenalReceivesMatchesWhatItSent)
{
    TempFolder folder;
    const std::string replay = (folder.Path() / "saved.txt").string();
    // As saved (line feed after every line) and as copied (the last space
    // trimmed by an editor, no final line feed).
    std::ofstream(replay) << "04 05 06 \nFC FD FE \n7F \n00 01 F2 \r\n01 01 02";
    const struct {
        const char* what;
        QStringList options;
    } cases[] = {
        {"sweep", {"--rate", "50"}},
        {"fast sweep", {"--sweep", "600", "--rate", "50"}},
        {"fixed", {"--fixed", "0x1041", "--rate", "50"}},
        {"random", {"--random", "--rate", "50"}},
        {"replay", {"--replay", QString::fromStdString(replay), "--rate", "50"}},
        {"bad tags", {"--bad-tags", "0.5", "--rate", "50"}},
        {"split", {"--split", "0.5", "--rate", "50"}},
        {"drop", {"--drop", "0.5", "--rate", "50"}},
        {"noise", {"--noise", "0.5", "--rate", "50"}},
        {"burst", {"--burst", "4", "--rate", "100"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A machine too busy to read each write as it comes gets two writes
        // in one read, as a slow PC would on a real line; the bytes must
        // still be exactly the same, and another run decides the rest.
        for (int attempt = 1;; ++attempt) {
            const std::string log = (folder.Path() / "sent.log").string();
            QProcess sim;
            const std::string path = StartOnPty(
                sim,
                c.options
                    + QStringList{"--seconds", "1.2", "--seed", "7", "--quiet", "--log", QString::fromStdString(log)});
            ASSERT_FALSE(path.empty()) << Text(sim);

            Readout received;
            link::TBComPort port;
            port.SetPort(path);
            port.SetOnRxChar([&](link::TBComPort* sender, int count) { received.Receive(sender->Read(count)); });
            ASSERT_TRUE(port.Open());
            ASSERT_TRUE(QTest::qWaitFor([&] { return sim.state() == QProcess::NotRunning; }, 10000));
            EXPECT_EQ(sim.exitCode(), 0) << Text(sim);

            Readout expected;
            for (const SimWrite& write : ReadSimLog(log))
                expected.Receive(write.Bytes());
            ASSERT_GT(expected.lines.size(), 4u);
            const auto joined = [](const std::vector<std::string>& lines) {
                std::string all;
                for (const std::string& line : lines)
                    all += line;
                return all;
            };
            // The last bytes may still be on their way on a busy machine.
            (void)QTest::qWaitFor(
                [&] {
                    port.DeliverWaiting();
                    return joined(received.lines).size() >= joined(expected.lines).size();
                },
                10000);
            ASSERT_EQ(joined(received.lines), joined(expected.lines)) << "bytes lost, changed or reordered";
            if (received.lines.size() != expected.lines.size() && attempt < 3)
                continue;
            if (received.lines.size() != expected.lines.size()) {
                // Still merged on the third run: the machine is that busy.
                // Every line must then be whole writes run together, never
                // a write cut or changed; the counts and codes of merged
                // chunks differ by design.
                std::size_t at = 0;
                for (const std::string& line : received.lines)
                    ASSERT_EQ(line, JoinWritesFor(line, expected.lines, at)) << "a line that is not whole writes";
                std::printf("%s: %zu writes came as %zu reads on a busy machine\n", c.what, expected.lines.size(),
                            received.lines.size());
                break;
            }
            EXPECT_EQ(received.receiver.ChunkCount, expected.receiver.ChunkCount);
            EXPECT_EQ(received.lines, expected.lines);
            EXPECT_EQ(received.codes, expected.codes);
            break;
        }
    }
}

// The simulator's pacing, from its own write times (its --log): what a busy
// reader got round to reading when says nothing of it, and how much a
// loaded machine can take belongs to the benchmark.
TEST(Simulator, KeepsItsRate)
{
    TempFolder folder;
    const std::string log = (folder.Path() / "sim.log").string();
    QProcess sim;
    const std::string path = StartOnPty(
        sim, {"--rate", "640", "--seconds", "5.5", "--quiet", "--log", QString::fromStdString(log)});
    ASSERT_FALSE(path.empty()) << Text(sim);
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    // Taken as Morvenal takes a line: the simulator starts at once.
    ::tcflush(fd, TCIFLUSH);
    // Read, so that no write waits for room; when is not the question.
    std::thread reader([&] {
        std::uint8_t buffer[4096];
        while (::read(fd, buffer, sizeof buffer) > 0) {}
    });
    ASSERT_TRUE(sim.waitForFinished(20000));
    ::close(fd);
    reader.join();
    const std::vector<SimWrite> writes = ReadSimLog(log);
    ASSERT_GT(writes.size(), 3000u);
    const double seconds = (writes.back().ms - writes.front().ms) / 1000;
    const double rate = static_cast<double>(writes.size() - 1) / seconds;
    EXPECT_NEAR(rate, 640.0, 6.4) << writes.size() << " writes in " << seconds << " s";
    // Paced by the clock, not by the last write: a late write is followed
    // by earlier ones, and the writes end when the run does.
    EXPECT_GE(seconds, 4.5);
    EXPECT_LE(seconds, 5.5);
}

TEST(Simulator, BadInputEndsWithAClearMessage)
{
    TempFolder folder;
    const std::string bad = (folder.Path() / "bad.txt").string();
    std::ofstream(bad) << "04 05 06 \nтут ответ...\n7F \n4 05\n";
    enum class OtherEnd { Never, Stays, OpensThenCloses };
    const struct {
        const char* what;
        QStringList args;
        OtherEnd otherEnd;
        int exitCode;
        std::vector<std::string> said;
    } cases[] = {
        {"rate beyond the line",
         {"--pty", "--rate", "641"},
         OtherEnd::Never,
         2,
         {"more than 19200 baud carries; at most 640"}},
        {"rate not a number", {"--pty", "--rate", "fast"}, OtherEnd::Never, 2, {"--rate: \"fast\" is not a number"}},
        {"code out of range", {"--pty", "--fixed", "16384"}, OtherEnd::Never, 2, {"--fixed: a code is 0..16383"}},
        {"probability out of range", {"--pty", "--drop", "1.5"}, OtherEnd::Never, 2, {"between 0 and 1"}},
        {"unknown option", {"--pty", "--loud"}, OtherEnd::Never, 2, {"unknown option --loud"}},
        {"nowhere to send", {}, OtherEnd::Never, 2, {"--pty or --port"}},
        {"two modes", {"--pty", "--random", "--fixed", "1"}, OtherEnd::Never, 2, {"choose one of"}},
        {"a link to no pseudo-terminal",
         {"--port", "COM5", "--link", "/tmp/x"},
         OtherEnd::Never,
         2,
         {"--link is for --pty"}},
        {"going away with no name to come back to",
         {"--pty", "--away-every", "5"},
         OtherEnd::Never,
         2,
         {"--away-every needs --link"}},
        {"a link over a file",
         {"--pty", "--link", QString::fromStdString(bad)},
         OtherEnd::Never,
         1,
         {"--link " + bad + ": something that is not a link is there; not replaced"}},
        {"missing port",
         {"--port", "/nonexistent/ttyUSB9"},
         OtherEnd::Never,
         1,
         {"cannot open /nonexistent/ttyUSB9: No such file or directory"}},
        {"not a port name", {"--port", "COM0"}, OtherEnd::Never, 2, {"cannot open COM0: not a port name"}},
        {"not a serial port",
         {"--port", "/dev/null"},
         OtherEnd::Never,
         1,
         {"cannot open /dev/null: not a serial port"}},
        {"malformed replay",
         {"--pty", "--replay", QString::fromStdString(bad)},
         OtherEnd::Never,
         1,
         {bad + ":2: not a line of a Morvenal log", bad + ":4: not a line", "nothing sent"}},
        {"replay not there",
         {"--pty", "--replay", QString::fromStdString(bad + ".gone")},
         OtherEnd::Never,
         1,
         {"cannot read " + bad + ".gone: No such file or directory"}},
        {"a full disk for the log",
         {"--pty", "--log", "/dev/full"},
         OtherEnd::Stays,
         1,
         {"cannot write the log /dev/full: No space left on device"}},
        {"the other end closes", {"--pty"}, OtherEnd::OpensThenCloses, 1, {"the other end of /dev/pts/", "closed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QProcess sim;
        sim.start(MORVENAL_SIM, c.args);
        ASSERT_TRUE(sim.waitForStarted());
        int fd = -1;
        if (c.otherEnd != OtherEnd::Never) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return sim.canReadLine(); }, 10000));
            fd = ::open(sim.readLine().trimmed().constData(), O_RDWR | O_NOCTTY);
            ASSERT_GE(fd, 0);
            if (c.otherEnd == OtherEnd::OpensThenCloses) {
                // Once it sends, it has taken this opening for the one that
                // reads (not a port scan's moment); then the end goes.
                pollfd sent{fd, POLLIN, 0};
                ASSERT_EQ(::poll(&sent, 1, 10000), 1) << "it never sent";
                ::close(fd);
                fd = -1;
            }
        }
        ASSERT_TRUE(sim.waitForFinished(10000)) << "it hangs";
        if (fd >= 0)
            ::close(fd);
        EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(sim.exitCode(), c.exitCode);
        const std::string said = Text(sim);
        for (const std::string& part : c.said)
            EXPECT_NE(said.find(part), std::string::npos) << "\"" << part << "\" not in: " << said;
        if (c.exitCode == 2) {
            EXPECT_TRUE(sim.readAllStandardOutput().isEmpty()) << "no pseudo-terminal was made";
        }
    }
}

TEST(Simulator, AnEmptyReplaySendsNothingAndEndsWell)
{
    TempFolder folder;
    const std::string empty = (folder.Path() / "empty.txt").string();
    std::ofstream{empty};
    QProcess sim;
    sim.start(MORVENAL_SIM, {"--pty", "--replay", QString::fromStdString(empty)});
    ASSERT_TRUE(sim.waitForFinished(10000)) << "it waits for an other end it has nothing for";
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0);
    EXPECT_TRUE(sim.readAllStandardOutput().isEmpty()) << "no pseudo-terminal was made";
    EXPECT_NE(sim.readAllStandardError().indexOf("nothing sent"), -1);
}

// With --stay it outlasts Morvenal's switch away, however long, and sends
// again once the port is opened again; without it, it ends two seconds
// after the other end closed.
TEST(Simulator, StaysForTheNextOpenerWhenAsked)
{
    for (const bool stay : {true, false}) {
        SCOPED_TRACE(stay ? "--stay" : "without --stay");
        QProcess sim;
        const std::string path = StartOnPty(
            sim, stay ? QStringList{"--rate", "100", "--quiet", "--stay"} : QStringList{"--rate", "100", "--quiet"});
        ASSERT_FALSE(path.empty()) << Text(sim);
        int chunks = 0;
        const auto listen = [&] {
            link::TBComPort port;
            port.SetPort(path);
            port.SetOnRxChar([&](link::TBComPort* sender, int count) {
                sender->Read(count);
                ++chunks;
            });
            port.Open();
            const int before = chunks;
            return QTest::qWaitFor([&] { return chunks > before + 3; }, 10000);
        };
        ASSERT_TRUE(listen());
        // Longer than the two seconds it gives a switch by default.
        if (stay) {
            QTest::qWait(2500);
            ASSERT_EQ(sim.state(), QProcess::Running) << Text(sim);
            EXPECT_TRUE(listen()) << "nothing sent after the port was opened again";
            sim.terminate();
        }
        ASSERT_TRUE(sim.waitForFinished(10000));
        EXPECT_EQ(sim.exitCode(), stay ? 0 : 1) << Text(sim);
    }
}

// The device on the far side of a served port: what the simulator sends to
// ser2net reaches the line ser2net serves, byte for byte, raw and over
// RFC 2217; a port nobody serves is told.
TEST(Simulator, PlaysTheDeviceThroughAServedPort)
{
    if (QProcess::execute("ser2net", {"-v"}) != 0)
        GTEST_SKIP() << "ser2net is not installed; the test command installs it";
    for (const bool rfc2217 : {false, true}) {
        // A server of its own each: one lets its device go a moment after
        // its client has, and a client in that moment is turned away.
        TempFolder folder;
        Pty line;
        // The line as a device's is: raw, so that no byte is taken for a
        // terminal's own.
        termios raw{};
        ::tcgetattr(line.Master(), &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(line.Master(), TCSANOW, &raw);
        Ser2net server(folder);
        server.Plug(line);
        ASSERT_TRUE(server.Start());
        const std::string name = rfc2217 ? server.Rfc2217() : server.Raw();
        SCOPED_TRACE(name);
        QProcess sim;
        sim.start(
            MORVENAL_SIM,
            {"--port", QString::fromStdString(name), "--fixed", "4161", "--rate", "50", "--seconds", "1", "--quiet"});
        Bytes got;
        std::uint8_t buffer[4096];
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                pollfd wait{line.Master(), POLLIN, 0};
                if (::poll(&wait, 1, 0) == 1 && (wait.revents & POLLIN)) {
                    const ssize_t n = ::read(line.Master(), buffer, sizeof buffer);
                    if (n > 0)
                        got.insert(got.end(), buffer, buffer + n);
                }
                return sim.state() == QProcess::NotRunning && got.size() >= 150;
            },
            20000))
            << got.size() << " bytes; " << Text(sim);
        EXPECT_EQ(sim.exitCode(), 0) << Text(sim);
        ASSERT_EQ(got.size() % 3, 0u);
        for (std::size_t at = 0; at < got.size(); at += 3)
            ASSERT_EQ(
                Bytes(got.begin() + static_cast<std::ptrdiff_t>(at), got.begin() + static_cast<std::ptrdiff_t>(at + 3)),
                (Bytes{0x04, 0x05, 0x06}))
                << "at " << at;
    }
    QProcess sim;
    sim.start(MORVENAL_SIM,
              {"--port", QString::fromStdString("tcp://127.0.0.1:" + std::to_string(FreePort())), "--seconds", "1"});
    ASSERT_TRUE(sim.waitForFinished(20000));
    EXPECT_EQ(sim.exitCode(), 1);
    EXPECT_NE(Text(sim).find("refused"), std::string::npos) << Text(sim);
}

// A device that goes away and comes back, rehearsed with no hardware: the
// simulator's pseudo-terminal hangs up and a new one takes its place under
// the link the user named, and the link control Morvenal and morvenal-check
// share follows the name back, as it would not follow a bare /dev/pts/N.
TEST(Simulator, ADeviceThatGoesAwayUnderALinkIsFollowedBack)
{
    TempFolder folder;
    const std::string name = (folder.Path() / "bench-port").string();
    QProcess sim;
    sim.start(MORVENAL_SIM,
              {"--pty", "--link", QString::fromStdString(name), "--away-every", "2", "--rate", "50", "--seconds", "60",
               "--quiet"});
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.canReadLine(); }, 10000));
    EXPECT_EQ(sim.readLine().trimmed().toStdString(), name);
    ASSERT_TRUE(std::filesystem::is_symlink(name));

    link::LinkControl control;
    std::uint64_t chunks = 0;
    std::vector<std::string> changes;
    control.SetUpReading([&](link::ChunkView, link::DeliveryTime) { ++chunks; });
    control.SetOnLinkChange([&](link::LinkControl::LinkChange change, const std::string&, const std::string&) {
        changes.push_back(change == link::LinkControl::LinkChange::Lost       ? "lost"
                              : change == link::LinkControl::LinkChange::Back ? "back"
                                                                              : "opened");
    });
    control.SwitchPort(name);
    ASSERT_TRUE(control.PortConnected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunks > 10; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !changes.empty(); }, 10000)) << "never went away";
    EXPECT_EQ(changes.front(), "lost");
    EXPECT_TRUE(control.MayComeBack()) << "a link the user named comes back";
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.size() >= 2; }, 10000)) << "never back";
    EXPECT_EQ(changes[1], "back");
    const std::uint64_t before = chunks;
    ASSERT_TRUE(QTest::qWaitFor([&] { return chunks > before + 10; }, 10000)) << "nothing after the return";
    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(name))) << "the link is taken away at the end";
}

TEST(Simulator, Help)
{
    QProcess sim;
    sim.start(MORVENAL_SIM, {"--help"});
    ASSERT_TRUE(sim.waitForFinished(10000));
    EXPECT_EQ(sim.exitCode(), 0);
    const std::string help = sim.readAllStandardOutput().toStdString();
    for (const char* option :
         {"--pty", "--port", "--sweep", "--fixed", "--random", "--replay", "--rate", "--seconds", "--bad-tags",
          "--split", "--drop", "--noise", "--burst", "--quiet", "--log", "--stay", "--link", "--away-every"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
