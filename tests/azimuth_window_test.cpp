// The tool window "Азимут" over a real port: fed by the encoder through a
// pseudo-terminal, and by morvenal-sim with faults put in on purpose.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QAccessible>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QScreen>
#include <QLabel>
#include <QStatusBar>
#include <QApplication>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>

#include "FormFixture.h"
#include "ui/logview/LogView.h"
#include "ui/journal/LogWindow.h"
#include "SimLog.h"
#include "reception/Capture.h"
#include "reception/Codegram.h"
#include "ui/azimuth/AzimuthDial.h"
#include "ui/azimuth/AzimuthPlot.h"
#include "ui/azimuth/AzimuthWindow.h"
#include "ui/azimuth/BitLamps.h"
#include "reception/AzimuthTrace.h"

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
ui::AzimuthWindow& OpenByDoubleClick(app::Monitor& program)
{
    TForm1& form = program.Form();
    form.show();
    QAbstractItemView* table = form.list;
    const QRect cell = table->visualRect(table->model()->index(0, 1));
    // A double-click is a click and a second press, as the system sends it.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    if (!program.AzimuthTool())
        throw std::runtime_error("a double-click on the code's row opened no window");
    EXPECT_TRUE(program.AzimuthTool()->isVisible());
    return *program.AzimuthTool();
}

TEST_F(FormOnTwoPorts, AzimuthWindowShowsTheAngle)
{
    TForm1& form = Start();
    ui::AzimuthWindow& window = OpenByDoubleClick(Program());
    EXPECT_EQ(window.windowTitle(), "Азимут");
    EXPECT_EQ(window.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(Figure(window, "angle"), "—") << "no codegram yet";
    // A screen reader hears what the angle is called and what it reads.
    QAccessibleInterface* angle = QAccessible::queryAccessibleInterface(window.findChild<QLabel*>("angle"));
    ASSERT_NE(angle, nullptr);
    EXPECT_EQ(angle->text(QAccessible::Name), "Азимут, градусы");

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
        ASSERT_TRUE(QTest::qWaitFor([&] { return Program().Reception().Health().Chunks() == sent; }, 5000));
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
    ui::AzimuthWindow& window = OpenByDoubleClick(Program());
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
    EXPECT_EQ(Program().AzimuthTool(), &window) << "the same window again";
    EXPECT_EQ(window.pos(), place);
}

// The figures count since the last reset, across a switch of ports; the
// log began at the switch.  A figure's link says so when the log holds
// fewer such lines than it counts, and after a switch "Журнал" names no
// line that is gone.
TEST_F(FormOnTwoPorts, AFiguresLinkSaysWhenTheLogBeganAfterWhatItCounts)
{
    TForm1& form = Start();
    ui::AzimuthWindow& window = OpenByDoubleClick(Program());
    ports.com3.Write({0x04});  // short
    ASSERT_TRUE(QTest::qWaitFor([&] { return Program().Reception().Health().Chunks() == 1; }, 5000));
    ports.com3.Write({0x05});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Program().Reception().Health().Chunks() == 2; }, 5000));
    Program().ShowLog();
    ui::LogWindow& journal = *Program().LogTool();
    auto* figure = window.findChild<QLabel*>("shortChunks");
    const auto click = [&] {
        emit figure->linkActivated(QStringLiteral("short"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !journal.Searching(); }, 10000));
        QApplication::processEvents();
        return journal.StatusText();
    };
    EXPECT_FALSE(click().contains(QStringLiteral("до начала журнала"))) << "the log holds them all";

    form.lcom->setCurrentIndex(1);  // COM7
    emit form.lcom->activated(1);
    EXPECT_EQ(journal.StatusText(), QString()) << "a line of the old log named";
    ports.com7.Write({0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Program().Reception().Health().Chunks() == 3; }, 5000));
    window.Refresh();
    EXPECT_EQ(Figure(window, "shortChunks"), "3");
    journal.Sync();
    const QString told = click();
    EXPECT_TRUE(told.contains(QStringLiteral("1 из 1"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("счёт 3: остальные были до начала журнала"))) << told.toStdString();
    ASSERT_TRUE(journal.Log()->HasSelection());
    EXPECT_EQ(journal.Log()->ChunkOfLine(journal.Log()->SelectionStart().line), 0u);
    // A narrow window shows all of it, on more lines, rather than cut.
    journal.resize(journal.minimumSizeHint().width(), journal.height());
    QApplication::processEvents();
    auto* status = journal.findChild<QLabel*>("status");
    ASSERT_NE(status, nullptr);
    EXPECT_GT(status->fontMetrics().horizontalAdvance(told), status->width()) << "the test's text fits anyway";
    EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "the status is cut";
    EXPECT_GE(journal.statusBar()->geometry().bottom(), status->mapTo(&journal, QPoint(0, status->height())).y() - 1);
}

