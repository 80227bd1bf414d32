// The capture to file, as the window runs it: every chunk with its time, a
// port switch noted, a full disk, and a round trip through morvenal-sim.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <QElapsedTimer>
#include <cstring>
#include <sstream>
#include <thread>
#include <unistd.h>

#include "FormFixture.h"
#include "Loopback.h"
#include "LinkTestSupport.h"
#include "reception/Codegram.h"
#include "ui/azimuth/AzimuthWindow.h"
#include "ui/journal/LogWindow.h"
#include "reception/HexFormat.h"
#include "reception/Capture.h"
#include "reception/LineFormat.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace morvenal;
using Bytes = std::vector<std::uint8_t>;

namespace {

std::vector<std::string> Lines(const std::string& path)
{
    std::istringstream in(ReadFile(path));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

struct Line {
    double ms = -1;
    std::string text;  // the log line, or a note's words
    bool note = false;
};

// A chunk's line or a timed note, as the capture's own reader reads it.
Line Parse(const std::string& line)
{
    using Kind = reception::CaptureLine::Kind;
    const reception::CaptureLine parsed = reception::ParseCaptureLine(line);
    EXPECT_TRUE(parsed.kind == Kind::Chunk || (parsed.kind == Kind::Note && parsed.ms)) << line;
    return {parsed.ms.value_or(-1), std::string(parsed.text), parsed.kind == Kind::Note};
}

void SendAndWait(const app::Monitor& program, const Pty& pty, const Bytes& chunk)
{
    const auto before = program.Reception().ChunkCount();
    pty.Write(chunk);
    ASSERT_TRUE(QTest::qWaitFor([&] { return program.Reception().ChunkCount() == before + 1; }, 5000));
}

// Every chunk, in order, one line each with a rising time; a port switch in
// the middle is a note, and the capture goes on over the new port.
TEST_F(FormOnTwoPorts, CaptureKeepsEveryChunkWithItsTimeAcrossASwitch)
{
    TForm1& form = Start();
    TempFolder folder;
    const std::string path = (folder.Path() / "capture.txt").string();
    Program().SetCaptureFileChooser([&](QWidget*, const QString& suggested) {
        EXPECT_TRUE(suggested.contains("Morvenal-capture-")) << suggested.toStdString();
        return QString::fromStdString(path);
    });
    {
        const auto menu = form.txt1->MakeContextMenu();
        ASSERT_NE(MenuEntry(*menu, "Записывать в файл..."), nullptr);
        EXPECT_FALSE(MenuEntry(*menu, "Остановить запись")->isEnabled());
        MenuEntry(*menu, "Записывать в файл...")->trigger();
    }
    ASSERT_TRUE(Program().Capturing());

    const std::vector<Bytes> first = {{0x04, 0x05, 0x06}, {0x7F}, {0xFC, 0xFD, 0xFE, 0x04, 0x05, 0x06}, {0x00}};
    const std::vector<Bytes> second = {{0x01, 0x02, 0x03}, {0xAA, 0xBB}};
    for (const Bytes& chunk : first) {
        SendAndWait(Program(), ports.com3, chunk);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    form.lcom->setCurrentIndex(1);  // COM7
    emit form.lcom->activated(1);
    for (const Bytes& chunk : second)
        SendAndWait(Program(), ports.com7, chunk);
    {
        const auto menu = form.txt1->MakeContextMenu();
        EXPECT_FALSE(MenuEntry(*menu, "Записывать в файл...")->isEnabled());
        MenuEntry(*menu, "Остановить запись")->trigger();
    }
    EXPECT_FALSE(Program().Capturing());
    // Chunks after the stop are not captured.
    SendAndWait(Program(), ports.com7, {0x55});
    // The stop returned at once; its writer finishes the file on its own.
    ASSERT_TRUE(reception::Capture::WaitForWriters(std::chrono::seconds(10)));

    const std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), 1 + first.size() + 1 + second.size()) << ReadFile(path);
    EXPECT_EQ(lines[0].rfind("# Morvenal capture, begun ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(", port COM3, connected"), std::string::npos) << lines[0];
    std::vector<std::string> expected;
    for (const Bytes& chunk : first)
        expected.push_back(reception::BytesToHex(chunk));
    expected.push_back("port COM7, connected");
    for (const Bytes& chunk : second)
        expected.push_back(reception::BytesToHex(chunk));
    double before = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        const Line line = Parse(lines[i]);
        EXPECT_EQ(line.text, expected[i - 1]);
        EXPECT_EQ(line.note, i == 1 + first.size());
        EXPECT_GE(line.ms, before) << "times rise";
        before = line.ms;
    }
    EXPECT_GE(Parse(lines[4]).ms - Parse(lines[1]).ms, 3 * 15.0) << "the times are the chunks' own";
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"startup"});
}

