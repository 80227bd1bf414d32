#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "base/FarWriter.h"
#include "app/SettingsFile.h"
#include "link/BComPort.h"
#include "link/PortErrors.h"
#include "ui/logview/LogView.h"
#include "ui/common/MessageBoxes.h"
#include "PtyFixture.h"
#include "ui/common/FrameClock.h"
#include "ui/main/Unit1.h"
#include "FormFixture.h"
#include "Loopback.h"
#include "WidgetTestHelpers.h"

using namespace morvenal;

using Bytes = std::vector<std::uint8_t>;

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of
// QString. That is the global one in an ordinary Qt build and another in a Qt built with a
// namespace; the two macros cover both. With it a failed comparison prints the text in quotes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

TEST_F(FormOnTwoPorts, LayoutAndTexts)
{
    QString logAtStart;
    // The hook runs while the start-up box is up, before Start() has returned a form, so the form
    // has to be looked up among the top-level widgets. It must be set before Start(), and it
    // writes into a local declared outside so that the checks below can read it.
    boxes.onStartup = [&] {
        TForm1* form = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = dynamic_cast<TForm1*>(w))
                form = f;
        // A fatal assertion leaves only the lambda, not the test. The null pointer is then not
        // used, and logAtStart stays empty, so the comparison after Start() fails as well.
        ASSERT_NE(form, nullptr);
        logAtStart = form->txt1->toPlainText();
    };
    TForm1& form = Start();
    EXPECT_EQ(logAtStart, "тут ответ...");

    EXPECT_EQ(form.windowTitle(), "  Прием кодограммы азимута с ПЛИС по псевдо-UART");
    EXPECT_EQ(form.size(), QSize(423, 174));
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "fixed size";
    const Qt::WindowFlags flags = form.windowFlags();
    // Qt's window types share bits, so the type has to be masked out and compared whole. A plain
    // test of flags against Qt::Tool would also succeed for an ordinary window.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form.palette().color(QPalette::Window), form.palette().color(QPalette::Button));
    EXPECT_EQ(form.font().families().value(0), "Tahoma");
    EXPECT_EQ(form.font().pixelSize(), 11);

    // Positions are relative to the form. The numbers hang together: the log ends at 39 + 108 =
    // 147 and the list at 8 + 139 = 147, so their lower edges line up, and the status bar ends at
    // 155 + 19 = 174, the form's height. Moving one part means checking its neighbours.
    const struct {
        QWidget* part;
        const char* name;
        QRect geometry;
    } parts[] = {
        {form.lcom, "lcom", {8, 8, 178, 21}},
        {form.txt1, "txt1", {8, 39, 178, 108}},
        {form.list, "list", {192, 8, 224, 139}},
        {form.StatusBar1, "StatusBar1", {0, 155, 423, 19}},
    };
    for (const auto& p : parts) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(p.part->objectName(), p.name);
        EXPECT_EQ(p.part->geometry(), p.geometry);
        // The geometry above counts from the direct parent, so this also proves that it is in the
        // form's own coordinates.
        EXPECT_EQ(p.part->parentWidget(), &form);
    }

    EXPECT_TRUE(form.lcom->isEditable());
    EXPECT_EQ(form.txt1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form.txt1->font(), form.font());

    EXPECT_EQ(form.list->columnCount(), 2);
    EXPECT_EQ(form.list->rowCount(), 2);
    EXPECT_EQ(form.list->horizontalHeaderItem(0)->text(), "Наименование:");
    EXPECT_EQ(form.list->horizontalHeaderItem(1)->text(), "Значение, HEX (DEC):");
    // The two columns take 100 + 118 = 218 of the list's 224 pixels. Both scroll bars are off, so
    // a wider column would push text out of reach; NoTextIsClipped holds the texts to the same
    // widths.
    EXPECT_EQ(form.list->columnWidth(0), 100);
    EXPECT_EQ(form.list->columnWidth(1), 118);
    EXPECT_EQ(form.list->horizontalHeader()->height(), 16);
    EXPECT_EQ(form.list->rowHeight(0), 16);
    EXPECT_EQ(form.list->rowHeight(1), 16);
    EXPECT_EQ(form.list->item(0, 0)->text(), "Код азимута");
    EXPECT_EQ(form.list->item(1, 0)->text(), "Кол-во данных");
    // Row counts the data rows from one, while item() counts from zero: Row 1 is the value beside
    // the azimuth code and Row 2 the value beside the number of chunks. Both are blank, not zero,
    // until something is received.
    EXPECT_EQ(Row(form, 1), "");
    EXPECT_EQ(Row(form, 2), "");
    EXPECT_FALSE(form.list->verticalHeader()->isVisible());
    EXPECT_EQ(form.list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(form.list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(form.list->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(form.list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(form.list->showGrid());

    ASSERT_EQ(form.StatusBar1->findChildren<QLabel*>().size(), 2);
    EXPECT_EQ(Panel(form, 0)->width(), 190);
    EXPECT_EQ(Panel(form, 1)->width(), 50);
    EXPECT_EQ(Panel(form, 0)->text(), "not connected...");
    EXPECT_EQ(Panel(form, 1)->text(), "");

    // The connection panel is refreshed by this timer once a second. Other tests call
    // Timer1Timer() themselves, so that they need not wait for a tick.
    EXPECT_EQ(form.Timer1->interval(), 1000);
    EXPECT_TRUE(form.Timer1->isActive());
}

TEST_F(FormOnTwoPorts, NoTextIsClipped)
{
    TForm1& form = Start();
    form.show();
    QHeaderView* header = form.list->horizontalHeader();
    // The style's margin lies on both sides of a title, hence the factor of two. It is asked of
    // the style, not written as a number, so the check follows the style the form really uses.
    const int headerMargin = 2 * form.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    const QFontMetrics headerFont(header->font());
    for (int column = 0; column < 2; ++column) {
        const QString title = form.list->horizontalHeaderItem(column)->text();
        EXPECT_LE(headerFont.horizontalAdvance(title) + headerMargin, form.list->columnWidth(column))
            << title.toStdString();
    }
    const QFontMetrics cellFont(form.list->font());
    // Qt's item delegates indent text by the focus frame margin plus one pixel on each side.
    // Measuring the bare text would pass strings that are elided on screen.
    const int cellMargin = 2 * (form.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, form.list) + 1);
    for (const QString& text : {form.list->item(0, 0)->text(), form.list->item(1, 0)->text()})
        EXPECT_LE(cellFont.horizontalAdvance(text) + cellMargin, 100) << text.toStdString();
    // The largest code there is: a codegram carries 6 + 6 + 2 = 14 bits, so the top value is
    // 0x3FFF, or 16383.
    EXPECT_LE(cellFont.horizontalAdvance("3FFF (16383)") + cellMargin, 118);
    // Twelve digits: sixteen years of chunks at the line's fastest.
    EXPECT_LE(cellFont.horizontalAdvance("999999999999") + cellMargin, 118) << "a large count";
    const QFontMetrics panelFont(Panel(form, 0)->font());
    EXPECT_LE(panelFont.horizontalAdvance("not connected..."), Panel(form, 0)->contentsRect().width());
}

TEST_F(FormOnTwoPorts, StartUpBoxComesBeforeTheLink)
{
    std::vector<std::string> itemsAtStart;
    // Starts at a value no count can have, so a hook that did not run fails the check for zero
    // below instead of passing it.
    int descriptorsAtStart = -1;
    TForm1* creating = nullptr;
    boxes.onStartup = [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* f = dynamic_cast<TForm1*>(w))
                creating = f;
        ASSERT_NE(creating, nullptr);
        EXPECT_FALSE(creating->isVisible());
        for (int i = 0; i < creating->lcom->count(); ++i)
            itemsAtStart.push_back(creating->lcom->itemText(i).toStdString());
        // Both ports are counted together, so touching either one before the box is closed shows
        // up.
        descriptorsAtStart = DescriptorsOpenOn(ports.com3.SlavePath()) + DescriptorsOpenOn(ports.com7.SlavePath());
    };
    TForm1& form = Start();

    EXPECT_EQ(descriptorsAtStart, 0) << "a port was touched before the start-up box was closed";
    // While the box is up the selector holds 14 entries; once the ports have been looked for, only
    // the two that opened are left, and the first of them is connected.
    EXPECT_EQ(itemsAtStart.size(), 14u);
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"startup"});
    EXPECT_EQ(form.lcom->count(), 2);
    EXPECT_EQ(form.lcom->itemText(0), "COM3");
    EXPECT_EQ(form.lcom->itemText(1), "COM7");
    // The list's texts stay bare; each item says which device it is.
    EXPECT_EQ(form.lcom->itemData(0, Qt::ToolTipRole).toString().toStdString(), "COM3 — " + ports.dev.Str() + "/ttyS2");
    EXPECT_EQ(form.lcom->itemData(1, Qt::ToolTipRole).toString().toStdString(),
              "COM7 — " + ports.dev.Str() + "/ttyUSB2");
    EXPECT_EQ(form.lcom->currentText(), "COM3");
    EXPECT_TRUE(form.PortConnected());
    EXPECT_EQ(DescriptorsOpenOn(ports.com3.SlavePath()), 1);
    EXPECT_EQ(LogText(form), "");
    EXPECT_FALSE(form.isVisible()) << "the window is shown by the caller, after creation";
}