// A fault figure that is one link is its link wherever it is clicked, at
// either end of its room: its digits move as they change.  One of several
// links (the wrong tags by byte) is clicked on its own digits.
TEST_F(FormOnTwoPorts, AFiguresLinkIsClickedAnywhereOnIt)
{
    Start();
    ui::AzimuthWindow& window = OpenByDoubleClick(Program());
    ports.com3.Write({0x04});  // short
    ASSERT_TRUE(QTest::qWaitFor([&] { return Program().Reception().Health().Chunks() == 1; }, 5000));
    window.Refresh();
    QSignalSpy activated(&window, &ui::AzimuthWindow::FaultLinkActivated);
    auto* figure = window.findChild<QLabel*>("shortChunks");
    ASSERT_NE(figure, nullptr);
    for (const int x : {1, figure->width() / 2, figure->width() - 2}) {
        SCOPED_TRACE(x);
        const int before = static_cast<int>(activated.count());
        QTest::mouseClick(figure, Qt::LeftButton, {}, QPoint(x, figure->height() / 2));
        ASSERT_EQ(activated.count(), before + 1);
        EXPECT_EQ(activated.back().at(0).value<reception::Fault>(), reception::Fault::Short);
    }
    auto* tags = window.findChild<QLabel*>("wrongTags");
    const int before = static_cast<int>(activated.count());
    QTest::mouseClick(tags, Qt::LeftButton, {}, QPoint(tags->width() - 1, tags->height() / 2));
    EXPECT_EQ(activated.count(), before) << "no figure of three is clicked beside its digits";
}