// The device goes away and comes back while a capture runs: nothing is
// asked of the user, the log and the count carry on, the loss is a fault
// the tool window counts and the journal finds, and the capture notes both
// ends of the gap.
TEST_F(FormOnTwoPorts, ADeviceThatComesBackCarriesOnWhereItWas)
{
    // COM3's pseudo-terminals play one USB adapter.
    link_tests::FakeKernel k;
    const auto adapter = [&](const Pty& pty) {
        k.UsbAdapter(link_tests::DeviceNumberOf(pty.SlavePath()), "1-1", "0403", "6001", "A50285BI");
    };
    adapter(ports.com3);
    TForm1& form = Start(link::KernelView(k.Roots()));
    TempFolder folder;
    const std::string path = (folder.Path() / "capture.txt").string();
    Program().StartCapture(QString::fromStdString(path));
    const auto codegram = [](std::int32_t code) {
        const auto bytes = reception::EncodeCodegram(code);
        return Bytes(bytes.begin(), bytes.end());
    };
    const Bytes before = codegram(100);
    const Bytes after = codegram(9000);
    SendAndWait(Program(), ports.com3, before);

    const dev_t gone = link_tests::DeviceNumberOf(ports.com3.SlavePath());
    ports.com3.HangUp();
    k.Unplug(gone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.PortConnected(); }, 5000));
    form.Timer1Timer();
    EXPECT_EQ(Panel(form, 0)->text(), "not connected...");
    // Away, it tries once a second and does nothing in between: a spin
    // would take the whole of the wait.
    const double cpuBefore = ProcessCpuMs();
    QTest::qWait(1500);
    EXPECT_LT(ProcessCpuMs() - cpuBefore, 300.0) << "ms of CPU in 1.5 s away";
    Pty back;
    std::filesystem::remove(ports.dev.Path() / "ttyS2");
    ports.dev.Link("ttyS2", back.SlavePath());
    adapter(back);
    // Tried once a second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.PortConnected(); }, 5000));
    EXPECT_EQ(Panel(form, 0)->text(), "connected!");
    EXPECT_EQ(form.lcom->currentText(), "COM3");
    SendAndWait(Program(), back, after);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "2"; }, 5000));
    EXPECT_EQ(LogText(form).toStdString(), reception::BytesToHex(before) + "\n" + reception::BytesToHex(after))
        << "the log is kept";
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"startup"});

    Program().ShowAzimuth();
    auto* losses = Program().AzimuthTool()->findChild<QLabel*>("linkLosses");
    ASSERT_NE(losses, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return losses->text().contains(">1<"); }, 5000)) << losses->text().toStdString();
    emit losses->linkActivated(QStringLiteral("loss"));
    ui::LogWindow* journal = Program().LogTool();
    ASSERT_NE(journal, nullptr);
    const auto selected = [&]() -> std::optional<std::uint64_t> {
        if (!journal->Log()->HasSelection())
            return std::nullopt;
        return journal->Log()->ChunkOfLine(journal->Log()->SelectionStart().line);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return selected() == 1u; }, 5000)) << "the first line after the return";
    // The loss and the return each a line of their own between the two.
    ui::LogView& shown = *journal->Log();
    ASSERT_EQ(shown.LineCount(), 4U);
    EXPECT_EQ(shown.LineText(1).toStdString().substr(0, 2), "# ");
    EXPECT_NE(shown.LineText(1).indexOf(QStringLiteral(" link lost: COM3")), -1) << shown.LineText(1).toStdString();
    EXPECT_NE(shown.LineText(2).indexOf(QStringLiteral(" link back: COM3")), -1) << shown.LineText(2).toStdString();
    EXPECT_NE(shown.LineText(2).indexOf(QStringLiteral(", away ")), -1) << shown.LineText(2).toStdString();
    EXPECT_EQ(Row(form, 2), "2") << "marks are not chunks";
    EXPECT_TRUE(QTest::qWaitFor([&] { return journal->StatusText().contains(QStringLiteral("обрыв связи")); }, 5000))
        << journal->StatusText().toStdString();
    journal->Log()->SelectLine(0);
    journal->findChild<QAction*>("nextFault")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return selected() == 1u; }, 5000)) << "F8 stops there";

    Program().StopCapture();
    ASSERT_TRUE(reception::Capture::WaitForWriters(std::chrono::seconds(10)));
    const std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), 5u) << ReadFile(path);
    const std::string port = "COM3 — " + ports.dev.Str() + "/ttyS2 — A50285BI";
    const std::vector<std::string> expected = {reception::BytesToHex(before),
                                               "link lost: " + port + ": the device hung up", "link back: " + port,
                                               reception::BytesToHex(after)};
    double ms = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const Line line = Parse(lines[i]);
        EXPECT_EQ(line.text, expected[i - 1]);
        EXPECT_GE(line.ms, ms) << "times rise";
        ms = line.ms;
    }
    EXPECT_GE(Parse(lines[3]).ms - Parse(lines[2]).ms, 0.0);

    // The journal saved with its times is the capture's equal: judged, the
    // same figures and the same verdict, rule by rule.
    const std::string saved = (folder.Path() / "saved.txt").string();
    journal->SetShowTimes(true);
    shown.SetFileChooser([&](QWidget*, const QString&) { return QString::fromStdString(saved); });
    shown.SaveToFile();
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(saved); }, 10000));
    const auto verdict = [](const std::string& file) {
        QProcess check;
        check.start(MORVENAL_CHECK, {"--replay", QString::fromStdString(file)});
        EXPECT_TRUE(check.waitForFinished(30000));
        std::vector<std::string> said;
        std::istringstream out(check.readAllStandardOutput().toStdString());
        // Its figures and rules, not where in the file: a capture counts
        // from when it began, the log from when the port was opened.
        for (std::string line; std::getline(out, line);)
            if (line.rfind("  chunks", 0) == 0 || line.rfind("  ok", 0) == 0 || line.rfind("  FAIL", 0) == 0
                || line.rfind("  --", 0) == 0 || line == "PASS" || line == "FAIL")
                said.push_back(line);
        return said;
    };
    const std::vector<std::string> fromCapture = verdict(path);
    EXPECT_EQ(verdict(saved), fromCapture) << ReadFile(saved);
    EXPECT_NE(std::find(fromCapture.begin(), fromCapture.end(), "  FAIL  обрыв связи (loss): 1"), fromCapture.end());
}

