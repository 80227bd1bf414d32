// morvenal-check: the judgement on hand-made streams, and the program on
// files and options as a CI job runs it.

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <map>

#include <fstream>
#include <string>
#include <vector>

#include "PtyFixture.h"
#include "SimLog.h"
#include "TempFolder.h"
#include "check/FileStream.h"
#include "check/Report.h"
#include "base/Visible.h"
#include "reception/HexFormat.h"
#include "reception/LineFormat.h"
#include "check/Judgement.h"
#include "reception/Codegram.h"

using namespace morvenal;

namespace {

// Copies the encoded bytes into a vector, so that a test can join one codegram to another before
// handing pointer and size to a ChunkView.
std::vector<std::uint8_t> Codegram(std::int32_t code)
{
    const auto bytes = reception::EncodeCodegram(code);
    return {bytes.begin(), bytes.end()};
}

// Gives a reference into the caller's vector, so the verdicts must be kept in a variable for as
// long as the result is used; called on a temporary, it would dangle. An absent key throws, which
// gtest reports as a failure of the test, so a renamed rule cannot pass unnoticed.
const check::RuleVerdict& Rule(const std::vector<check::RuleVerdict>& verdicts, const std::string& key)
{
    for (const check::RuleVerdict& verdict : verdicts)
        if (verdict.key == key)
            return verdict;
    throw std::runtime_error("no rule " + key);
}

// The rules as the tool window's: each fault counted once, at its line and
// time; a delivery of whole codegrams is no fault; the rate and the
// rotation judged over whole seconds only where bounds are given.
TEST(Judge, CountsEachFaultAtItsLineAndTime)
{
    check::Rules rules;
    rules.rate = {45, 55};
    check::Judge judge(rules);
    std::uint64_t line = 0;
    double ms = 0;
    const auto feed = [&](const std::vector<std::uint8_t>& chunk, double step = 20) {
        judge.Chunk(reception::ChunkView(chunk.data(), chunk.size()), ms, ++line);
        ms += step;
    };
    // A second of 50 clean codegrams a second.
    for (int i = 0; i < 50; ++i)
        feed(Codegram(i * 10));
    feed({0x04, 0x05});        // line 51: short
    feed({0x04, 0x04, 0x06});  // line 52: wrong tag, byte 2
    std::vector<std::uint8_t> two = Codegram(520);
    const auto next = Codegram(530);
    two.insert(two.end(), next.begin(), next.end());
    feed(two);                                               // line 53: merged, no fault
    feed(Codegram(5000), 300);                               // line 54: a step over 256; then a gap
    feed(Codegram(5010));                                    // line 55: after the gap
    judge.LinkLost(ms, ++line, "COM5: the device hung up");  // line 56
    judge.LineErrorsSeen(ms, ++line, {0, 0, 2, 1});          // line 57: no fault of a chunk's
    feed(Codegram(9000));                                    // line 58: after a loss: no step
    ms = 2100;
    feed(Codegram(9010));  // line 59: a gap again, past the second second
    const std::vector<check::RuleVerdict> verdicts = judge.Finish(ms);

    const struct {
        const char* key;
        std::uint64_t count;
        std::uint64_t firstLine;
    } expected[] = {
        {"tag1", 0, 0},  {"tag2", 1, 52}, {"tag3", 0, 0},  {"short", 1, 51}, {"long", 0, 0},
        {"step", 1, 54}, {"gap", 2, 55},  {"loss", 1, 56}, {"line", 3, 57},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.key);
        const check::RuleVerdict& verdict = Rule(verdicts, e.key);
        EXPECT_EQ(verdict.count, e.count);
        EXPECT_EQ(verdict.holds, e.count == 0);
        if (e.count > 0) {
            ASSERT_FALSE(verdict.first.empty());
            EXPECT_EQ(verdict.first.front().line, e.firstLine);
        }
    }
    EXPECT_EQ(judge.Health().MergedChunks(), 1u);
    const check::RuleVerdict& lineErrors = Rule(verdicts, "line");
    ASSERT_EQ(lineErrors.first.size(), 2u) << "one told of each kind";
    EXPECT_EQ(lineErrors.first[0].what, "2 framing errors");
    EXPECT_EQ(lineErrors.first[1].what, "1 break");
    // The first second held 50 codegrams; the next, from 1000 ms on, six.
    const check::RuleVerdict& rate = Rule(verdicts, "rate");
    EXPECT_TRUE(rate.judged);
    ASSERT_EQ(rate.count, 1u);
    EXPECT_NE(rate.first.front().what.find("in second 2"), std::string::npos) << rate.first.front().what;
    EXPECT_FALSE(Rule(verdicts, "rotation").judged) << "no bounds given";
    EXPECT_FALSE(Rule(verdicts, "stuck").judged) << "no whole turn";
}

TEST(Judge, StuckBitsOnlyOverAWholeTurn)
{
    check::Judge judge{check::Rules{}};
    double ms = 0;
    std::uint64_t line = 0;
    // Even codes only: bit 0 never changes over more than a turn.
    for (std::int32_t code = 0; code <= reception::kMaxAzimuthCode + 200; code += 2) {
        // The mask wraps codes past the maximum round to the start instead of holding them there,
        // so the run goes beyond one turn while the codes stay even.
        const auto bytes = Codegram(code & reception::kMaxAzimuthCode);
        // The time is raised before it is passed, so the first chunk comes at 2 ms and Finish gets
        // the time of the last one.
        judge.Chunk(reception::ChunkView(bytes.data(), bytes.size()), ms += 2, ++line);
    }
    const std::vector<check::RuleVerdict> verdicts = judge.Finish(ms);
    const check::RuleVerdict& stuck = Rule(verdicts, "stuck");
    EXPECT_TRUE(stuck.judged);
    EXPECT_FALSE(stuck.holds);
    ASSERT_EQ(stuck.first.size(), 1u);
    EXPECT_EQ(stuck.first.front().what, "bits 0 never changed over a whole turn");
}