// Made narrow, as it is beside the main window on a small screen, the
// window lays itself out in one column: every part whole, none over
// another; wide again, side by side as before.
TEST_F(FormOnTwoPorts, AzimuthWindowTakesAColumnWhenNarrow)
{
    Start();
    ui::AzimuthWindow& window = OpenByDoubleClick(Program());
    const auto parts = [&] {
        std::vector<QWidget*> found;
        for (QWidget* part : window.findChildren<QWidget*>())
            if (part->isVisible()
                && (qobject_cast<QLabel*>(part) || qobject_cast<QAbstractButton*>(part)
                    || qobject_cast<QAbstractSpinBox*>(part) || qobject_cast<QComboBox*>(part)
                    || dynamic_cast<ui::AzimuthDial*>(part) || dynamic_cast<ui::AzimuthPlot*>(part)
                    || dynamic_cast<ui::BitLamps*>(part)))
                found.push_back(part);
        return found;
    };
    const auto inWindow = [&](QWidget* part) { return QRect(part->mapTo(&window, QPoint(0, 0)), part->size()); };
    const auto figureAt = [&](const char* name) { return inWindow(window.findChild<QLabel*>(name)).topLeft(); };
    const auto checkWhole = [&](const std::string& how) {
        SCOPED_TRACE(how + " at " + std::to_string(window.width()) + "x" + std::to_string(window.height()));
        const std::vector<QWidget*> all = parts();
        ASSERT_GT(all.size(), 30u);
        for (QWidget* part : all) {
            const std::string name = (part->objectName().isEmpty() ? part->metaObject()->className()
                                                                   : part->objectName().toStdString());
            const QRect at = inWindow(part);
            EXPECT_TRUE(window.rect().contains(at)) << name << " reaches past the window";
            if (auto* label = qobject_cast<QLabel*>(part); label && !label->text().isEmpty()) {
                EXPECT_GE(at.width(), label->fontMetrics().horizontalAdvance(label->text())) << name << " is cut";
            }
            EXPECT_GE(at.height(), part->minimumSizeHint().height()) << name << " is squeezed";
            for (QWidget* other : all) {
                if (other != part && !part->isAncestorOf(other) && !other->isAncestorOf(part)) {
                    EXPECT_FALSE(at.intersects(inWindow(other)))
                        << name << " lies over " << other->objectName().toStdString() << " "
                        << other->metaObject()->className();
                }
            }
        }
    };
    window.resize(669, 440);
    QApplication::processEvents();
    checkWhole("wide");
    EXPECT_EQ(figureAt("rate").y(), figureAt("chunks").y()) << "side by side";

    window.resize(window.minimumWidth(), 440);
    QApplication::processEvents();
    EXPECT_LE(window.minimumWidth(), 292) << "as narrow as the room beside the main window at 1024x768";
    checkWhole("narrowest");
    EXPECT_GT(figureAt("rate").y(), figureAt("mergedChunks").y()) << "one column";
    EXPECT_EQ(figureAt("rate").x(), figureAt("chunks").x());
    // The widest figure, under its title, starts where its title does.
    QLabel* tagsTitle = nullptr;
    for (QLabel* label : window.findChildren<QLabel*>())
        if (label->buddy() == window.findChild<QLabel*>("wrongTags"))
            tagsTitle = label;
    ASSERT_NE(tagsTitle, nullptr);
    EXPECT_EQ(figureAt("wrongTags").x(), inWindow(tagsTitle).x()) << "the figure lies away from its title";
    EXPECT_GT(figureAt("wrongTags").y(), inWindow(tagsTitle).y());

    window.resize(669, 440);
    QApplication::processEvents();
    checkWhole("wide again");
    EXPECT_EQ(figureAt("rate").y(), figureAt("chunks").y());
}

// The counters after a run with faults agree with what the simulator says
// it sent, write by write (writes merged into one read count as the one
// long chunk they make); Reset clears them and the trace, and leaves the
// main window alone.
// Ctrl+F in any of the program's windows opens "Журнал" with its find bar,
// the pattern typed and Enter select the line; the main log's menu opens it
// too.  Both second windows open wholly on the screen.
TEST_F(FormOnTwoPorts, CtrlFAnywhereFindsInTheLog)
{
    TForm1& form = Start();
    form.show();
    std::uint64_t sent = 0;
    for (const std::int32_t code : {1, 4161, 2}) {
        // One at a time, each a line of its own.
        ports.com3.Write(Codegram(code));
        ++sent;
        ASSERT_TRUE(QTest::qWaitFor([&] { return Program().Reception().Health().Chunks() == sent; }, 5000));
    }
    const auto menu = form.txt1->MakeContextMenu();
    QStringList entries;
    for (const QAction* action : menu->actions())
        entries << action->text();
    EXPECT_TRUE(entries.contains("Журнал...")) << entries.join(", ").toStdString();
    EXPECT_TRUE(entries.contains("Найти...\tCtrl+F")) << entries.join(", ").toStdString();

    ui::AzimuthWindow& tool = OpenByDoubleClick(Program());
    for (QWidget* from : {static_cast<QWidget*>(&form), static_cast<QWidget*>(&tool)}) {
        SCOPED_TRACE(from->windowTitle().toStdString());
        if (Program().LogTool())
            Program().LogTool()->hide();
        from->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(from));
        QTest::keyClick(from, Qt::Key_F, Qt::ControlModifier);
        ASSERT_NE(Program().LogTool(), nullptr);
        ui::LogWindow& journal = *Program().LogTool();
        EXPECT_TRUE(journal.isVisible());
        EXPECT_TRUE(journal.FindBar()->isVisible());
        ASSERT_TRUE(QTest::qWaitFor([&] { return journal.FindField()->hasFocus(); }, 5000));
        journal.FindField()->clear();
        QTest::keyClicks(journal.FindField(), QStringLiteral("code 4161"));
        QTest::keyClick(journal.FindField(), Qt::Key_Return);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !journal.Searching(); }, 5000));
        ASSERT_TRUE(journal.Log()->HasSelection());
        EXPECT_EQ(journal.Log()->SelectionStart().line, 1u);
        EXPECT_EQ(journal.FindResult(), QStringLiteral("1 из 1"));
        const QRect screen = journal.screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(journal.frameGeometry())) << "the log window reaches off the screen";
        EXPECT_TRUE(screen.contains(tool.frameGeometry())) << "the tool window reaches off the screen";
    }
}