// The first line's time, in one form whatever the zone: with the offset,
// "+00:00" for UTC as anywhere else.
TEST(Capture, TheFirstLineSaysWhenInOneForm)
{
    const QDateTime at(QDate(2026, 12, 15), QTime(18, 44, 20, 123), Qt::UTC);
    const reception::WallClock::time_point when{std::chrono::milliseconds(at.toMSecsSinceEpoch())};
    const struct {
        int offsetSeconds;
        const char* text;
    } cases[] = {
        {0, "2026-12-15T18:44:20.123+00:00"},
        {3 * 3600, "2026-12-15T21:44:20.123+03:00"},
        {-(3 * 3600 + 30 * 60), "2026-12-15T15:14:20.123-03:30"},
        {5 * 3600 + 45 * 60, "2026-12-16T00:29:20.123+05:45"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reception::CaptureBeganText(when, c.offsetSeconds), c.text);
    // The local zone's offset as the system reckons it.
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(at.toMSecsSinceEpoch());
    EXPECT_EQ(reception::LocalUtcOffset(when), local.offsetFromUtc());
}

// The line's errors a port tells (here a server of the com-port option,
// whose notifications need no UART): counted in the tool window with which
// kinds they were, the line after them found by the figure's link and by
// F8, and noted in the capture, whose replay counts them alike.  A port
// that cannot tell them shows no count at all.
TEST_F(FormOnTwoPorts, TheLineErrorsAPortTellsAreCountedFoundAndCaptured)
{
    TForm1& form = Start();
    Program().ShowAzimuth();
    auto* figure = Program().AzimuthTool()->findChild<QLabel*>("lineErrors");
    ASSERT_NE(figure, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.PortConnected() && figure->text() == "—"; }, 5000))
        << "a pseudo-terminal tells none: " << figure->text().toStdString();
    EXPECT_EQ(figure->accessibleDescription(), "Порт не сообщает об ошибках линии");

    LoopbackListener listener;
    ASSERT_TRUE(listener.Listening());
    form.lcom->setEditText(QString::fromStdString(listener.Name("rfc2217")));
    form.lcomChange();
    int client = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (client = listener.Accept()) >= 0; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.PortConnected(); }, 10000));
    TempFolder folder;
    const std::string path = (folder.Path() / "capture.txt").string();
    Program().StartCapture(QString::fromStdString(path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return figure->text() == "0"; }, 5000)) << figure->text().toStdString();

    const auto send = [&](const Bytes& bytes) {
        ASSERT_EQ(::send(client, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    };
    const auto codegram = [](std::int32_t code) {
        const auto bytes = reception::EncodeCodegram(code);
        return Bytes(bytes.begin(), bytes.end());
    };
    // NOTIFY-LINESTATE (106): a framing error, then a break with a parity
    // error, each before the codegram it came with.
    const Bytes framing = {0xFF, 0xFA, 44, 106, 0x08, 0xFF, 0xF0};
    const Bytes breakAndParity = {0xFF, 0xFA, 44, 106, 0x14, 0xFF, 0xF0};
    send(codegram(100));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "1"; }, 5000));
    send(framing);
    send(codegram(200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "2"; }, 5000));
    send(codegram(300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "3"; }, 5000));
    send(breakAndParity);
    send(codegram(400));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "4"; }, 5000));
    EXPECT_EQ(LogText(form).toStdString(),
              reception::BytesToHex(codegram(100)) + "\n" + reception::BytesToHex(codegram(200)) + "\n"
                  + reception::BytesToHex(codegram(300)) + "\n" + reception::BytesToHex(codegram(400)))
        << "no byte of the notifications in the log";
    ASSERT_TRUE(QTest::qWaitFor([&] { return figure->text().contains(">3<"); }, 5000)) << figure->text().toStdString();
    EXPECT_EQ(figure->accessibleDescription(),
              "Переполнений: 0, ошибок чётности: 1, ошибок кадра: 1, сигналов BREAK: 1");

    // The link shows the newest such line, and again the one before.
    emit figure->linkActivated(QStringLiteral("line"));
    ui::LogWindow* journal = Program().LogTool();
    ASSERT_NE(journal, nullptr);
    const auto selected = [&]() -> std::optional<std::uint64_t> {
        if (!QTest::qWaitFor([&] { return !journal->Searching(); }, 10000) || !journal->Log()->HasSelection())
            return std::nullopt;
        return journal->Log()->ChunkOfLine(journal->Log()->SelectionStart().line);
    };
    EXPECT_EQ(selected(), 3u);
    EXPECT_TRUE(journal->StatusText().contains(QStringLiteral("ошибка линии"))) << journal->StatusText().toStdString();
    emit figure->linkActivated(QStringLiteral("line"));
    EXPECT_EQ(selected(), 1u);
    // F8 from the first line stops at each: no codegram there is faulty.
    journal->Log()->SelectChunk(0);
    journal->findChild<QAction*>("nextFault")->trigger();
    EXPECT_EQ(selected(), 1u);
    journal->findChild<QAction*>("nextFault")->trigger();
    EXPECT_EQ(selected(), 3u);

    Program().StopCapture();
    ASSERT_TRUE(reception::Capture::WaitForWriters(std::chrono::seconds(10)));
    std::vector<std::string> notes;
    const std::vector<std::string> lines = Lines(path);
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (const Line parsed = Parse(lines[i]); parsed.note && parsed.text.rfind("line errors", 0) == 0)
            notes.push_back(parsed.text);
    EXPECT_EQ(notes,
              (std::vector<std::string>{"line errors: overrun 0, parity 0, framing 1, break 0",
                                        "line errors: overrun 0, parity 1, framing 0, break 1"}))
        << ReadFile(path);
    const std::string json = (folder.Path() / "verdict.json").string();
    QProcess check;
    check.start(MORVENAL_CHECK, {"--replay", QString::fromStdString(path), "--json", QString::fromStdString(json)});
    ASSERT_TRUE(check.waitForFinished(30000));
    EXPECT_EQ(check.exitCode(), 1) << check.readAllStandardError().toStdString();
    for (const QJsonValue rule : QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(json)))["rules"].toArray())
        if (rule["key"] == "line") {
            EXPECT_EQ(rule["count"].toInteger(), 3);
            EXPECT_FALSE(rule["pass"].toBool());
        }
    ::close(client);
}