TEST(TForm1, NoOpenablePort)
{
    TempFolder dev;
    FakeBoxes boxes;
    // The error is printed while the Monitor is being constructed, so the capture has to begin
    // before that. The device folder is empty, which leaves the selector without a name, and the
    // empty name is what gets reported.
    testing::internal::CaptureStderr();
    app::Monitor program(boxes, link::PortNameMap(dev.Str()));
    TForm1& form = program.Form();
    // The box keeps the exact text; the terminal also gets the reason.
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{"startup", "error:Попытка открыть несуществующий COM-порт"}));
    // What to check, since no port opened: in the box's details and on the
    // terminal.
    const std::string advice = link::NoPortAdvice();
    // The texts below are compared with the advice itself and would pass whatever it said. This
    // ties it to real content: dialout is the group that owns serial devices on many Linux
    // systems.
    EXPECT_NE(advice.find("dialout"), std::string::npos);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Morvenal: Попытка открыть несуществующий COM-порт: \"\": names no port\nMorvenal:   " + advice + "\n");
    EXPECT_EQ(boxes.details.at(0), "\"\": names no port\n\n" + advice);
    EXPECT_EQ(form.lcom->count(), 0);
    EXPECT_EQ(form.lcom->currentText(), "");
    EXPECT_EQ(LogText(form), "");
    form.show();
    form.Timer1Timer();
    EXPECT_EQ(Panel(form, 0)->text(), "not connected...");
}

