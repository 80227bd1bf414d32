// The tool window "Азимут" over a real port: fed by the encoder through a
// pseudo-terminal, and by morvenal-sim with faults put in on purpose.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <fstream>
#include <stdexcept>
#include <sstream>

#include "FormFixture.h"
#include "reception/Codegram.h"
#include "ui/AzimuthWindow.h"

using namespace morvenal;

namespace {

std::vector<std::uint8_t> Codegram(std::int32_t code)
{
    const auto bytes = reception::EncodeCodegram(code);
    return {bytes.begin(), bytes.end()};
}

QString Figure(ui::AzimuthWindow& window, const char* name)
{
    auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

// Opens the window as the user does: a double-click on the code's row.
ui::AzimuthWindow& OpenByDoubleClick(TForm1& form)
{
    form.show();
    QAbstractItemView* table = form.list;
    const QRect cell = table->visualRect(table->model()->index(0, 1));
    // A double-click is a click and a second press, as the system sends it.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    if (!form.AzimuthTool())
        throw std::runtime_error("a double-click on the code's row opened no window");
    EXPECT_TRUE(form.AzimuthTool()->isVisible());
    return *form.AzimuthTool();
}

TEST_F(FormOnTwoPorts, AzimuthWindowShowsTheAngle)
{
    TForm1& form = Start();
    ui::AzimuthWindow& window = OpenByDoubleClick(form);
    EXPECT_EQ(window.windowTitle(), "Азимут");
    EXPECT_EQ(window.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(Figure(window, "angle"), "—") << "no codegram yet";

    const struct {
        std::int32_t code;
        const char* angle;
        const char* codeText;
    } codes[] = {
        {0, "0.00°", "0 (0)"},
        {4096, "90.00°", "1000 (4096)"},
        {16383, "359.98°", "3FFF (16383)"},
        {1, "0.02°", "1 (1)"},
    };
    std::uint64_t sent = 0;
    for (const auto& c : codes) {
        SCOPED_TRACE(c.code);
        ports.com3.Write(Codegram(c.code));
        ++sent;
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.Health().Chunks() == sent; }, 5000));
        window.Refresh();
        EXPECT_EQ(Figure(window, "angle"), c.angle);
        EXPECT_EQ(Figure(window, "code"), c.codeText);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Row(form, 1) == c.codeText; }, 5000))
            << "the same code as the main window's readout";
    }
    // 4096 -> 16383 is the short way back, and 16383 -> 1 a step of two.
    EXPECT_EQ(Figure(window, "largestStep"), "4097 (90.02°)");
}

// Closing hides it where it stands; it never ends the program, and the
// log's menu brings it back to the same place.
TEST_F(FormOnTwoPorts, AzimuthWindowClosesWithoutEndingTheProgram)
{
    TForm1& form = Start();
    ui::AzimuthWindow& window = OpenByDoubleClick(form);
    window.move(window.pos() + QPoint(13, 17));
    QApplication::processEvents();
    const QPoint place = window.pos();

    bool ended = false;
    QTimer::singleShot(0, [&] {
        window.close();
        QTimer::singleShot(200, [] { QCoreApplication::exit(7); });
    });
    ended = QApplication::exec() != 7;
    EXPECT_FALSE(ended) << "closing the tool window ended the program";
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(form.isVisible());

    const auto menu = form.txt1->MakeContextMenu();
    QAction* entry = MenuEntry(*menu, "Азимут...");
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(form.AzimuthTool(), &window) << "the same window again";
    EXPECT_EQ(window.pos(), place);
}

// One sim record per chunk: its bytes and what it says it put in them.
struct Record {
    std::string hex;
    std::string what;
};

std::vector<Record> ReadSimLog(const std::string& path)
{
    std::vector<Record> records;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string ms;
        Record r;
        std::getline(fields, ms, '\t');
        std::getline(fields, r.hex, '\t');
        std::getline(fields, r.what);
        records.push_back(r);
    }
    return records;
}

// The counters after a run with faults agree with what the simulator says
// it sent, write by write; Reset clears them and the trace, and leaves the
// main window alone.
TEST(AzimuthWindow, CountersAgreeWithTheSimulatorsLog)
{
    TempFolder folder;
    const std::string simLog = (folder.Path() / "sim.log").string();
    QProcess sim;
    // Slow enough that each write is a read of its own on a busy machine;
    // a noise byte goes half a tick after its codegram.
    sim.start(MORVENAL_SIM, {"--pty", "--rate", "40", "--seconds", "2", "--seed", "11", "--bad-tags", "0.2", "--drop",
                             "0.1", "--noise", "0.1", "--quiet", "--log", QString::fromStdString(simLog)});
    ASSERT_TRUE(sim.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.canReadLine(); }, 10000));
    const std::string pty = sim.readLine().trimmed().toStdString();
    TempFolder dev;
    dev.Link("ttyS2", pty);
    FakeBoxes boxes;
    TForm1 form(boxes, link::PortNameMap(dev.Str()));
    ASSERT_TRUE(form.PortConnected());
    ui::AzimuthWindow& window = OpenByDoubleClick(form);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.state() == QProcess::NotRunning; }, 15000));
    const std::vector<Record> records = ReadSimLog(simLog);
    ASSERT_GT(records.size(), 60u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Health().Chunks() >= records.size(); }, 5000));
    QTest::qWait(100);

    std::uint64_t codegrams = 0, shortChunks = 0;
    std::array<std::uint64_t, 3> wrongTags{};
    for (const Record& r : records) {
        if (r.what == "noise" || r.what.find("drop@") != std::string::npos) {
            ++shortChunks;
            continue;
        }
        const std::size_t tag = r.what.find("bad-tag@");
        if (tag != std::string::npos)
            ++wrongTags[static_cast<std::size_t>(r.what[tag + 8] - '0')];
        else
            ++codegrams;
    }
    ASSERT_GT(shortChunks, 0u);
    ASSERT_GT(wrongTags[0] + wrongTags[1] + wrongTags[2], 0u);
    window.Refresh();
    EXPECT_EQ(Figure(window, "chunks").toULongLong(), records.size());
    EXPECT_EQ(Figure(window, "codegrams").toULongLong(), codegrams);
    EXPECT_EQ(Figure(window, "wrongTags"),
              QStringLiteral("%1 / %2 / %3").arg(wrongTags[0]).arg(wrongTags[1]).arg(wrongTags[2]));
    EXPECT_EQ(Figure(window, "shortChunks").toULongLong(), shortChunks);
    EXPECT_EQ(Figure(window, "longChunks"), "0") << "a merged read would show here";
    EXPECT_EQ(Row(form, 2).toULongLong(), records.size());

    const QString log = LogText(form);
    window.findChild<QPushButton*>("reset")->click();
    for (const char* name : {"chunks", "codegrams", "shortChunks", "longChunks", "stepsOver", "gaps", "rate"})
        EXPECT_EQ(Figure(window, name), "0") << name;
    EXPECT_EQ(Figure(window, "wrongTags"), "0 / 0 / 0");
    EXPECT_EQ(Figure(window, "angle"), "—");
    EXPECT_EQ(Figure(window, "turns"), "—");
    EXPECT_EQ(Row(form, 2).toULongLong(), records.size()) << "the main window's count stays";
    EXPECT_EQ(LogText(form), log) << "and so does its log";
}

}  // namespace