// A flood (a wrong port, a wrong device: the device itself sends no more
// than 1920 bytes a second) fills the log's share of memory: the log then
// starts anew, the user is told once, and the count, the decoder and a
// running capture go on with every byte.
TEST_F(FormOnTwoPorts, AFloodPastTheLogsBudgetStartsItAnewAndTheCaptureKeepsAll)
{
    app::Monitor::Options options;
    constexpr std::uint64_t kBudget = 16u << 20;
    options.logBudget = kBudget;
    TForm1& form = Start(link::SystemView(), std::move(options));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.PortConnected(); }, 5000));
    TempFolder folder;
    const std::string path = (folder.Path() / "capture.txt").string();
    Program().StartCapture(QString::fromStdString(path));
    // Chunks of a few hundred bytes, each of its own: enough lines that the
    // store passes its budget twice over.
    const Bytes chunk(200, 0x04);
    constexpr int kChunks = 120000;
    // Watched from the event loop while the flood comes.
    std::uint64_t held = 0;
    std::atomic<bool> written{false};
    std::thread writer([&] {
        for (int i = 0; i < kChunks; ++i)
            ports.com3.Write(chunk);
        written = true;
    });
    const bool told = QTest::qWaitFor(
        [&] {
            held = std::max(held, Program().Reception().LogBytesHeld());
            return written && boxes.shown.size() >= 2;
        },
        120000);
    writer.join();
    ASSERT_TRUE(told) << "never told: " << Program().Reception().ChunkCount() << " chunks";
    // A codegram last: once it is decoded, every byte before it was handed
    // over.
    ports.com3.Write({0xFC, 0xFD, 0x0E});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 1) == "3FFF (16383)"; }, 10000));
    EXPECT_LE(held, kBudget + (4u << 20)) << "the log held past its budget";
    EXPECT_LT(Program().Reception().Log()->LineCount(), static_cast<std::uint64_t>(Program().Reception().ChunkCount()))
        << "the log started anew";
    ASSERT_EQ(boxes.shown.size(), 2u) << "told once";
    EXPECT_NE(boxes.shown[1].find("Журнал занял"), std::string::npos) << boxes.shown[1];
    EXPECT_NE(boxes.shown[1].find("начат заново"), std::string::npos) << boxes.shown[1];

    // Every byte sent is in the capture, however the reads cut it.
    Program().StopCapture();
    ASSERT_TRUE(reception::Capture::WaitForWriters(std::chrono::seconds(30)));
    std::uint64_t captured = 0;
    const std::vector<std::string> lines = Lines(path);
    for (std::size_t i = 1; i < lines.size(); ++i)
        if (const Line line = Parse(lines[i]); !line.note)
            captured += (line.text.size() + 1) / 3;
    EXPECT_EQ(captured, static_cast<std::uint64_t>(kChunks) * chunk.size() + 3);
}