TEST_F(FormOnTwoPorts, ReceivesAndDecodesFromThePort)
{
    TForm1& form = Start();
    form.show();
    // The low two bits of a byte give its place in the codegram and the upper six its data. 04 05
    // 06 have places 0, 1, 2 and data 1, 1, 1, so the code is 1 + (1 << 6) + (1 << 12) = 4161, or
    // 0x1041. 01 02 03 has no byte for place 0 and 7F alone is no codegram, so both leave the code
    // as it was. The last chunk holds two codegrams: the first one is shown, and the count still
    // rises by one, because it counts chunks.
    const struct {
        Bytes chunk;
        const char* line;
        const char* count;
        const char* code;
    } rows[] = {
        {{0x04, 0x05, 0x06}, "04 05 06 ", "1", "1041 (4161)"},
        {{0x01, 0x02, 0x03}, "01 02 03 ", "2", "1041 (4161)"},
        {{0x7F}, "7F ", "3", "1041 (4161)"},
        {{0xFC, 0xFD, 0xFE, 0x04, 0x05, 0x06}, "FC FD FE 04 05 06 ", "4", "3FFF (16383)"},
    };
    QStringList expected;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        ports.com3.Write(row.chunk);
        ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == row.count; }, 5000));
        expected << row.line;
        // Each chunk is one log line and keeps its trailing space; line breaks stand between lines
        // only, so there is none after the last.
        EXPECT_EQ(LogText(form), expected.join('\n'));
        EXPECT_EQ(Row(form, 1), row.code);
    }
    form.Timer1Timer();
    EXPECT_EQ(Panel(form, 0)->text(), "connected!");
    EXPECT_EQ(Panel(form, 1)->text(), "");
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"startup"});
}