// The end of a run is judged as well as its chunks: a live run's time may
// be up long after the device fell silent, and a stream with no whole
// codegram is no healthy stream.
TEST(Judge, TheEndOfARunAndAStreamOfNothing)
{
    const auto good = Codegram(100);
    const std::vector<std::uint8_t> bad = {0x04, 0x04, 0x06};
    const struct {
        const char* what;
        std::vector<std::vector<std::uint8_t>> chunks;  // 20 ms apart from 0
        double endMs;
        std::uint64_t gaps;
        const char* lastGap;  // what the last gap says
        bool silentHolds;
        const char* silentSays;
    } cases[] = {
        {"ended at its last chunk", {good, good, good}, 40, 0, "", true, ""},
        {"ended within the gap limit of it", {good, good, good}, 140, 0, "", true, ""},
        {"ended 0.5 s after it", {good, good, good}, 540, 1, "no chunk in the last 0.50 s of the run", true, ""},
        {"nothing came", {}, 10000, 0, "", false, "nothing came"},
        {"only wrong chunks came", {bad, bad}, 20, 0, "", false, "no whole codegram among the chunks"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        check::Judge judge{check::Rules{}};
        double ms = 0;
        std::uint64_t line = 0;
        for (const auto& chunk : c.chunks) {
            judge.Chunk(reception::ChunkView(chunk.data(), chunk.size()), ms, ++line);
            ms += 20;
        }
        const std::vector<check::RuleVerdict> verdicts = judge.Finish(c.endMs);
        const check::RuleVerdict& gap = Rule(verdicts, "gap");
        EXPECT_EQ(gap.count, c.gaps);
        if (c.gaps > 0) {
            EXPECT_EQ(gap.first.back().what, c.lastGap);
            EXPECT_EQ(gap.first.back().ms, c.endMs);
        }
        const check::RuleVerdict& silent = Rule(verdicts, "silent");
        EXPECT_EQ(silent.holds, c.silentHolds);
        if (!c.silentHolds) {
            ASSERT_EQ(silent.first.size(), 1u);
            EXPECT_EQ(silent.first.front().what, c.silentSays);
        }
    }
}

// ---- the program ------------------------------------------------------------

struct Ran {
    // Stays -1 if the program did not start or did not end in time, and becomes -2 if it crashed;
    // neither can be taken for one of the codes 0 to 3 the cases expect.
    int exitCode = -1;
    std::string out, err;
};

Ran Check(const QStringList& args)
{
    QProcess check;
    check.start(MORVENAL_CHECK, args);
    Ran ran;
    // False both after a minute and when the program could not be started. On the early return the
    // destructor of QProcess kills a program still running.
    if (!check.waitForFinished(60000))
        return ran;
    ran.exitCode = check.exitStatus() == QProcess::NormalExit ? check.exitCode() : -2;
    ran.out = check.readAllStandardOutput().toStdString();
    ran.err = check.readAllStandardError().toStdString();
    return ran;
}

const std::string kHeader = "# Morvenal capture, begun 2026-12-16T10:00:00.000+00:00, COM5\n";

TEST(MorvenalCheck, OptionsAndFilesAsACiJobMeetsThem)
{
    TempFolder folder;
    const auto file = [&](const std::string& name, const std::string& text) {
        const std::string path = (folder.Path() / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return QString::fromStdString(path);
    };
    const QString clean = file("clean.txt", kHeader + "0.0\t00 01 02 \n20.0\t04 01 02 \n40.0\t08 01 02 \n");
    const QString log = file("log.txt", "23:59:59.990\t00 01 02 \n00:00:00.010\t04 01 02 \n");
    const QString oldLog = file("old.txt", "10:00:00.000\t00 01 02 \n10:00:00.020\t04 01 \n");
    const QString savedLog = file("saved.txt",
                                  "# Morvenal log, begun 2027-01-03T09:59:59.000+00:00\n"
                                  "10:00:00.000\t00 01 02 \t0x0000      0    0.00°  шаг     —\n"
                                  "# 10:00:00.010 link lost: COM3: unplugged\n"
                                  "# 10:00:02.000 link back: COM3, away 1.990 s\n"
                                  "10:00:02.020\t04 01 \tкороче 3 байт\n");
    const QString faulty = file("faulty.txt", kHeader + "0.0\t00 01 02 \n20.0\t04 01 \n");
    const QString damaged = file("damaged.txt", kHeader + "0.0\t00 01 02 \n20.0\tzz\x1b[2J\n40.0\t08 01 02 \n");
    const QString back = file("back.txt", kHeader + "50.0\t00 01 02 \n20.0\t04 01 02 \n");
    const QString mixed = file("mixed.txt", kHeader + "0.0\t00 01 02 \n10:00:00.000\t04 01 02 \n");
    const QString other = file("other.txt", "hello\x1b]0;x\x07 world\n0.0\t00 01 02 \n");
    const QString empty = file("empty.txt", "");
    std::string midnights;
    for (int day = 0; day < 107000; ++day)
        midnights += "00:00:00.000\t00 01 02 \n12:30:00.000\t04 01 02 \n";
    const QString centuries = file("centuries.txt", midnights);
    const QString gone = QString::fromStdString((folder.Path() / "gone.txt").string());
    const struct {
        const char* what;
        QStringList args;
        int exitCode;
        std::string said;  // on stderr, or on stdout for a verdict
    } cases[] = {
        {"a clean capture", {"--replay", clean}, 0, "PASS"},
        {"a log with times across midnight", {"--replay", log}, 0, "PASS"},
        {"a log with times, counted from its first line", {"--replay", oldLog}, 1, "at 0.020 s, line 2: 04 01"},
        {"a saved log, counted from when it began, its meanings passed over",
         {"--replay", savedLog},
         1,
         "at 3.020 s, line 5: 04 01"},
        {"a saved log's loss of the link", {"--replay", savedLog}, 1, "at 1.010 s, line 3: COM3: unplugged"},
        {"a short chunk", {"--replay", faulty}, 1, "at 0.020 s, line 3: 04 01"},
        {"a damaged line, shown escaped",
         {"--replay", damaged},
         1,
         ":3: not a line of a Morvenal log: \"20.0\\tzz\\x1b[2J\""},
        {"the time goes back", {"--replay", back}, 1, ":3: the time goes back"},
        {"a time of day in a capture", {"--replay", mixed}, 1, ":3: a time of day in a capture"},
        {"a log past 107000 midnights",
         {"--replay", centuries},
         1,
         ":23150: a time past the longest a log can span (31 years): \"12:30:00.000\\t04 01 02 \""},
        {"not a capture",
         {"--replay", other},
         2,
         ":1: not a Morvenal capture or a log saved with times: \"hello\\x1b]0;x\\x07 world\""},
        {"an empty file", {"--replay", empty}, 2, "an empty file"},
        {"no such file", {"--replay", gone}, 2, "cannot read"},
        {"no stream named", {}, 2, "say where the stream is"},
        {"a port and a file", {"--replay", clean, "--port", "COM5", "--for", "1s"}, 2, "one of them"},
        {"a port with no end", {"--port", "COM5"}, 2, "--for TIME or --codegrams N"},
        {"a time that is none", {"--port", "COM5", "--for", "ten"}, 2, "--for takes a time"},
        {"a port that cannot be opened",
         {"--port", "/nonexistent/ttyUSB9", "--for", "1s"},
         3,
         "cannot open /nonexistent/ttyUSB9"},
        {"an unknown option", {"--replay", clean, "--colour"}, 2, "unknown option \"--colour\""},
        {"an unknown option with a value", {"--colour", "red", "--replay", clean}, 2, "unknown option \"--colour\""},
        {"an option with no value", {"--replay"}, 2, "--replay needs a value"},
        {"a limit out of range",
         {"--replay", clean, "--gap-limit", "0"},
         2,
         "--gap-limit takes a number from 1 to 60000"},
        {"a limit that is no number", {"--replay", clean, "--step-tolerance", "12x"}, 2, "not \"12x\""},
        {"bounds the wrong way round",
         {"--replay", clean, "--rate-min", "60", "--rate-max", "40"},
         2,
         "--rate-min is above"},
        {"help", {"--help"}, 0, "Usage: morvenal-check"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Ran ran = Check(c.args);
        EXPECT_EQ(ran.exitCode, c.exitCode) << ran.err;
        const std::string& where = c.exitCode >= 2 || c.said.find(':') == 0 ? ran.err : ran.out;
        EXPECT_NE(where.find(c.said), std::string::npos) << "stdout: " << ran.out << "\nstderr: " << ran.err;
        if (c.exitCode >= 2 && std::string(c.what) != "help") {
            EXPECT_EQ(ran.out, "") << "no verdict for what was not judged";
        }
    }
}

// A live run on a pseudo-terminal the simulator plays the device on, faults
// put in: the check's figures are what the simulator's log says it sent.
// It ends by itself after so many codegrams, or at Ctrl+C with the verdict
// so far.
TEST(MorvenalCheck, JudgesALivePortAsTheSimulatorsLogSays)
{
    for (const bool interrupt : {false, true}) {
        SCOPED_TRACE(interrupt ? "ended by Ctrl+C" : "ended after 40 codegrams");
        TempFolder folder;
        const std::string simLog = (folder.Path() / "sim.log").string();
        const std::string json = (folder.Path() / "verdict.json").string();
        QProcess sim;
        sim.start(MORVENAL_SIM,
                  {"--pty", "--quiet", "--rate", "20", "--seed", "7", "--bad-tags", "0.2", "--drop", "0.1", "--log",
                   QString::fromStdString(simLog)});
        ASSERT_TRUE(sim.waitForStarted());
        // The simulator's first line of output is the path of its pseudo-terminal, and the check
        // cannot be started without it.
        ASSERT_TRUE(sim.waitForReadyRead(10000));
        const QString pty = QString::fromLatin1(sim.readLine().trimmed());
        QProcess check;
        QStringList args = {"--port", pty, "--json", QString::fromStdString(json)};
        // Ten minutes is far longer than the test waits, so in that run only the signal can end
        // the check. The 40 are good codegrams; faulty chunks come on top of them.
        args += interrupt ? QStringList{"--for", "10m"} : QStringList{"--codegrams", "40"};
        check.start(MORVENAL_CHECK, args);
        ASSERT_TRUE(check.waitForStarted());
        if (interrupt) {
            // Waiting for 30 writes leaves room for some the check has not read yet, as more than
            // 20 judged chunks are asked for below.
            ASSERT_TRUE(QTest::qWaitFor([&] { return ReadSimLog(simLog).size() >= 30; }, 20000));
            ::kill(static_cast<pid_t>(check.processId()), SIGINT);
        }
        ASSERT_TRUE(check.waitForFinished(30000)) << "it never ended";
        const std::string said = check.readAllStandardOutput().toStdString();
        // Without a handler of its own SIGINT would kill the check, and QProcess would report a
        // crash.
        EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(check.exitCode(), 1) << said << check.readAllStandardError().toStdString();
        // Ended as Ctrl+C ends it: its log is whole then.
        sim.terminate();
        ASSERT_TRUE(sim.waitForFinished(10000));

        const QJsonObject verdict = QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(json))).object();
        const auto chunks = static_cast<std::size_t>(verdict["chunks"].toInteger());
        const std::vector<SimWrite> writes = ReadSimLog(simLog);
        // The simulator goes on writing after the check has ended, so its log may be the longer
        // one. It must not be the shorter, since the loop below indexes it by the count of chunks.
        ASSERT_GE(writes.size(), chunks);
        ASSERT_GT(chunks, 20u);
        // One write a chunk at this rate; the first chunks writes are what it
        // judged.
        std::map<std::string, qint64> expected;
        qint64 codegrams = 0;
        for (std::size_t i = 0; i < chunks; ++i) {
            const std::string& what = writes[i].what;
            // The digit after "bad-tag@", eight characters on, counts bytes from 0 while the rules
            // count from 1: "bad-tag@1" becomes "tag2". A write that also lost a byte is tried
            // first and counts as short alone.
            const std::size_t tag = what.find("bad-tag@");
            if (what.find("drop@") != std::string::npos)
                ++expected["short"];
            else if (tag != std::string::npos)
                ++expected["tag" + std::string(1, static_cast<char>(what[tag + 8] + 1))];
            else
                ++codegrams;
        }
        if (!interrupt) {
            EXPECT_EQ(codegrams, 40);
        }
        EXPECT_EQ(verdict["codegrams"].toInteger(), codegrams);
        // Both maps give 0 for a key they lack, so a kind of fault that never came up compares
        // equal.
        std::map<std::string, qint64> counted;
        for (const QJsonValue rule : verdict["rules"].toArray())
            counted[rule["key"].toString().toStdString()] = rule["count"].toInteger();
        for (const char* key : {"tag1", "tag2", "tag3", "short"})
            EXPECT_EQ(counted[key], expected[key]) << key;
        EXPECT_EQ(counted["long"], 0);
        // The simulator is stopped only after the check has ended, so the check never sees the
        // line go down.
        EXPECT_EQ(counted["loss"], 0);
        EXPECT_NE(said.find("FAIL"), std::string::npos) << said;
    }
}

// A board that never sends, or stops before the run's time is up, fails a
// test rig: the silence to the end is a gap, and its seconds count for the
// rate.
TEST(MorvenalCheck, ADeviceThatSaysNothingOrStopsFails)
{
    for (const bool stops : {false, true}) {
        SCOPED_TRACE(stops ? "five codegrams, then silence" : "silence");
        Pty device;
        QProcess check;
        check.start(MORVENAL_CHECK,
                    {"--port", QString::fromStdString(device.SlavePath()), "--for", "3s", "--rate-min", "1"});
        ASSERT_TRUE(check.waitForStarted());
        // What comes before it opened the port is thrown away at the opening.
        check.setReadChannel(QProcess::StandardError);
        QByteArray said;
        while (!said.contains("listening to") && check.waitForReadyRead(10000))
            said += check.readAllStandardError();
        ASSERT_TRUE(said.contains("listening to")) << said.toStdString();
        if (stops)
            for (std::int32_t code = 0; code < 5; ++code)
                device.Write(Codegram(code));
        ASSERT_TRUE(check.waitForFinished(30000));
        const std::string out = check.readAllStandardOutput().toStdString();
        EXPECT_EQ(check.exitCode(), 1) << out;
        // The run is as long as it was asked to listen: not its chunks' span,
        // and not ended early by a coarse timer.
        const std::size_t comma = out.find(", ");
        ASSERT_NE(comma, std::string::npos) << out;
        EXPECT_GE(std::stod(out.substr(comma + 2)), 3.0) << out;
        if (stops) {
            EXPECT_NE(out.find("codegrams 5,"), std::string::npos) << out;
            EXPECT_NE(out.find("FAIL  пропуск (gap): 1\n"), std::string::npos) << out;
            EXPECT_NE(out.find("s of the run"), std::string::npos) << out;
            // The silent seconds, one or judged together.
            EXPECT_TRUE(out.find("0.00 codegrams in second 2\n") != std::string::npos
                        || out.find("0.00 codegrams in each of seconds 2 to ") != std::string::npos)
                << out;
            EXPECT_NE(out.find("ok    нет кодограмм (silent): 0"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find("FAIL  нет кодограмм (silent): 1\n"), std::string::npos) << out;
            EXPECT_NE(out.find("nothing came"), std::string::npos) << out;
            // Its silent seconds count against the minimum, from the start
            // of the listening.
            EXPECT_NE(out.find("FAIL  кодограмм в секунду (rate): "), std::string::npos) << out;
            EXPECT_TRUE(out.find("0.00 codegrams in second 1\n") != std::string::npos
                        || out.find("0.00 codegrams in each of seconds 1 to ") != std::string::npos)
                << out;
            EXPECT_EQ(out.find("shorter than a second"), std::string::npos) << out;
        }
    }
}

// The reports a CI system reads: JSON with the figures, JUnit with a test
// case per rule whose failure names the first faults.
TEST(MorvenalCheck, WritesJsonAndJUnit)
{
    TempFolder folder;
    const std::string capture = (folder.Path() / "capture.txt").string();
    std::ofstream(capture, std::ios::binary) << kHeader << "0.0\t00 01 02 \n20.0\t04 01 \n40.0\t08 04 02 \n";
    const std::string json = (folder.Path() / "verdict.json").string();
    const std::string junit = (folder.Path() / "verdict.xml").string();
    const Ran ran = Check({"--replay", QString::fromStdString(capture), "--json", QString::fromStdString(json),
                           "--junit", QString::fromStdString(junit)});
    EXPECT_EQ(ran.exitCode, 1) << ran.err;
    const std::string jsonText = ReadFile(json);
    for (const char* part : {"\"pass\": false", "\"chunks\": 3", "\"codegrams\": 1",
                             "{\"key\": \"short\", \"name\": \"короче 3 байт\", \"judged\": true, \"pass\": false, "
                             "\"count\": 1, \"note\": \"\", \"first\": [{\"seconds\": 0.020, \"line\": 3, \"what\": "
                             "\"04 01\"}]}"})
        EXPECT_NE(jsonText.find(part), std::string::npos) << part << " not in " << jsonText;
    const std::string xml = ReadFile(junit);
    EXPECT_NE(xml.find("<testsuite name=\"morvenal-check\" tests=\"14\" failures=\"2\" skipped=\"3\""),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<testcase classname=\"morvenal-check\" name=\"short\"><failure message=\"1 короче 3 байт; "
                       "first: at 0.020 s, line 3: 04 01\"/></testcase>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("name=\"tag2\"><failure"), std::string::npos) << xml;
}

}  // namespace