// A capture whose start was held up (the window thread busy while the
// reader went on) keeps the lines read meanwhile at their own times, before
// 0, in their order; a replay and morvenal-check take them as they came.
TEST_F(FormOnTwoPorts, ACaptureBegunLateKeepsTheTimesOfWhatWasReadMeanwhile)
{
    TForm1& form = Start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.PortConnected(); }, 5000));
    const auto codegram = [](std::int32_t code) {
        const auto bytes = reception::EncodeCodegram(code);
        return Bytes(bytes.begin(), bytes.end());
    };
    // Read by the reader, not yet handed over: the window thread is held.
    ports.com3.Write(codegram(100));
    ASSERT_TRUE(ports.com3.WaitUntilRead());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the hold-up itself
    TempFolder folder;
    const std::string path = (folder.Path() / "capture.txt").string();
    Program().StartCapture(QString::fromStdString(path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "1"; }, 5000));
    ports.com3.Write(codegram(200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "2"; }, 5000));
    Program().StopCapture();
    ASSERT_TRUE(reception::Capture::WaitForWriters(std::chrono::seconds(10)));
    const std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), 3u) << ReadFile(path);
    const Line first = Parse(lines[1]);
    const Line second = Parse(lines[2]);
    EXPECT_EQ(first.text, reception::BytesToHex(codegram(100)));
    EXPECT_LE(first.ms, -40.0) << "read 50 ms before the capture began";
    EXPECT_GE(second.ms, 0.0);
    QProcess check;
    check.start(MORVENAL_CHECK, {"--replay", QString::fromStdString(path)});
    ASSERT_TRUE(check.waitForFinished(30000));
    const std::string out = check.readAllStandardOutput().toStdString();
    EXPECT_EQ(check.exitCode(), 0) << out << check.readAllStandardError().toStdString();
    EXPECT_NE(out.find("chunks 2, codegrams 2"), std::string::npos) << out;
}

