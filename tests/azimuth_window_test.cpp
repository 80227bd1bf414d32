// The tool window "Азимут" over a real port: fed by the encoder through a
// pseudo-terminal, and by morvenal-sim with faults put in on purpose.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <stdexcept>

#include "FormFixture.h"
#include "SimLog.h"
#include "reception/Codegram.h"
#include "ui/AzimuthWindow.h"

using namespace morvenal;

namespace {

std::vector<std::uint8_t> Codegram(std::int32_t code)
{
    const auto bytes = reception::EncodeCodegram(code);
    return {bytes.begin(), bytes.end()};
}

// What a figure reads, as an assistive tool is told it.
QString Figure(ui::AzimuthWindow& window, const char* name)
{
    auto* label = window.findChild<QLabel*>(QString::fromLatin1(name));
    QAccessibleInterface* figure = label ? QAccessible::queryAccessibleInterface(label) : nullptr;
    return figure ? figure->text(QAccessible::Value) : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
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
        ASSERT_TRUE(QTest::qWaitFor([&] { return form.Reception().Health().Chunks() == sent; }, 5000));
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
    QTimer::singleShot(0, &form, [&] {
        window.close();
        QTimer::singleShot(200, &form, [] { QCoreApplication::exit(7); });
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

// The counters after a run with faults agree with what the simulator says
// it sent, write by write (writes merged into one read count as the one
// long chunk they make); Reset clears them and the trace, and leaves the
// main window alone.
TEST(AzimuthWindow, CountersAgreeWithTheSimulatorsLog)
{
    TempFolder folder;
    const std::string simLog = (folder.Path() / "sim.log").string();
    QProcess sim;
    // One write a tick, 50 ms apart, so that even on a busy machine each
    // write is a read of its own (a noise byte would go half a tick after
    // its codegram, and two writes merged into one read make one chunk).
    sim.start(MORVENAL_SIM, {"--pty", "--rate", "20", "--seconds", "3", "--seed", "11", "--bad-tags", "0.25", "--drop",
                             "0.15", "--quiet", "--log", QString::fromStdString(simLog)});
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
    const std::vector<SimWrite> records = ReadSimLog(simLog);
    ASSERT_GT(records.size(), 40u);
    std::vector<std::string> hexes;
    for (const SimWrite& write : records)
        hexes.push_back(write.hex);
    // Every write has come once the log ends with the last of them.
    const auto lastCame = [&] {
        const std::uint64_t lines = form.txt1->LineCount();
        if (lines == 0)
            return false;
        const std::string last = form.txt1->LineText(lines - 1).toStdString();
        return last.size() >= records.back().hex.size()
            && last.compare(last.size() - records.back().hex.size(), std::string::npos, records.back().hex) == 0;
    };
    ASSERT_TRUE(QTest::qWaitFor(lastCame, 5000)) << "the last write never came";

    // The chunks as the window got them, each matched to the writes it
    // holds: on a busy machine the kernel may hand two writes over as one
    // read, and that chunk is then one long chunk, not two.
    std::uint64_t chunks = 0, codegrams = 0, shortChunks = 0, longChunks = 0;
    std::array<std::uint64_t, 3> wrongTags{};
    // Writes made while the port scan had the line open for a moment went
    // with it when it closed: the log starts at the first write that stayed.
    std::size_t next = 0;
    ASSERT_GT(form.txt1->LineCount(), 0u);
    const std::string firstLine = form.txt1->LineText(0).toStdString();
    while (next < records.size() && firstLine.rfind(records[next].hex, 0) != 0)
        ++next;
    for (std::uint64_t line = 0; line < form.txt1->LineCount(); ++line) {
        const std::string text = form.txt1->LineText(line).toStdString();
        const std::size_t first = next;
        ASSERT_EQ(JoinWritesFor(text, hexes, next), text)
            << "log line " << line << " is not the simulator's writes " << first << ".." << next;
        ++chunks;
        if (next - first > 1) {
            ++longChunks;
            continue;
        }
        const SimWrite& r = records[first];
        if (r.what.find("drop@") != std::string::npos) {
            ++shortChunks;
            continue;
        }
        const std::size_t tag = r.what.find("bad-tag@");
        if (tag != std::string::npos)
            ++wrongTags[static_cast<std::size_t>(r.what[tag + 8] - '0')];
        else
            ++codegrams;
    }
    ASSERT_EQ(next, records.size()) << "writes the window never got";
    ASSERT_GT(shortChunks, 0u);
    ASSERT_GT(wrongTags[0] + wrongTags[1] + wrongTags[2], 0u);
    window.Refresh();
    EXPECT_EQ(Figure(window, "chunks").toULongLong(), chunks);
    EXPECT_EQ(Figure(window, "codegrams").toULongLong(), codegrams);
    EXPECT_EQ(Figure(window, "wrongTags"),
              QStringLiteral("%1 / %2 / %3").arg(wrongTags[0]).arg(wrongTags[1]).arg(wrongTags[2]));
    EXPECT_EQ(Figure(window, "shortChunks").toULongLong(), shortChunks);
    EXPECT_EQ(Figure(window, "longChunks").toULongLong(), longChunks);
    EXPECT_EQ(Row(form, 2).toULongLong(), chunks);

    const QString log = LogText(form);
    window.findChild<QPushButton*>("reset")->click();
    for (const char* name : {"chunks", "codegrams", "shortChunks", "longChunks", "stepsOver", "gaps", "rate"})
        EXPECT_EQ(Figure(window, name), "0") << name;
    EXPECT_EQ(Figure(window, "wrongTags"), "0 / 0 / 0");
    EXPECT_EQ(Figure(window, "angle"), "—");
    EXPECT_EQ(Figure(window, "turns"), "—");
    EXPECT_EQ(Row(form, 2).toULongLong(), chunks) << "the main window's count stays";
    EXPECT_EQ(LogText(form), log) << "and so does its log";
}

}  // namespace