// What is no file to read a capture from, for both programs that read one:
// a FIFO with no writer would hold the open for ever, /dev/zero never ends,
// a folder is none.  Each is refused at once, with what it is.  A line with
// no end in sight is bounded: told, skipped, and the rest read.
TEST(ReplayFiles, WhatIsNoFileIsRefusedAndLinesAreBounded)
{
    TempFolder folder;
    const std::string fifo = (folder.Path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string path;
        const char* is;
    } cases[] = {{fifo, "a FIFO"}, {"/dev/zero", "a character device"}, {folder.Str(), "a folder"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Ran checked = Check({"--replay", QString::fromStdString(c.path)});
        EXPECT_EQ(checked.exitCode, 2);
        EXPECT_NE(checked.err.find(std::string("not a regular file: ") + c.is), std::string::npos) << checked.err;
        QProcess sim;
        sim.start(MORVENAL_SIM, {"--pty", "--quiet", "--replay", QString::fromStdString(c.path)});
        ASSERT_TRUE(sim.waitForFinished(60000));
        EXPECT_EQ(sim.exitCode(), 1);
        const std::string err = sim.readAllStandardError().toStdString();
        EXPECT_NE(err.find(std::string("not a regular file: ") + c.is), std::string::npos) << err;
    }

    const std::string longLine = (folder.Path() / "long.txt").string();
    {
        std::ofstream out(longLine, std::ios::binary);
        out << kHeader << "0.0\t04 05 06 \n10.0\t";
        for (std::size_t i = 0; i < base::LineFile::kLongestLine / 3 + 10; ++i)
            out << "04 ";
        out << "\n20.0\t04 05 06 \n";
    }
    const Ran checked = Check({"--replay", QString::fromStdString(longLine)});
    EXPECT_EQ(checked.exitCode, 1) << "a damaged file does not pass";
    EXPECT_NE(checked.err.find(":3: a line longer than 1 MiB: \"10.0\\t04 04"), std::string::npos) << checked.err;
    EXPECT_NE(checked.out.find("chunks 2, codegrams 2"), std::string::npos) << checked.out;
    QProcess sim;
    sim.start(MORVENAL_SIM, {"--pty", "--quiet", "--replay", QString::fromStdString(longLine)});
    ASSERT_TRUE(sim.waitForFinished(60000));
    EXPECT_EQ(sim.exitCode(), 1);
    EXPECT_NE(sim.readAllStandardError().toStdString().find(":3: a line longer than 1 MiB"), std::string::npos);
}

// A replay cut short (a request to end, a read that failed) is judged up to
// where it got, and does not pass, whatever that part held.
TEST(ReplayFiles, AReplayCutShortIsJudgedSoFarAndDoesNotPass)
{
    TempFolder folder;
    const std::string path = (folder.Path() / "capture.txt").string();
    {
        std::ofstream out(path, std::ios::binary);
        out << kHeader;
        for (int i = 0; i < 100; ++i)
            out << i * 20 << ".0\t" << reception::BytesToHex(Codegram(i)) << "\n";
    }
    base::LineFile in;
    std::string why;
    ASSERT_TRUE(in.Open(path, why)) << why;
    check::Judge judge{check::Rules{}};
    int asked = 0;
    const check::FileOutcome outcome = check::JudgeStream(in, judge, [&] { return ++asked > 11; });
    EXPECT_FALSE(outcome.whole);
    EXPECT_EQ(outcome.cutShort, "stopped by a request to end");
    EXPECT_EQ(outcome.lines, 11u);
    EXPECT_EQ(judge.Health().Codegrams(), 10u);
    check::Report report;
    report.source = path;
    report.verdicts = judge.Finish(outcome.lastMs);
    report.health = &judge.Health();
    report.file = &outcome;
    EXPECT_FALSE(report.Holds());
    EXPECT_NE(check::SummaryText(report).find("FAIL  not read to its end: stopped by a request to end after line 11"),
              std::string::npos)
        << check::SummaryText(report);
    EXPECT_NE(check::JsonText(report).find("\"readToEnd\": false"), std::string::npos);
}

// Outside text as a terminal line or a report shows it: every control, C0
// and C1, DEL and every byte that is not UTF-8 escaped; letters of any
// script and backslashes as they are.
TEST(VisibleText, ControlsAndWhatIsNotUtf8AreEscaped)
{
    const struct {
        std::string raw;
        std::string shown;
    } cases[] = {
        {"COM5", "COM5"},
        {"C:\\Users\\Иван\\ночь.txt", "C:\\Users\\Иван\\ночь.txt"},
        {std::string("a\0b", 3), "a\\0b"},
        {"\x1b[2J\r\n\t\x7f", "\\x1b[2J\\r\\n\\t\\x7f"},
        {"\xc2\x9b"
         "31m",
         "\\u009b31m"},  // CSI as UTF-8
        {"\x9b"
         "31m",
         "\\x9b31m"},                                  // CSI as a lone byte
        {"\xc2\x85 \xc2\xa0", "\\u0085 \xc2\xa0"},     // NEL; a no-break space stays
        {"\xd0", "\\xd0"},                             // cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                    // overlong '/'
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xf0\x9f\x93\xa1", "\xf0\x9f\x93\xa1"},      // an emoji
        {"\xef\xbf\xbe", "\\ufffe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base::VisibleText(c.raw), c.shown);
        EXPECT_EQ(base::VisibleText(c.shown), c.shown) << "shown once is shown";
    }
}

// A silence of many seconds is judged as each of its seconds would be,
// all at once: a file that jumps by years is judged in no time, not second
// by second.  Only the form of a time the program writes is a time.
TEST(Judge, ALongSilenceIsJudgedAsItsSeconds)
{
    check::Rules rules;
    rules.rate = {45, 55};
    check::Judge judge(rules);
    std::uint64_t line = 0;
    const auto feed = [&](double from, double to) {
        for (double ms = from; ms < to; ms += 20) {
            const auto bytes = Codegram(static_cast<std::int32_t>(line % 16384));
            judge.Chunk(reception::ChunkView(bytes.data(), bytes.size()), ms, ++line);
        }
    };
    feed(0, 2000);     // seconds 1 and 2: 50 each
    feed(7500, 9500);  // seconds 3 to 7 silent, 8 half, 9 whole
    const std::vector<check::RuleVerdict> verdicts = judge.Finish(9500);
    const check::RuleVerdict& rate = Rule(verdicts, "rate");
    EXPECT_EQ(rate.count, 6u) << "seconds 3, 4 to 7 and 8";
    ASSERT_EQ(rate.first.size(), 3u);
    EXPECT_EQ(rate.first[0].what, "0.00 codegrams in second 3");
    EXPECT_EQ(rate.first[1].what, "0.00 codegrams in each of seconds 4 to 7");
    EXPECT_EQ(rate.first[1].ms, 4000);
    EXPECT_EQ(rate.first[2].what, "25.00 codegrams in second 8");

    TempFolder folder;
    const std::string years = (folder.Path() / "years.txt").string();
    std::ofstream(years, std::ios::binary) << kHeader << "0.0\t04 05 06 \n1000000000000.0\t04 05 06 \n";
    const Ran ran = Check({"--replay", QString::fromStdString(years), "--rate-min", "1"});
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_NE(ran.out.find("(rate): 999999999\n        at 2.000 s: 0.00 codegrams in each of seconds 2 to 1000000000"),
              std::string::npos)
        << ran.out;
    for (const char* time : {"35.e9", "1e3", "inf", "nan", "--5", "+5", "0x10", ".5", "5.", "5.5.5", "-"}) {
        SCOPED_TRACE(time);
        EXPECT_EQ(reception::ParseCaptureLine(std::string(time) + "\t04 05 06 ").kind,
                  reception::CaptureLine::Kind::BadTime);
    }
    // A line read before the capture began keeps its time, before 0.
    for (const auto& [time, ms] :
         {std::pair{"5120.4", 5120.4}, std::pair{"0", 0.0}, std::pair{"7.25", 7.25}, std::pair{"-1523.4", -1523.4}}) {
        const reception::CaptureLine parsed = reception::ParseCaptureLine(std::string(time) + "\t04 05 06 ");
        EXPECT_EQ(parsed.kind, reception::CaptureLine::Kind::Chunk) << time;
        EXPECT_EQ(parsed.ms, ms) << time;
    }
}

// A capture whose notes and name hold terminal escapes, C1 controls and
// bytes that are not UTF-8: the summary holds none of them raw, and the
// JSON and JUnit reports parse.
TEST(MorvenalCheck, HostileTextNeverReachesATerminalOrAReportRaw)
{
    TempFolder folder;
    const std::string hostile = "\x1b]0;owned\x07\xc2\x9b"
                                "2J\x9b\xff\xfe";
    const std::string path = (folder.Path() / ("capture" + std::string("\x1b[31m\xc2\x9b") + ".txt")).string();
    std::ofstream(path, std::ios::binary) << kHeader << "0.0\t04 05 06 \n# 10.0 link lost: COM5: " << hostile
                                          << "\n# 20.0 link back: COM5\n30.0\t" << hostile << "\n40.0\t04 05 06 \n";
    const std::string json = (folder.Path() / "verdict.json").string();
    const std::string junit = (folder.Path() / "verdict.xml").string();
    const Ran ran = Check({"--replay", QString::fromStdString(path), "--json", QString::fromStdString(json), "--junit",
                           QString::fromStdString(junit)});
    EXPECT_EQ(ran.exitCode, 1) << ran.err;
    for (const std::string* text : {&ran.out, &ran.err}) {
        EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
        EXPECT_EQ(text->find("\xc2\x9b"), std::string::npos) << *text;
        EXPECT_EQ(text->find('\x9b'), std::string::npos) << *text;
        EXPECT_EQ(text->find('\xff'), std::string::npos) << *text;
    }
    EXPECT_NE(ran.out.find("COM5: \\x1b]0;owned\\x07\\u009b2J\\x9b\\xff\\xfe"), std::string::npos) << ran.out;

    QJsonParseError error{};
    const QJsonDocument verdict = QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(json)), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << ReadFile(json);
    EXPECT_TRUE(verdict["source"].toString().contains(QStringLiteral("\\x1b[31m\\u009b")));
    QXmlStreamReader xml(QByteArray::fromStdString(ReadFile(junit)));
    int cases = 0;
    while (!xml.atEnd())
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QStringLiteral("testcase"))
            ++cases;
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString() << "\n" << ReadFile(junit);
    EXPECT_EQ(cases, 14) << "the file and each rule";
}