TEST_F(FormOnTwoPorts, ACaptureThatCannotBeginSaysWhy)
{
    Start();
    TempFolder folder;
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {(folder.Path() / "no-such-folder" / "capture.txt").string(), "No such file or directory"},
        {folder.Path().string(), "Not a regular file"},
        // A plain file to look at, but the kernel's: writing it would rename
        // this process.
        {"/proc/self/comm", "Not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        boxes.shown.clear();
        Program().StartCapture(QString::fromStdString(c.path));
        // The capture's own writer opens the file, and tells of a failure.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Program().Capturing(); }, 5000));
        EXPECT_EQ(boxes.shown,
                  std::vector<std::string>{"error:Не удалось начать запись в файл \"" + c.path + "\": " + c.reason});
    }
}

// A disk that fills stops the capture with the box and the system's reason;
// the lines already written stay whole, and reception goes on unharmed.
TEST_F(FormOnTwoPorts, AFullDiskStopsTheCaptureAndKeepsWholeLines)
{
    SmallDisk disk("16k");
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why();
    TForm1& form = Start();
    const std::string path = disk.File("capture.txt");
    Program().StartCapture(QString::fromStdString(path));
    ASSERT_TRUE(Program().Capturing());

    // 200-byte chunks: a line of 600 characters and more, so 16 KiB fills
    // within the first thirty.
    std::vector<std::string> sent;
    for (int i = 0; i < 60; ++i) {
        Bytes chunk(200);
        for (std::size_t b = 0; b < chunk.size(); ++b)
            chunk[b] = static_cast<std::uint8_t>(i + static_cast<int>(b));
        SendAndWait(Program(), ports.com3, chunk);
        sent.push_back(reception::BytesToHex(chunk));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Program().Capturing(); }, 5000)) << "the capture never noticed";
    const std::string box = "error:Запись в файл \"" + path + "\" остановлена: " + std::strerror(ENOSPC);
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{"startup", box}));

    EXPECT_EQ(Program().Reception().ChunkCount(), 60);
    EXPECT_EQ(form.txt1->LineCount(), 60u) << "nothing lost from the window";

    const std::string text = ReadFile(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n') << "the last line is whole";
    const std::vector<std::string> lines = Lines(path);
    ASSERT_GT(lines.size(), 2u);
    EXPECT_LT(lines.size(), 1 + sent.size());
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_EQ(Parse(lines[i]).text, sent[i - 1]) << "line " << i;
}