// A port served over the network, typed into the selector: the window goes
// on answering while it connects, and the log, the readout and the status
// are as for a port of the machine's own.  A served port that is not there
// gets the port's box, with the reason in its details.
TEST_F(FormOnTwoPorts, APortServedOverTheNetworkIsTypedInAndRead)
{
    TForm1& form = Start();
    form.show();
    LoopbackListener listener;
    ASSERT_TRUE(listener.Listening());
    const QString name = QString::fromStdString(listener.Name("tcp"));
    form.lcom->setEditText(name);
    form.lcomChange();
    EXPECT_FALSE(form.PortConnected()) << "the switch waited for the network";
    int client = -1;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (client = listener.Accept()) >= 0; }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.PortConnected(); }, 10000));
    const std::uint8_t codegram[] = {0x04, 0x05, 0x06};
    ASSERT_EQ(::send(client, codegram, sizeof codegram, 0), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 1) == "1041 (4161)"; }, 5000));
    EXPECT_EQ(LogText(form), "04 05 06 ");
    form.Timer1Timer();
    EXPECT_EQ(Panel(form, 0)->text(), "connected!");
    ::close(client);
    listener.Close();

    // Now nobody is there.
    form.lcom->setEditText(name);
    form.lcomChange();
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.shown.size() == 2; }, 10000)) << "no box";
    EXPECT_EQ(boxes.shown.back(), "error:Попытка открыть несуществующий COM-порт");
    EXPECT_NE(boxes.details.back().find("refused"), std::string::npos) << boxes.details.back();
    form.Timer1Timer();
    EXPECT_EQ(Panel(form, 0)->text(), "not connected...");
}

// The count and the decoder live for the whole run: a switch clears only
// the log.
TEST_F(FormOnTwoPorts, CountAndCodeCarryOnAcrossSwitches)
{
    TForm1& form = Start();
    ports.com3.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "1"; }, 5000));
    EXPECT_EQ(Row(form, 1), "1041 (4161)");

    // Setting the index from code runs no switch; the activated signal emitted next is what a
    // user's choice sends, and that does.
    form.lcom->setCurrentIndex(1);  // COM7, chosen from the list
    emit form.lcom->activated(1);
    EXPECT_EQ(LogText(form), "");
    ports.com7.Write({0x01, 0x02, 0x03});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "2"; }, 5000));
    EXPECT_EQ(Row(form, 1), "1041 (4161)") << "a chunk with no codegram leaves the code";
    EXPECT_EQ(LogText(form), "01 02 03 ");

    emit form.lcom->activated(1);  // COM7 again: reopened
    EXPECT_EQ(LogText(form), "");
    ports.com7.Write({0xFC, 0xFD, 0xFE});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "3"; }, 5000));
    EXPECT_EQ(Row(form, 1), "3FFF (16383)");
    EXPECT_EQ(LogText(form), "FC FD FE ");
}

TEST_F(FormOnTwoPorts, CodeRowWaitsForACodegram)
{
    TForm1& form = Start();
    ports.com3.Write({0x7F});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "1"; }, 5000));
    EXPECT_EQ(Row(form, 1), "");
}

