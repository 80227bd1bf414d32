#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>


#include "HexFormat.h"
#include "LogView.h"
#include "Unit1.h"
#include "WidgetTestHelpers.h"

using Bytes = std::vector<std::uint8_t>;
using TextPos = LogView::TextPos;

namespace {

// The log as it sits in the window: same size, same font.
struct ShownLog {
    ShownLog() : view(QStringLiteral("тут ответ..."))
    {
        view.setFont(TForm1::WindowFont());
        view.resize(178, 108);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    void Append(const std::vector<Bytes>& chunks)
    {
        for (const Bytes& chunk : chunks)
            view.AppendChunk(chunk);
        view.Sync();
    }
    LogView view;
};

Bytes Counting(std::size_t n, std::uint8_t first = 0)
{
    Bytes bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(first + i);
    return bytes;
}

TEST(LogView, InitialTextUntilCleared)
{
    ShownLog log;
    EXPECT_EQ(log.view.toPlainText(), "тут ответ...");
    EXPECT_EQ(log.view.LineCount(), 1u);
    log.view.Clear();
    EXPECT_EQ(log.view.toPlainText(), "");
    EXPECT_EQ(log.view.LineCount(), 0u);
    log.Append({{0x04, 0x05, 0x06}});
    EXPECT_EQ(log.view.toPlainText(), "04 05 06 ");
    log.view.Clear();
    EXPECT_EQ(log.view.toPlainText(), "");
}

TEST(LogView, OneLinePerChunkAsFormatted)
{
    ShownLog log;
    log.view.Clear();
    const std::vector<Bytes> chunks = {{}, {0x7F}, {0x04, 0x05, 0x06}, Counting(40), {}, Counting(200, 0xF0)};
    log.Append(chunks);
    ASSERT_EQ(log.view.LineCount(), chunks.size());
    QStringList lines;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const QString expected = QString::fromStdString(reception::BytesToHex(chunks[i]));
        EXPECT_EQ(log.view.LineText(i), expected) << "line " << i;
        lines << expected;
    }
    EXPECT_EQ(log.view.toPlainText(), lines.join('\n'));
}

TEST(LogView, LongLinesWrapAtTheWidth)
{
    ShownLog log;
    log.view.Clear();
    const int perRow = log.view.BytesPerRow();
    ASSERT_GE(perRow, 3) << "a codegram fits on one row";
    log.Append({{0x04, 0x05, 0x06}, Counting(static_cast<std::size_t>(perRow)), Counting(static_cast<std::size_t>(perRow) + 1),
                Counting(5 * static_cast<std::size_t>(perRow) + 2), {}});
    EXPECT_EQ(log.view.TotalRows(), 1u + 1 + 2 + 6 + 1);
    // Every character of the longest line is drawn inside the view.
    const int right = log.view.viewport()->width();
    for (std::uint64_t column = 0; column < log.view.LineLength(3); ++column) {
        const QRect rect = log.view.CharacterRect({3, column});
        if (column % 3 != 2) {  // a row's last space may hang past the edge
            ASSERT_LE(rect.right(), right) << "column " << column;
        }
    }
    // Rows of the lines after a wrapped one follow on.
    EXPECT_EQ(log.view.RowOf({4, 0}), 10u);

    // A narrower view wraps sooner; the text stays the same.
    const QString text = log.view.toPlainText();
    log.view.resize(100, 108);
    EXPECT_LT(log.view.BytesPerRow(), perRow);
    EXPECT_GT(log.view.TotalRows(), 11u);
    EXPECT_EQ(log.view.toPlainText(), text);
}

TEST(LogView, SelectionCopiesTheTextAsShown)
{
    ShownLog log;
    log.view.Clear();
    log.Append({{0x04, 0x05, 0x06}, {0x01, 0x02, 0x03}, {}, {0x7F}});
    struct Case {
        TextPos from, to;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0}, {0, 2}, "04"},
        {{0, 3}, {1, 5}, "05 06 \n01 02"},
        {{1, 9}, {3, 3}, "\n\n7F "},
        {{3, 3}, {0, 7}, "6 \n01 02 03 \n\n7F "},  // dragged backwards
        {{2, 0}, {2, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        log.view.Select(c.from, c.to);
        EXPECT_EQ(log.view.SelectedText(), QString::fromLatin1(c.text));
        log.view.Copy();
        if (*c.text) {
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromLatin1(c.text));
        }
    }

    QGuiApplication::clipboard()->clear();
    log.view.setFocus();
    QTest::keyClick(&log.view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&log.view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "04 05 06 \n01 02 03 \n\n7F ");
}