// A capture played back by morvenal-sim comes back as the same lines, at
// the times they first came, not at the simulator's --rate.
TEST_F(FormOnTwoPorts, ACaptureReplaysWithItsTiming)
{
    TForm1& form = Start();
    TempFolder folder;
    const std::string original = (folder.Path() / "original.txt").string();
    const std::string replayed = (folder.Path() / "replayed.txt").string();

    Program().StartCapture(QString::fromStdString(original));
    const int pausesMs[] = {0, 150, 10, 400, 30, 250};
    int i = 0;
    for (const int pause : pausesMs) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        SendAndWait(Program(), ports.com3,
                    {static_cast<std::uint8_t>(0x10 + i), static_cast<std::uint8_t>(0x21 + i), 0x32});
        ++i;
    }
    Program().StopCapture();
    ASSERT_TRUE(reception::Capture::WaitForWriters(std::chrono::seconds(10)));

    QProcess sim;
    sim.start(MORVENAL_SIM, {"--pty", "--quiet", "--replay", QString::fromStdString(original)});
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.canReadLine(); }, 10000));
    const QString pty = QString::fromUtf8(sim.readLine().trimmed());
    Program().StartCapture(QString::fromStdString(replayed));
    const std::int64_t countBefore = Program().Reception().ChunkCount();
    form.lcom->setEditText(pty);
    emit form.lcom->lineEdit()->textEdited(pty);
    ASSERT_TRUE(form.PortConnected());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.state() == QProcess::NotRunning; }, 15000));
    // The simulator ends once its last line was read; the window takes it
    // at its next frame.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return Program().Reception().ChunkCount() == countBefore + std::ssize(pausesMs); }, 5000));
    Program().StopCapture();
    ASSERT_TRUE(reception::Capture::WaitForWriters(std::chrono::seconds(10)));

    std::vector<Line> before, after;
    for (const std::string& line : Lines(original))
        if (line[0] != '#')
            before.push_back(Parse(line));
    for (const std::string& line : Lines(replayed))
        if (line[0] != '#')
            after.push_back(Parse(line));
    ASSERT_EQ(before.size(), std::size(pausesMs));
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t k = 0; k < before.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(after[k].text, before[k].text);
        // From the first line, within the simulator's pacing and the
        // reader's wake-up.
        EXPECT_NEAR(after[k].ms - after[0].ms, before[k].ms - before[0].ms, 60.0);
    }
}