// The program fed by the simulator on a pseudo-terminal, its tool window
// open, until the simulator has ended and every write it made is in the log.
struct FedBySimulator {
    void Run(const QStringList& options)
    {
        sim.start(MORVENAL_SIM, QStringList{"--pty", "--quiet", "--log", QString::fromStdString(simLog)} + options);
        ASSERT_TRUE(sim.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim.canReadLine(); }, 10000));
        dev.Link("ttyS2", sim.readLine().trimmed().toStdString());
        program.emplace(boxes, link::PortNameMap(dev.Str()));
        ASSERT_TRUE(Form().PortConnected());
        // Captured from the opening on, as a user does on the bench.
        Program().StartCapture(QString::fromStdString(capture));
        window = &OpenByDoubleClick(Program());
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim.state() == QProcess::NotRunning; }, 15000));
        records = ReadSimLog(simLog);
        ASSERT_FALSE(records.empty());
        for (const SimWrite& write : records)
            hexes.push_back(write.hex);
        // Every write has come once the log ends with the last of them.
        const auto lastCame = [&] {
            const std::uint64_t lines = Form().txt1->LineCount();
            const std::string last = lines ? Form().txt1->LineText(lines - 1).toStdString() : std::string();
            return last.size() >= hexes.back().size()
                && last.compare(last.size() - hexes.back().size(), std::string::npos, hexes.back()) == 0;
        };
        ASSERT_TRUE(QTest::qWaitFor(lastCame, 5000)) << "the last write never came";
    }
    TForm1& Form() { return program->Form(); }
    app::Monitor& Program() { return *program; }
    // The simulator waits for the opening that stays, past the port scan's
    // moment: the log starts at its first write.
    std::size_t FirstWriteInLog()
    {
        EXPECT_EQ(Form().txt1->LineText(0).toStdString(), records.front().hex) << "the first line";
        return 0;
    }
    // Whether the writes [first, next) hold no codegram the simulator spoilt.
    bool Clean(std::size_t first, std::size_t next) const
    {
        return std::all_of(records.begin() + static_cast<std::ptrdiff_t>(first),
                           records.begin() + static_cast<std::ptrdiff_t>(next),
                           [](const SimWrite& w) { return w.what.find('@') == std::string::npos; });
    }
    TempFolder folder;
    const std::string simLog = (folder.Path() / "sim.log").string();
    const std::string capture = (folder.Path() / "capture.txt").string();
    QProcess sim;
    TempFolder dev;
    FakeBoxes boxes;
    std::optional<app::Monitor> program;
    ui::AzimuthWindow* window = nullptr;
    std::vector<SimWrite> records;
    std::vector<std::string> hexes;
};