// A file that changes while it is read, or whose lines end oddly: each said
// for what it is, never taken for a fault of the device's.
TEST(ReplayFiles, AFileCutWhileReadOrStillBeingWrittenOrEndedByCrAlone)
{
    TempFolder folder;
    const auto write = [&](const std::string& name, const std::string& text) {
        const std::string path = (folder.Path() / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    const std::string whole = kHeader + "0.0\t04 05 06 \n20.0\t04 05 06 \n";
    {
        SCOPED_TRACE("still being written: half a codegram at the end is not judged");
        const std::string path = write("growing.txt", whole + "40.0\t04 0");
        const Ran ran = Check({"--replay", QString::fromStdString(path)});
        EXPECT_EQ(ran.exitCode, 1);
        EXPECT_NE(ran.err.find(":4: the last line has no line end (the file was still being written?), not judged"),
                  std::string::npos)
            << ran.err;
        EXPECT_NE(ran.out.find("ok    короче 3 байт (short): 0"), std::string::npos) << ran.out;
    }
    {
        SCOPED_TRACE("cut shorter after it was opened");
        const std::string path = write("shrinking.txt", whole + "40.0\t04 05 06 \n");
        base::LineFile in;
        std::string why;
        ASSERT_TRUE(in.Open(path, why)) << why;
        std::filesystem::resize_file(path, whole.size());
        check::Judge judge{check::Rules{}};
        const check::FileOutcome outcome = check::JudgeStream(in, judge, [] { return false; });
        EXPECT_FALSE(outcome.whole);
        EXPECT_EQ(outcome.cutShort,
                  "the file shrank while it was read (" + std::to_string(whole.size() + 15) + " bytes at the start, "
                      + std::to_string(whole.size()) + " read)");
    }
    {
        SCOPED_TRACE("lines ended by CR alone");
        std::string text = whole;
        std::replace(text.begin(), text.end(), '\n', '\r');
        const Ran ran = Check({"--replay", QString::fromStdString(write("mac.txt", text))});
        EXPECT_EQ(ran.exitCode, 2);
        EXPECT_NE(ran.err.find("(its lines end in CR alone: Morvenal writes LF, and reads LF or CR LF)"),
                  std::string::npos)
            << ran.err;
    }
}

namespace {

// A file of the kinds morvenal-check is given, with a bit of every fault of
// the device's and of the file's own, at random but the same each run.
std::string MixedFile(std::uint32_t seed, bool log, std::size_t lines)
{
    std::uint32_t state = seed;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::string text = log ? "# Morvenal log, begun 2026-12-16T23:59:58.000+00:00\n" : kHeader;
    double ms = log ? 86398000.0 : 0.0;
    std::int32_t code = 0;
    const auto time = [&](double at) {
        if (!log) {
            std::string out;
            reception::AppendCaptureChunk(out, at, {});
            return out.substr(0, out.find('\t'));
        }
        const auto day = static_cast<std::int64_t>(std::fmod(at, 86400000.0));
        char out[16];
        std::snprintf(out, sizeof out, "%02d:%02d:%02d.%03d", static_cast<int>(day / 3600000),
                      static_cast<int>(day / 60000 % 60), static_cast<int>(day / 1000 % 60),
                      static_cast<int>(day % 1000));
        return std::string(out);
    };
    for (std::size_t i = 0; i < lines; ++i) {
        ms += (next() % 1000 == 0) ? 150.0 + next() % 100 : 1.5 + (next() % 3) * 0.1;
        code = (code + 3 + (next() % 500 == 0 ? 400 : 0)) % 16384;
        std::vector<std::uint8_t> bytes = Codegram(code);
        const std::uint32_t roll = next() % 1000;
        std::string line;
        if (roll < 5)
            bytes[next() % 3] ^= 0x01;  // a wrong tag
        else if (roll < 9)
            bytes.resize(1 + next() % 2);  // short
        else if (roll < 12)
            bytes.push_back(0x11);  // long
        else if (roll < 15) {
            const std::vector<std::uint8_t> more = Codegram((code + 3) % 16384);
            bytes.insert(bytes.end(), more.begin(), more.end());  // two run together, past the inline bytes
            bytes.insert(bytes.end(), more.begin(), more.end());
        }
        if (roll == 20)
            line = time(ms - 500) + "\t" + reception::BytesToHex(bytes);  // goes back
        else if (roll == 21)
            line = "x" + time(ms) + "\t" + reception::BytesToHex(bytes);  // no time
        else if (roll == 22)
            line = reception::BytesToHex(bytes);  // untimed
        else if (roll == 23)
            line = "# " + time(ms) + " link lost: COM5: the device hung up";
        else if (roll == 24)
            line = "# " + time(ms) + " line errors: overrun 1, parity 0, framing 2, break 0";
        else if (roll == 25)
            line = time(ms) + "\t04 0Z 06 ";  // not hex
        else if (roll == 26)
            line = (log ? "12.5" : "01:02:03.004") + std::string("\t04 05 06 ");  // the other kind of time
        else if (roll == 27)
            line = time(2e12) + "\t04 05 06 ";  // past what a file can span
        else if (roll == 28)
            line = "# a note without a time";
        else
            line = time(ms) + "\t" + reception::BytesToHex(bytes)
                + (roll < 100 ? "\t0x0001  1  0.02°" : "");  // its meaning, as a saved log has it
        text += line + (next() % 8 == 0 ? "\r\n" : "\n");
    }
    return text;
}

void ExpectSameOutcome(const check::FileOutcome& one, const check::FileOutcome& spread)
{
    EXPECT_EQ(one.refused, spread.refused);
    EXPECT_EQ(one.lines, spread.lines);
    EXPECT_EQ(one.chunks, spread.chunks);
    EXPECT_EQ(one.bytes, spread.bytes);
    EXPECT_EQ(one.damaged, spread.damaged);
    ASSERT_EQ(one.problems.size(), spread.problems.size());
    for (std::size_t i = 0; i < one.problems.size(); ++i) {
        EXPECT_EQ(one.problems[i].line, spread.problems[i].line);
        EXPECT_EQ(one.problems[i].what, spread.problems[i].what);
    }
    EXPECT_EQ(one.lastMs, spread.lastMs);
    EXPECT_EQ(one.whole, spread.whole);
    EXPECT_EQ(one.cutShort, spread.cutShort);
}

void ExpectSameVerdicts(const std::vector<check::RuleVerdict>& one, const std::vector<check::RuleVerdict>& spread)
{
    ASSERT_EQ(one.size(), spread.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        SCOPED_TRACE(one[i].key);
        EXPECT_EQ(one[i].key, spread[i].key);
        EXPECT_EQ(one[i].judged, spread[i].judged);
        EXPECT_EQ(one[i].holds, spread[i].holds);
        EXPECT_EQ(one[i].count, spread[i].count);
        EXPECT_EQ(one[i].note, spread[i].note);
        ASSERT_EQ(one[i].first.size(), spread[i].first.size());
        for (std::size_t f = 0; f < one[i].first.size(); ++f) {
            EXPECT_EQ(one[i].first[f].ms, spread[i].first[f].ms);
            EXPECT_EQ(one[i].first[f].line, spread[i].first[f].line);
            EXPECT_EQ(one[i].first[f].what, spread[i].first[f].what);
        }
    }
}

}  // namespace

// A file read on several cores, in blocks of whole lines parsed apart and
// judged in their order, is judged as one read a line at a time: the same
// lines, problems, counts, first faults and verdicts, whatever the blocks'
// seams cut through (a CR LF, a line too long, the unended last line).
TEST(ReplayFiles, ReadOnSeveralCoresAFileIsJudgedAsWhenReadOnOne)
{
    TempFolder folder;
    const std::string tooLong = "5.0\t" + std::string(base::LineFile::kLongestLine + 10, 'A') + "\n";
    struct Case {
        const char* name;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"a capture with every fault", MixedFile(1, false, 60000)},
        {"a log with times of day across a midnight", MixedFile(2, true, 30000)},
        {"a line too long, the last one unended", MixedFile(3, false, 3000) + tooLong + "9e9\t04 05 06 \n1.0\t04 0"},
        {"a first line too long", tooLong + MixedFile(4, false, 10)},
        {"lines ended by CR alone", kHeader + "0.0\t04 05 06 \r1.0\t04 05 06 \r"},
        {"not a capture", "hello\n" + MixedFile(5, false, 10)},
        {"empty", ""},
        {"a header alone, unended", kHeader.substr(0, kHeader.size() - 1)},
    };
    check::Rules rules;
    rules.rate.least = 600;
    rules.rotation.most = 6.5;
    rules.limits.stepTolerance = 64;
    // Every fault and every problem told, each compared.
    rules.firstFaults = 1000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (folder.Path() / "file.txt").string();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        const auto judged = [&](std::optional<check::Spread> spread) {
            base::LineFile in;
            std::string why;
            EXPECT_TRUE(in.Open(path, why)) << why;
            check::Judge judge(rules);
            check::FileOutcome outcome = spread ? check::JudgeStreamSpread(
                                             in, judge, [] { return false; }, 12, *spread)
                                                : check::JudgeStream(
                                                    in, judge, [] { return false; }, 12);
            std::vector<check::RuleVerdict> verdicts = judge.Finish(outcome.lastMs);
            return std::make_pair(std::move(outcome), std::move(verdicts));
        };
        const auto [one, oneVerdicts] = judged(std::nullopt);
        for (const check::Spread spread : {check::Spread{2, 64}, check::Spread{3, 1000}, check::Spread{4, 1 << 18}}) {
            SCOPED_TRACE(std::to_string(spread.workers) + " workers, blocks of " + std::to_string(spread.blockBytes));
            const auto [many, manyVerdicts] = judged(spread);
            ExpectSameOutcome(one, many);
            ExpectSameVerdicts(oneVerdicts, manyVerdicts);
        }
    }
}

// A request to end is heard within a block, and what came before it is
// judged.
TEST(ReplayFiles, ARequestToEndStopsAReadOnSeveralCores)
{
    TempFolder folder;
    const std::string path = (folder.Path() / "capture.txt").string();
    std::ofstream(path, std::ios::binary) << MixedFile(6, false, 200000);
    base::LineFile in;
    std::string why;
    ASSERT_TRUE(in.Open(path, why)) << why;
    check::Judge judge{check::Rules{}};
    int asked = 0;
    const check::FileOutcome outcome = check::JudgeStreamSpread(
        in, judge, [&] { return ++asked > 20; }, 10, check::Spread{3, 4096});
    EXPECT_FALSE(outcome.whole);
    EXPECT_EQ(outcome.cutShort, "stopped by a request to end");
    EXPECT_GT(outcome.lines, 0u);
    EXPECT_LE(outcome.lines, 20u * 256) << "asked at least every 256 lines";
    EXPECT_EQ(judge.Health().Chunks(), outcome.chunks);
}