// Every box is a line on the terminal too, the log's own included, and the
// name in it is shown as typed, made visible: never cut, split or turned
// into a terminal command.
TEST_F(FormOnTwoPorts, EveryErrorIsALineOnTheTerminalWithTheNameMadeVisible)
{
    TForm1& form = Start();
    // The explicit length of 6 keeps the zero byte and the x after it; built from the bare
    // literal, the string would end at COM3. For the same reason the text is passed on below with
    // its size.
    const struct {
        std::string typed;
        std::string shown;
    } cases[] = {
        {std::string("COM3\0x", 6), "COM3\\0x"},
        {"COM3\nCOM7", "COM3\\nCOM7"},
        {"\x1b[2JCOM3", "\\x1b[2JCOM3"},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        testing::internal::CaptureStderr();
        form.lcom->setEditText(QString::fromUtf8(c.typed.data(), static_cast<qsizetype>(c.typed.size())));
        // setEditText() does not emit textEdited, which is the signal that typing sends and that
        // starts the switch, so it is emitted by hand.
        emit form.lcom->lineEdit()->textEdited(form.lcom->currentText());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Morvenal: Попытка открыть несуществующий COM-порт: " + c.shown + ": names no port\n");
    }
    testing::internal::CaptureStderr();
    emit form.txt1->ErrorOccurred(
        QStringLiteral("Не удалось сохранить журнал в файл \"/x\ny\": No space left on device"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Morvenal: Не удалось сохранить журнал в файл \"/x\\ny\": No space left on device\n");
    // The box keeps the real line break, while the terminal shows it as \n so that one error stays
    // one line.
    EXPECT_EQ(boxes.shown.back(), "error:Не удалось сохранить журнал в файл \"/x\ny\": No space left on device");
}

TEST_F(FormOnTwoPorts, SelectorRunsOneSwitchPerUserAction)
{
    TForm1& form = Start();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QLineEdit* edit = form.lcom->lineEdit();

    // Typing: one switch per keystroke.  "C", "CO" and "COM" name no port.
    edit->setFocus();
    // Selecting the old text makes the first key replace it. The edits are then C, CO, COM and
    // COM7: three error boxes and one port opened. With the start-up box that makes the four boxes
    // counted further down.
    edit->selectAll();
    QTest::keyClicks(edit, "COM7");
    const std::string noPortRaw = "error:Попытка открыть несуществующий COM-порт";
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{"startup", noPortRaw, noPortRaw, noPortRaw}));
    EXPECT_TRUE(form.PortConnected());
    EXPECT_EQ(DescriptorsOpenOn(ports.com7.SlavePath()), 1);
    EXPECT_EQ(DescriptorsOpenOn(ports.com3.SlavePath()), 0);
    EXPECT_EQ(form.lcom->count(), 2) << "typed text is not added to the list";

    // Enter and leaving the field change no text, so they switch nothing:
    // the line received since stays in the log.
    ports.com7.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogText(form) == "04 05 06 "; }, 5000));
    form.txt1->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(LogText(form), "04 05 06 ") << "after leaving the field";
    form.lcom->setFocus();
    QTest::keyClick(form.lcom, Qt::Key_Return);
    QTest::keyClick(edit, Qt::Key_Enter);
    EXPECT_EQ(LogText(form), "04 05 06 ") << "after Enter";
    EXPECT_EQ(boxes.shown.size(), 4u);

    // Choosing from the list: one switch, the same entry again included.
    // Typing moved no entry, so Down picks COM7: the port it is on.
    form.lcom->setFocus();
    QTest::keyClick(form.lcom, Qt::Key_Down);
    EXPECT_EQ(form.lcom->currentText(), "COM7");
    EXPECT_EQ(LogText(form), "") << "the open port was reopened";
    EXPECT_EQ(DescriptorsOpenOn(ports.com7.SlavePath()), 1);
    QTest::keyClick(form.lcom, Qt::Key_Up);
    EXPECT_EQ(form.lcom->currentText(), "COM3");
    EXPECT_EQ(DescriptorsOpenOn(ports.com3.SlavePath()), 1);
    EXPECT_EQ(DescriptorsOpenOn(ports.com7.SlavePath()), 0);
    EXPECT_EQ(LogText(form), "");
    ports.com3.Write({0x7F});
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogText(form) == "7F "; }, 5000));
    emit form.lcom->activated(0);
    EXPECT_EQ(LogText(form), "") << "choosing the open port reopens it";
    EXPECT_TRUE(form.PortConnected());

    // The program's own changes to the selector run no switch.
    ports.com3.Write({0x7F});
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogText(form) == "7F "; }, 5000));
    // None of these comes from the user: new text, a new entry, a new index and an emptied list.
    // The line received just before must survive them all, since a switch would clear the log.
    form.lcom->setEditText("C");
    form.lcom->addItem("COM9");
    form.lcom->setCurrentIndex(2);
    form.lcom->clear();
    EXPECT_EQ(LogText(form), "7F ");
    EXPECT_TRUE(form.PortConnected());
    EXPECT_EQ(boxes.shown.size(), 4u);
}