// Morvenal's port scan opens, flushes and closes the simulator's line just
// before the opening that reads: the simulator waits for that one, and its
// first codegram is the log's first line, alone, in every start.
TEST(Simulator, ItsFirstCodegramIsTheLogsFirstLineInEveryStart)
{
    for (int start = 0; start < 5; ++start) {
        SCOPED_TRACE("start " + std::to_string(start + 1));
        FedBySimulator fed;
        ASSERT_NO_FATAL_FAILURE(fed.Run({"--rate", "20", "--seconds", "0.5", "--sweep", "600"}));
        EXPECT_EQ(fed.Form().txt1->LineText(0).toStdString(), fed.records.front().hex);
        std::string lines;
        for (std::uint64_t line = 0; line < fed.Form().txt1->LineCount(); ++line)
            lines += fed.Form().txt1->LineText(line).toStdString() + "|";
        std::string writes;
        for (const SimWrite& write : fed.records)
            writes += write.hex + "|";
        EXPECT_EQ(lines, writes) << "a write lost or two run together";
    }
}

TEST(AzimuthWindow, CountersAgreeWithTheSimulatorsLog)
{
    FedBySimulator fed;
    // One write a tick, 50 ms apart, so that even on a busy machine each
    // write is a read of its own (a noise byte would go half a tick after
    // its codegram, and two writes merged into one read make one chunk).
    ASSERT_NO_FATAL_FAILURE(
        fed.Run({"--rate", "20", "--seconds", "3", "--seed", "11", "--bad-tags", "0.25", "--drop", "0.15"}));
    TForm1& form = fed.Form();
    ui::AzimuthWindow& window = *fed.window;
    const std::vector<SimWrite>& records = fed.records;
    const std::vector<std::string>& hexes = fed.hexes;
    ASSERT_GT(records.size(), 40u);

    // The chunks as the window got them, each matched to the writes it
    // holds: on a busy machine the kernel may hand two writes over as one
    // read, and that chunk is then one long chunk, not two.
    std::uint64_t chunks = 0, codegrams = 0, shortChunks = 0, longChunks = 0, mergedChunks = 0;
    std::array<std::uint64_t, 3> wrongTags{};
    // Where the simulator's log says the faults are, by line.
    std::vector<std::uint64_t> faultLines, shortLines;
    std::array<std::vector<std::uint64_t>, 3> wrongTagLines;
    std::size_t next = fed.FirstWriteInLog();
    for (std::uint64_t line = 0; line < form.txt1->LineCount(); ++line) {
        const std::string text = form.txt1->LineText(line).toStdString();
        const std::size_t first = next;
        ASSERT_EQ(JoinWritesFor(text, hexes, next), text)
            << "log line " << line << " is not the simulator's writes " << first << ".." << next;
        ++chunks;
        if (next - first > 1) {
            // Writes run together are codegrams when every one of them is.
            if (fed.Clean(first, next)) {
                ++mergedChunks;
                codegrams += next - first;
            } else {
                ++longChunks;
                faultLines.push_back(line);
            }
            continue;
        }
        const SimWrite& r = records[first];
        if (r.what.find("drop@") != std::string::npos) {
            ++shortChunks;
            faultLines.push_back(line);
            shortLines.push_back(line);
            continue;
        }
        const std::size_t tag = r.what.find("bad-tag@");
        if (tag != std::string::npos) {
            const auto byte = static_cast<std::size_t>(r.what[tag + 8] - '0');
            ++wrongTags[byte];
            faultLines.push_back(line);
            wrongTagLines[byte].push_back(line);
        } else {
            ++codegrams;
        }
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
    EXPECT_EQ(Figure(window, "mergedChunks").toULongLong(), mergedChunks);
    // The readout catches up within a tenth of a second.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Row(form, 2).toULongLong() == chunks; }, 5000))
        << Row(form, 2).toStdString();

    // morvenal-check judges the capture Morvenal wrote of the same run
    // alike, figure by figure.
    fed.Program().StopCapture();
    // The simulator's end is a hang-up: a loss, when it came before the stop.
    const std::uint64_t losses = fed.Program().Reception().Health().LinkLosses();
    ASSERT_TRUE(reception::Capture::WaitForWriters(std::chrono::seconds(10)));
    {
        const std::string json = (fed.folder.Path() / "verdict.json").string();
        QProcess check;
        check.start(MORVENAL_CHECK,
                    {"--replay", QString::fromStdString(fed.capture), "--json", QString::fromStdString(json)});
        ASSERT_TRUE(check.waitForFinished(30000));
        EXPECT_EQ(check.exitCode(), 1) << "faults were put in: " << check.readAllStandardError().toStdString();
        const QJsonObject verdict = QJsonDocument::fromJson(QByteArray::fromStdString(ReadFile(json))).object();
        EXPECT_EQ(verdict["chunks"].toInteger(), static_cast<qint64>(chunks));
        EXPECT_EQ(verdict["codegrams"].toInteger(), static_cast<qint64>(codegrams));
        EXPECT_EQ(verdict["mergedDeliveries"].toInteger(), static_cast<qint64>(mergedChunks));
        EXPECT_EQ(verdict["damagedLines"].toInteger(), 0);
        std::map<std::string, qint64> counts;
        for (const QJsonValue rule : verdict["rules"].toArray())
            counts[rule["key"].toString().toStdString()] = rule["count"].toInteger();
        EXPECT_EQ(counts["tag1"], static_cast<qint64>(wrongTags[0]));
        EXPECT_EQ(counts["tag2"], static_cast<qint64>(wrongTags[1]));
        EXPECT_EQ(counts["tag3"], static_cast<qint64>(wrongTags[2]));
        EXPECT_EQ(counts["short"], static_cast<qint64>(shortChunks));
        EXPECT_EQ(counts["long"], static_cast<qint64>(longChunks));
        EXPECT_EQ(counts["loss"], static_cast<qint64>(losses));
    }

    // F8 in the window "Журнал" walks the faults where the simulator put
    // them, and round to the first; Shift+F8 back.
    fed.Program().ShowLog();
    ui::LogWindow& journal = *fed.Program().LogTool();
    const auto selected = [&]() -> std::optional<std::uint64_t> {
        if (!QTest::qWaitFor([&] { return !journal.Searching(); }, 10000) || !journal.Log()->HasSelection())
            return std::nullopt;
        return journal.Log()->SelectionStart().line;
    };
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(journal.Log(), key, modifiers);
        return selected();
    };
    journal.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&journal));
    journal.Log()->setFocus();
    for (const std::uint64_t line : faultLines)
        EXPECT_EQ(press(Qt::Key_F8), line) << "F8";
    EXPECT_EQ(press(Qt::Key_F8), faultLines.front()) << "F8 past the last fault";
    EXPECT_EQ(press(Qt::Key_F8, Qt::ShiftModifier), faultLines.back()) << "Shift+F8 before the first";
    // The tool window's figures: the newest such line, and back a click at
    // a time.
    const auto click = [&](const char* figure, const char* link) {
        auto* label = window.findChild<QLabel*>(QString::fromLatin1(figure));
        emit label->linkActivated(QString::fromLatin1(link));
        return selected();
    };
    ASSERT_GE(shortLines.size(), 1u);
    for (auto line = shortLines.rbegin(); line != shortLines.rend(); ++line)
        EXPECT_EQ(click("shortChunks", "short"), *line);
    for (std::size_t byte = 0; byte < 3; ++byte) {
        const std::string link = "tag" + std::to_string(byte + 1);
        if (!wrongTagLines[byte].empty()) {
            EXPECT_EQ(click("wrongTags", link.c_str()), wrongTagLines[byte].back()) << link;
        }
    }
    EXPECT_TRUE(journal.StatusText().contains(QStringLiteral("неверный признак")))
        << journal.StatusText().toStdString();

    const QString log = LogText(form);
    window.findChild<QPushButton*>("reset")->click();
    for (const char* name : {"chunks", "codegrams", "shortChunks", "longChunks", "stepsOver", "gaps", "rate"})
        EXPECT_EQ(Figure(window, name), "0") << name;
    EXPECT_EQ(Figure(window, "wrongTags"), "0 / 0 / 0");
    EXPECT_EQ(Figure(window, "angle"), "—");
    EXPECT_EQ(Figure(window, "rotation"), "—");
    EXPECT_EQ(Row(form, 2).toULongLong(), chunks) << "the main window's count stays";
    EXPECT_EQ(LogText(form), log) << "and so does its log";
}