// At an orderly end (the window closed, a signal), every chunk the reader
// has read is counted, logged and captured before the capture closes, even
// those the window never got round to taking.
TEST_F(FormOnTwoPorts, WhatWasReadIsCapturedAtTheEnd)
{
    Start();
    TempFolder folder;
    const std::string path = (folder.Path() / "capture.txt").string();
    Program().StartCapture(QString::fromStdString(path));
    SendAndWait(Program(), ports.com3, {0x04, 0x05, 0x06});
    // Read by the reader, never handed to the window: no event loop runs
    // between these writes and the end.
    for (std::uint8_t i = 0; i < 5; ++i) {
        ports.com3.Write({static_cast<std::uint8_t>(i << 2), 0x01, 0x02});
        ASSERT_TRUE(ports.com3.WaitUntilRead());
    }
    End();
    ASSERT_TRUE(reception::Capture::WaitForWriters(std::chrono::seconds(10)));
    const std::vector<std::string> lines = Lines(path);
    ASSERT_EQ(lines.size(), 1u + 6u) << ReadFile(path);
    EXPECT_EQ(Parse(lines[1]).text, "04 05 06 ");
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_EQ(Parse(lines[2 + i]).text,
                  reception::BytesToHex(Bytes{static_cast<std::uint8_t>(i << 2), 0x01, 0x02}));
}

// A disk that stops taking writes (frozen, or a stick that hangs) never
// holds up the window: reception goes on, a stop returns at once, a new
// capture begins elsewhere, and the program still ends; once the disk takes
// writes again, the old file is finished whole.
TEST_F(FormOnTwoPorts, AStalledDiskNeverHoldsUpTheWindow)
{
    FreezableDisk disk;
    if (!disk.Ready())
        GTEST_SKIP() << disk.Why();
    Start();
    const std::string stalled = disk.File("capture.txt");
    Program().StartCapture(QString::fromStdString(stalled));
    SendAndWait(Program(), ports.com3, {0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Lines(stalled).size() == 2; }, 5000)) << "the first lines reach the disk";
    ASSERT_TRUE(disk.Freeze());

    // Should anything wait on the disk, the disk is thawed after a while so
    // that the test ends, and the test fails.
    ThawAfter watchdog(disk, std::chrono::seconds(30));

    SendAndWait(Program(), ports.com3, {0x7F});
    QElapsedTimer stop;
    stop.start();
    Program().StopCapture();
    const qint64 stopMs = stop.elapsed();
    EXPECT_FALSE(Program().Capturing());
    // A new capture, on a disk that works, while the old one waits.
    TempFolder folder;
    const std::string fresh = (folder.Path() / "capture.txt").string();
    Program().StartCapture(QString::fromStdString(fresh));
    SendAndWait(Program(), ports.com3, {0x01, 0x01, 0x02});
    EXPECT_TRUE(QTest::qWaitFor([&] { return Lines(fresh).size() == 2; }, 5000)) << ReadFile(fresh);
    // The end waits a little for the stalled writer, then goes on.
    QElapsedTimer end;
    end.start();
    End();
    const qint64 endMs = end.elapsed();
    EXPECT_FALSE(watchdog.Done()) << "something waited on the frozen disk";
    std::printf("stop onto a frozen disk: %lld ms; end with its writer stalled: %lld ms\n",
                static_cast<long long>(stopMs), static_cast<long long>(endMs));

    ASSERT_TRUE(disk.Thaw());
    ASSERT_TRUE(reception::Capture::WaitForWriters(std::chrono::seconds(10)));
    const std::vector<std::string> lines = Lines(stalled);
    ASSERT_EQ(lines.size(), 3u) << ReadFile(stalled);
    EXPECT_EQ(Parse(lines[1]).text, "04 05 06 ");
    EXPECT_EQ(Parse(lines[2]).text, "7F ");
}

}  // namespace