TEST_F(FormOnTwoPorts, RepaintsAtMostOncePerFrameHoweverFastChunksCome)
{
    TForm1& form = Start();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Lets the painting that follows the first show settle, so that it is not charged to the
    // chunks.
    QTest::qWait(100);
    PaintCounter counter;
    QWidget* watched[] = {form.txt1->viewport(), form.list->viewport()};
    for (QWidget* w : watched)
        counter.Watch(w);

    // Written here and read by the device thread, so it has to be atomic. The thread also uses the
    // port and this flag by reference, so it must be joined before they go out of scope.
    std::atomic<bool> stop{false};
    std::thread device([&] {
        while (!stop) {
            ports.com3.Write({0x04, 0x05, 0x06});
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    QElapsedTimer clock;
    clock.start();
    RunEventLoop(500);
    stop = true;
    device.join();
    const qint64 elapsed = clock.elapsed();
    // Guards against an empty success: with few chunks the limit on repaints would hold without
    // any merging of frames.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2).toLongLong() > 100; }, 2000));
    for (QWidget* w : watched) {
        SCOPED_TRACE(w->parent()->objectName().toStdString());
        EXPECT_GT(counter.paints[w], 0);
        // One repaint for each frame in the measured time, with three to spare for the edges of
        // the interval. The lower bound above it rules out a widget that was not drawn at all.
        EXPECT_LE(counter.paints[w], elapsed / ui::FrameClock::kFrameMs + 3)
            << Row(form, 2).toStdString() << " chunks in " << elapsed << " ms";
    }
}

// A busy window thread (a big selection, a slow paint, a dragged window)
// must not merge what the device sent while it was busy.
TEST_F(FormOnTwoPorts, AStalledWindowKeepsEveryDeliveryApart)
{
    TForm1& form = Start();
    form.show();
    ports.com3.Write({0x7F});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "1"; }, 5000));

    QStringList sent;
    std::thread device([&] {
        for (int i = 0; i < 100; ++i) {
            // Codes run from 1000 to 1000 + 97 * 99 = 10603, inside 14 bits and all different, so
            // a lost or swapped codegram shows. For 1000 the parts are 40, 15 and 0; shifted and
            // tagged with their places they become A0 3D 02.
            const int code = 1000 + 97 * i;
            const Bytes codegram{static_cast<std::uint8_t>((code & 0x3F) << 2),
                                 static_cast<std::uint8_t>(((code >> 6) & 0x3F) << 2 | 1),
                                 static_cast<std::uint8_t>(((code >> 12) & 0x3) << 2 | 2)};
            ports.com3.Write(codegram);
            sent << QString::asprintf("%02X %02X %02X ", codegram[0], codegram[1], codegram[2]);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // A plain sleep, not QTest::qWait, which would run the event loop and so undo the stall. The
    // join keeps the thread blocked until the last write, and only after it may sent be read,
    // since the device thread fills it without a lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the window thread is stuck
    device.join();
    const QString all = "7F " + sent.join(QString());
    // Line breaks are removed first, so this checks that every byte came, in order, however the
    // reads were split.
    ASSERT_TRUE(QTest::qWaitFor([&] { return LogText(form).remove('\n') == all; }, 30000)) << "bytes lost";
    QTest::qWait(100);
    // A machine too busy to run the reader between two writes 5 ms apart
    // gets two codegrams in one read from the kernel itself, now and then,
    // as a slow PC would from a real line; a window thread that merged what
    // came while it was stuck would show the lot as a line or two.
    const QStringList lines = LogText(form).split('\n');
    // With nothing merged there are 1 + 100 = 101 lines. If every two codegrams had come in one
    // read there would be 1 + 50 = 51, so more than that is asked.
    EXPECT_GT(lines.size(), 51) << "one line per codegram";
    EXPECT_EQ(Row(form, 2), QString::number(lines.size())) << "one count per line";
    if (lines.size() == 101) {
        EXPECT_EQ(LogText(form), "7F \n" + sent.join('\n'));
    }
    const int last = 1000 + 97 * 99;
    EXPECT_EQ(Row(form, 1), QString::asprintf("%X (%d)", last, last));
}

TEST_F(FormOnTwoPorts, PulledCableIsNotAnError)
{
    TForm1& form = Start();
    ports.com3.Write({0x04, 0x05, 0x06});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "1"; }, 5000));
    ports.com3.HangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.PortConnected(); }, 5000));
    // Leaves time for a late error box to appear before the list of boxes is checked.
    QTest::qWait(100);
    form.Timer1Timer();
    EXPECT_EQ(Panel(form, 0)->text(), "not connected...");
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"startup"});
    EXPECT_EQ(LogText(form), "04 05 06 ");
    EXPECT_EQ(Row(form, 2), "1");
}