// What an adapter hands over in its latency time, several codegrams in one
// delivery, is judged as the codegrams it holds and counted apart; only a
// delivery that does not divide into whole codegrams is long.  The
// simulator's bursts play it, and its log says which codegrams it spoilt.
TEST(AzimuthWindow, MergedDeliveriesAgreeWithTheSimulatorsLog)
{
    FedBySimulator fed;
    ASSERT_NO_FATAL_FAILURE(
        fed.Run({"--rate", "80", "--burst", "4", "--seconds", "3", "--seed", "5", "--bad-tags", "0.05"}));
    TForm1& form = fed.Form();
    ui::AzimuthWindow& window = *fed.window;
    std::uint64_t chunks = 0, codegrams = 0, mergedChunks = 0, longChunks = 0;
    std::size_t next = fed.FirstWriteInLog();
    for (std::uint64_t line = 0; line < form.txt1->LineCount(); ++line) {
        const std::string text = form.txt1->LineText(line).toStdString();
        const std::size_t first = next;
        ASSERT_EQ(JoinWritesFor(text, fed.hexes, next), text) << "log line " << line;
        ++chunks;
        // Each write is a burst of four codegrams; one spoilt spoils its line.
        if (fed.Clean(first, next)) {
            ++mergedChunks;
            codegrams += 4 * (next - first);
        } else {
            ++longChunks;
        }
    }
    ASSERT_GT(longChunks, 0u) << "the seed spoils no codegram";
    window.Refresh();
    EXPECT_EQ(Figure(window, "chunks").toULongLong(), chunks);
    EXPECT_EQ(Figure(window, "mergedChunks").toULongLong(), mergedChunks);
    EXPECT_EQ(Figure(window, "codegrams").toULongLong(), codegrams);
    EXPECT_EQ(Figure(window, "longChunks").toULongLong(), longChunks);
    EXPECT_EQ(Figure(window, "stepsOver").toULongLong(), 0u) << "a 6 RPM sweep steps 16 codes a codegram";
}