TEST(LogView, SelectingWithMouseAndKeyboard)
{
    ShownLog log;
    log.view.Clear();
    log.Append({{0x04, 0x05, 0x06}, {0x01, 0x02, 0x03}});
    QWidget* surface = log.view.viewport();
    // From the start of line 0 to the middle of line 1's second byte.
    const QPoint start = log.view.CharacterRect({0, 0}).topLeft() + QPoint(0, 2);
    const QPoint end = log.view.CharacterRect({1, 4}).topLeft() + QPoint(1, 2);
    QTest::mousePress(surface, Qt::LeftButton, {}, start);
    QTest::mouseMove(surface, end);
    QTest::mouseRelease(surface, Qt::LeftButton, {}, end);
    EXPECT_EQ(log.view.SelectedText(), "04 05 06 \n01 0");

    // Shift and the arrows extend it.
    QTest::keyClick(&log.view, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(&log.view, Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(log.view.SelectedText(), "04 05 06 \n01 02 ");
    QTest::keyClick(&log.view, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(log.view.SelectedText(), "04 05 ");
    QTest::keyClick(&log.view, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    EXPECT_EQ(log.view.SelectedText(), log.view.toPlainText());

    // It is read-only: typing changes nothing.
    QTest::keyClicks(&log.view, "xyz");
    QTest::keyClick(&log.view, Qt::Key_Backspace);
    QTest::keyClick(&log.view, Qt::Key_Delete);
    EXPECT_EQ(log.view.toPlainText(), "04 05 06 \n01 02 03 ");
}

TEST(LogView, FollowsTheNewestLineOnlyFromTheBottom)
{
    ShownLog log;
    log.view.Clear();
    QScrollBar* bar = log.view.verticalScrollBar();
    for (int i = 0; i < 100; ++i)
        log.view.AppendChunk(Bytes{0x04, 0x05, 0x06});
    // Appends wait for the next frame.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->maximum() > 0; }, 1000));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(log.view.RowOf({99, 0}), 99u);

    bar->setValue(10);
    const int before = bar->maximum();
    log.Append(std::vector<Bytes>(50, Bytes{0x7F}));
    EXPECT_EQ(bar->maximum(), before + 50);
    EXPECT_EQ(bar->value(), 10) << "the view moved while the user read";

    bar->setValue(bar->maximum());
    log.Append({{0x01}});
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(log.view.PosAt({5, log.view.viewport()->height() - 8}).line, 150u) << "the newest line is in view";
}

TEST(LogView, RepaintsAtMostOncePerFrame)
{
    ShownLog log;
    log.view.Clear();
    PaintCounter counter;
    QScrollBar* bar = log.view.verticalScrollBar();
    counter.Watch(log.view.viewport());
    counter.Watch(bar);
    QElapsedTimer clock;
    clock.start();
    int appended = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        for (int i = 0; i < 20; ++i, ++appended)
            log.view.AppendChunk(Bytes{0x04, 0x05, 0x06});
    });
    feeder.start(1);
    RunEventLoop(600);
    feeder.stop();
    const qint64 elapsed = clock.elapsed();
    QTest::qWait(300);
    EXPECT_GT(appended, 1000);
    const int viewPaints = counter.paints[log.view.viewport()];
    EXPECT_GT(viewPaints, 0);
    EXPECT_LE(viewPaints, elapsed / 33 + 3) << appended << " appends in " << elapsed << " ms";
    // The growing log moves the thumb nearly every frame; it is shown at most
    // four times a second, and its last place is shown in the end.
    EXPECT_LE(counter.paints[bar], elapsed / 250 + 3);
    EXPECT_EQ(bar->value(), bar->maximum());
    const int before = counter.paints[bar];
    bar->setValue(0);  // what the user does shows at once
    QApplication::processEvents();
    EXPECT_GT(counter.paints[bar], before);
}

TEST(LogView, AssistiveToolsReadTheText)
{
    ShownLog log;
    log.view.Clear();
    log.Append({{0x04, 0x05, 0x06}, {}, {0x7F}});
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&log.view);
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->role(), QAccessible::EditableText);
    EXPECT_TRUE(access->state().readOnly);
    QAccessibleTextInterface* text = access->textInterface();
    ASSERT_NE(text, nullptr);
    const QString all = "04 05 06 \n\n7F ";
    EXPECT_EQ(text->characterCount(), all.size());
    EXPECT_EQ(text->text(0, text->characterCount()), all);
    EXPECT_EQ(text->text(3, 12), all.mid(3, 9));
    int start = -1, end = -1;
    EXPECT_EQ(text->textAtOffset(11, QAccessible::LineBoundary, &start, &end), "7F ");
    EXPECT_EQ(start, 11);
    EXPECT_EQ(end, 14);

    log.view.Select({0, 3}, {2, 2});
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(all.mid(start, end - start), log.view.SelectedText());
    EXPECT_EQ(text->offsetAtPoint(log.view.viewport()->mapToGlobal(log.view.CharacterRect({2, 1}).center())), 12);
}

}  // namespace