// Deliveries still waiting for the window's frame when the user switches
// ports came from the old port: the frame after the switch counts none of
// them and draws the cleared log.
TEST_F(FormOnTwoPorts, ASwitchBeforeTheFrameDrawsTheClearedLog)
{
    TForm1& form = Start();
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ports.com3.Write({0x7F});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "1"; }, 5000));
    // Lets the frame for the first chunk pass, so the next one is still waiting when the switch
    // comes.
    QTest::qWait(100);

    ports.com3.Write({0x04, 0x05, 0x06});
    // The reader has it queued; the window thread has not run since.
    ASSERT_TRUE(ports.com3.WaitUntilRead());
    PaintCounter counter;
    counter.Watch(form.txt1->viewport());
    form.lcom->setEditText("COM7");
    // Called directly because setEditText() starts no switch. No event may be processed between
    // the write and this call, or the chunk would be counted for the old port before the switch.
    form.lcomChange();
    RunEventLoop(300);
    EXPECT_EQ(LogText(form), "");
    EXPECT_EQ(Row(form, 2), "1") << "the old port's waiting codegram was counted";
    EXPECT_GT(counter.paints[form.txt1->viewport()], 0) << "the cleared log was not drawn";
    EXPECT_TRUE(form.PortConnected());

    ports.com7.Write({0x04, 0x05, 0x06});
    // The count goes from 1 to 2, not 3: the chunk dropped by the switch does not turn up later
    // either.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Row(form, 2) == "2"; }, 5000));
    EXPECT_EQ(LogText(form), "04 05 06 ");
}