// A figure that tells a state keeps its colour whether its window is active
// or not: Windows' style gives an inactive window a near-white highlight.
TEST(AzimuthFigures, KeepTheirColourInAnInactiveWindow)
{
    QPalette palette;
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(200, 0, 0));
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(240, 240, 240));
    const auto reddish = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                n += c.red() > 150 && c.green() < 80 && c.blue() < 80;
            }
        return n;
    };
    ui::AzimuthDial dial(nullptr);
    ui::BitLamps lamps(nullptr);
    ui::AzimuthPlot plot(nullptr);
    reception::AzimuthTrace trace(std::chrono::seconds(10));
    const reception::MonotonicTime now = reception::MonotonicClock::now();
    for (int i = 0; i < 100; ++i)
        trace.Add(now - std::chrono::milliseconds(100 * (100 - i)), (i * 160) & 0x3FFF);
    dial.SetCode(4096);
    lamps.Show(0x3FFF, 0x3FFF, 0);
    plot.Show(&trace, now);
    for (QWidget* figure : std::initializer_list<QWidget*>{&dial, &lamps, &plot}) {
        figure->setPalette(palette);
        figure->resize(240, 160);
        // Shown, and not the active window: as when another of the
        // program's windows is active.
        figure->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(figure));
        QWidget other;
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        ASSERT_FALSE(figure->isActiveWindow());
        EXPECT_GT(reddish(figure->grab().toImage()), 20) << figure->metaObject()->className();
    }
}

}  // namespace