TEST(TForm1, ClosingEndsTheProgram)
{
    TempFolder dev;
    FakeBoxes boxes;
    app::Monitor program(boxes, link::PortNameMap(dev.Str()));
    TForm1& form = program.Form();
    form.show();
    // Fires once exec() is running; a close before that would come too early to end the loop. As
    // main turns off quitting on the last closed window, the result 0 shows that closing the form
    // itself ends the program. The second timer turns a hang into the result 99.
    QTimer::singleShot(0, &form, [&] { form.close(); });
    // Tied to the form: a later test's event loop never hears of it.
    QTimer::singleShot(5000, &form, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST(MessageBoxes, ErrorBox)
{
    const auto box = ui::MakeErrorBox(nullptr, "Порт занят другой программой");
    EXPECT_EQ(box->text(), "Порт занят другой программой.");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->windowTitle(), ui::ApplicationTitle(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(box->windowTitle(), "ui_test");
    EXPECT_EQ(box->detailedText(), "") << "no details, no button for them";

    const auto detailed = ui::MakeErrorBox(nullptr, "Ошибка функции SetupComm", "/dev/ttyUSB0: Permission denied");
    EXPECT_EQ(detailed->text(), "Ошибка функции SetupComm.") << "the text stays exactly as it was";
    EXPECT_EQ(detailed->detailedText(), "/dev/ttyUSB0: Permission denied");
}

// The first box after the start says which ports are there but could not
// be opened, and why: with none of them listed, it is about an empty name,
// and the user would not learn otherwise what is wrong.  Later boxes tell of
// their own error only.
TEST_F(FormOnTwoPorts, TheFirstBoxSaysWhichPortsWereThereButRefused)
{
    // The locks last as long as these two objects, so they must be made before Start() looks for
    // ports and kept to the end of the test.
    const OtherOpener holdsCom3(ports.com3.SlavePath(), OtherOpener::Flock);
    const OtherOpener holdsCom7(ports.com7.SlavePath(), OtherOpener::Flock);
    testing::internal::CaptureStderr();
    TForm1& form = Start();
    const std::string terminal = testing::internal::GetCapturedStderr();
    ASSERT_EQ(boxes.shown, (std::vector<std::string>{"startup", "error:Попытка открыть несуществующий COM-порт"}));
    const std::string refused = "Порты есть, но не открылись:\nCOM3 — " + ports.dev.Str()
        + "/ttyS2: locked by another program\nCOM7 — " + ports.dev.Str() + "/ttyUSB2: locked by another program";
    // Details are recorded for error boxes only, so details 0 belongs to shown 1, the first box
    // after the start-up one.
    EXPECT_EQ(boxes.details.at(0), "\"\": names no port\n\n" + link::NoPortAdvice() + "\n" + refused);
    // The terminal is told the same, a line each.
    EXPECT_NE(terminal.find("Morvenal:   COM3 — " + ports.dev.Str() + "/ttyS2: locked by another program\n"),
              std::string::npos)
        << terminal;

    form.lcom->setEditText("COM3");
    emit form.lcom->lineEdit()->textEdited("COM3");
    ASSERT_EQ(boxes.shown.size(), 3u);
    EXPECT_EQ(boxes.shown[2], "error:Порт занят другой программой");
    EXPECT_EQ(boxes.details.at(1), ports.dev.Str() + "/ttyS2: locked by another program");
}

TEST(MessageBoxes, StartupBox)
{
    const auto box = ui::MakeStartupBox(nullptr);
    EXPECT_EQ(box->windowTitle(), "О программе...");
    EXPECT_EQ(box->text(),
              "Тестовый монитор приема данных азимута с ПЛИС по псевдо-UART\n"
              "Автор: Quendor\nhttps://quendor.example/morvenal");
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
}

TEST(MessageBoxes, FullStopRule)
{
    // The cases fit a comparison of the last character's code with that of the full stop, 0x2E.
    // Characters up to it, such as ! ) and -, get no stop, while the slash, 0x2F, digits and
    // letters do. An empty message stays empty.
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Ошибка функции SetupComm", "Ошибка функции SetupComm."},
        {"abc", "abc."},
        {"code 7", "code 7."},
        {"done.", "done."},
        {"bracket)", "bracket)"},
        {"bang!", "bang!"},
        {"dash-", "dash-"},
        {"slash/", "slash/."},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::WithFullStop(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown)) << c.message;
}

TEST(MessageBoxes, ApplicationTitle)
{
    // The title is the file name up to its first dot, so my.Prog.bin gives my. The first letter
    // keeps its case and the rest become small: MORVENAL.EXE gives Morvenal, but tEST gives test.
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/opt/Morvenal", "Morvenal"}, {"/opt/MORVENAL.EXE", "Morvenal"},
        {"/opt/morvenal", "morvenal"}, {"/opt/my.Prog.bin", "my"},
        {"/opt/tEST", "test"},         {"/opt/x", "x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ui::ApplicationTitle(c.path), c.title) << c.path;
}

}  // namespace

int main(int argc, char** argv)
{
    // As the program does first: captures and settings are written by a
    // process of their own, which a stalled disk holds instead of this one.
    base::StartWritingProcess();
    // The window is tested on Qt's offscreen platform: no display needed,
    // and the same metrics wherever the tests run.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // As the program does at its start: the file dialogs of the tests keep
    // no state of Qt's in whatever home the tests are run with.
    app::SettingsFile::KeepQtsOwnStateUnwritten();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
