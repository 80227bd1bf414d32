#include <gtest/gtest.h>

#include <set>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QFileInfo>

#include <climits>
#include <filesystem>
#include <QFileDialog>
#include <fcntl.h>
#include <thread>
#include <atomic>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <QScrollBar>
#include <QElapsedTimer>
#include <QTest>
#include <QScreen>
#include <QTimer>

#include "reception/HexFormat.h"
#include "ui/logview/LogMimeData.h"
#include "PtyFixture.h"
#include "ui/logview/LogSave.h"
#include "ui/common/FrameClock.h"
#include "ui/logview/LogView.h"
#include "ui/common/WindowFont.h"
#include "ui/main/Unit1.h"
#include "WidgetTestHelpers.h"

using namespace morvenal;

using Bytes = std::vector<std::uint8_t>;
using ui::LogView;
using ui::TextPos;

namespace {

// The log as it sits in the window: same size, same font, handed a store
// that the fixture appends to and clears as the run does, and synced by a
// frame clock of the fixture's own, as the window's frame syncs it.
struct ShownLog {
    ShownLog()
    {
        view.setFont(ui::WindowFont());
        view.resize(178, 108);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    // The log starts anew, as at a port switch.
    void Clear()
    {
        store = std::make_shared<reception::ChunkStore>();
        view.ShowStore(store);
        frame.Once();
    }
    // Shown at the next frame.
    void AppendChunk(reception::ChunkView chunk)
    {
        store->Append(chunk);
        frame.Once();
    }
    // Shown at once.
    void Append(const std::vector<Bytes>& chunks)
    {
        for (const Bytes& chunk : chunks)
            store->Append(chunk);
        view.Sync();
    }
    std::shared_ptr<reception::ChunkStore> store = std::make_shared<reception::ChunkStore>();
    ui::FrameClock clock;
    LogView view{QStringLiteral("тут ответ..."), clock};
    ui::FrameTick frame{clock, ui::FrameClock::Rate::Frame, [this] { view.Sync(); }};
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
    log.Clear();
    EXPECT_EQ(log.view.toPlainText(), "");
    EXPECT_EQ(log.view.LineCount(), 0u);
    log.Append({{0x04, 0x05, 0x06}});
    EXPECT_EQ(log.view.toPlainText(), "04 05 06 ");
    log.Clear();
    EXPECT_EQ(log.view.toPlainText(), "");
}

TEST(LogView, OneLinePerChunkAsFormatted)
{
    ShownLog log;
    log.Clear();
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
    log.Clear();
    const int perRow = log.view.BytesPerRow();
    ASSERT_GE(perRow, 3) << "a codegram fits on one row";
    log.Append({{0x04, 0x05, 0x06},
                Counting(static_cast<std::size_t>(perRow)),
                Counting(static_cast<std::size_t>(perRow) + 1),
                Counting(5 * static_cast<std::size_t>(perRow) + 2),
                {}});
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

// A log handed to a view not yet shown (a second window opened on a big
// log) is wrapped at the view's width once it is shown, long lines found
// wherever they are among short ones.
TEST(LogView, ALogHandedOverBeforeTheViewIsShownWrapsOnceShown)
{
    const auto store = std::make_shared<reception::ChunkStore>();
    const std::uint64_t count = 3 * reception::ChunkStore::kSpan + 10;
    const std::set<std::uint64_t> longLines = {7, reception::ChunkStore::kSpan, 2 * reception::ChunkStore::kSpan + 1,
                                               count - 1};
    for (std::uint64_t line = 0; line < count; ++line)
        store->Append(longLines.count(line) ? Counting(40) : Bytes{0x04, 0x05, 0x06});
    ui::FrameClock clock;
    ui::LogView view(QString(), clock);
    view.setFont(ui::WindowFont());
    view.resize(178, 108);
    view.ShowStore(store);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const auto perRow = static_cast<std::uint64_t>(view.BytesPerRow());
    ASSERT_GE(perRow, 3u);
    ASSERT_LT(perRow, 40u);
    const std::uint64_t extra = (40 + perRow - 1) / perRow - 1;
    EXPECT_EQ(view.TotalRows(), count + longLines.size() * extra);
    EXPECT_EQ(view.RowOf({reception::ChunkStore::kSpan + 1, 0}), reception::ChunkStore::kSpan + 1 + 2 * extra)
        << "the rows after two long lines";
}

// A window made narrower or wider (or maximised) wraps the lines anew; the
// line being read stays at the top.
TEST(LogView, AResizeKeepsTheLineBeingRead)
{
    ShownLog log;
    log.Clear();
    const std::size_t perRow = static_cast<std::size_t>(log.view.BytesPerRow());
    std::vector<Bytes> lines;
    for (int i = 0; i < 400; ++i)
        lines.push_back(Counting(i % 3 == 0 ? 2 * perRow + 1 : 3));
    log.Append(lines);
    log.view.SetTopRow(log.view.RowOf({250, 0}));
    for (const int width : {100, 320, 178}) {
        log.view.resize(width, 108);
        EXPECT_EQ(log.view.TopRow(), log.view.RowOf({250, 0})) << "at " << width << " px";
    }
    // At the bottom it stays at the bottom.
    log.view.SetTopRow(log.view.MaxTopRow());
    log.view.resize(100, 108);
    EXPECT_EQ(log.view.TopRow(), log.view.MaxTopRow());
}

TEST(LogView, SelectionCopiesTheTextAsShown)
{
    ShownLog log;
    log.Clear();
    log.Append({{0x04, 0x05, 0x06}, {0x01, 0x02, 0x03}, {}, {0x7F}});
    struct Case {
        TextPos from, to;
        const char* text;
    };
    const Case cases[] = {
        {{0, 0}, {0, 2}, "04"},      {{0, 3}, {1, 5}, "05 06 \n01 02"},
        {{1, 9}, {3, 3}, "\n\n7F "}, {{3, 3}, {0, 7}, "6 \n01 02 03 \n\n7F "},  // dragged backwards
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
    log.Clear();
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
    log.Clear();
    QScrollBar* bar = log.view.verticalScrollBar();
    for (int i = 0; i < 100; ++i)
        log.AppendChunk(Bytes{0x04, 0x05, 0x06});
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

// While the log grows the view moves what it drew and draws only the rows
// that changed; what is on the screen must be what a whole repaint draws,
// frame after frame, following the newest line or not.
TEST(LogView, WhatAGrowingLogShowsIsWhatAWholeRepaintShows)
{
    ShownLog log;
    const auto onScreen = [&] {
        QCoreApplication::processEvents();
        return log.view.screen()->grabWindow(log.view.winId()).toImage();
    };
    const auto sameAsWholeRepaint = [&] {
        const QImage shown = onScreen();
        log.view.viewport()->update();
        return shown == onScreen();
    };
    log.Clear();
    log.view.Sync();
    ASSERT_TRUE(sameAsWholeRepaint());
    const int perRow = log.view.BytesPerRow();
    const struct {
        const char* what;
        std::vector<Bytes> frame;
    } frames[] = {
        {"a codegram", {{0x04, 0x05, 0x06}}},
        {"nothing", {}},
        {"two codegrams", {{0x01, 0x02, 0x03}, {0x0A, 0x0B, 0x0C}}},
        {"a line of two rows", {Counting(static_cast<std::size_t>(perRow) + 2, 0x20)}},
        {"enough to fill the view", std::vector<Bytes>(6, Bytes{0x7F, 0x80})},
        {"one more, the view moves a row", {{0x11}}},
        {"a line of three rows", {Counting(2 * static_cast<std::size_t>(perRow) + 1, 0x40)}},
        {"a line exactly a row long", {Counting(static_cast<std::size_t>(perRow), 0x60)}},
        {"more than the view holds", std::vector<Bytes>(20, Bytes{0x33})},
        {"a codegram again", {{0x04, 0x05, 0x06}}},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.what);
        log.Append(f.frame);
        EXPECT_TRUE(sameAsWholeRepaint());
    }
    // The user reads further up: growth shows nowhere in the view.
    log.view.verticalScrollBar()->setValue(3);
    ASSERT_TRUE(sameAsWholeRepaint());
    for (const auto& f : frames) {
        SCOPED_TRACE(std::string("scrolled up, ") + f.what);
        log.Append(f.frame);
        EXPECT_TRUE(sameAsWholeRepaint());
    }
    // The wheel turned a notch or a few either way while lines come, each
    // move drawn before the next frame's growth: three rows a notch, as
    // the wheel scrolls.
    QScrollBar* bar = log.view.verticalScrollBar();
    log.Append(std::vector<Bytes>(40, Bytes{0x04, 0x05, 0x06}));
    for (int i = 0; i < 30; ++i)
        log.Append({Counting(3, static_cast<std::uint8_t>(3 * i))});
    for (const int notches : {-3, -1, 1, -2, 2, 1, -1, 3, 5, -4}) {
        SCOPED_TRACE("the wheel turned " + std::to_string(notches) + " notches, the view at row "
                     + std::to_string(log.view.TopRow()));
        bar->setValue(bar->value() + 3 * notches);
        ASSERT_TRUE(sameAsWholeRepaint());
        log.Append({Counting(3, static_cast<std::uint8_t>(0x90 + notches))});
        EXPECT_TRUE(sameAsWholeRepaint());
        log.Append({{0x7F}, {0x01, 0x02}});
        EXPECT_TRUE(sameAsWholeRepaint());
    }
    // A selection moves with the text.
    log.view.verticalScrollBar()->setValue(log.view.verticalScrollBar()->maximum());
    log.view.SelectAll();
    ASSERT_TRUE(sameAsWholeRepaint());
    for (const auto& f : frames) {
        SCOPED_TRACE(std::string("all selected, ") + f.what);
        log.Append(f.frame);
        EXPECT_TRUE(sameAsWholeRepaint());
    }
}

TEST(LogView, RepaintsAtMostOncePerFrame)
{
    ShownLog log;
    log.Clear();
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
            log.AppendChunk(Bytes{0x04, 0x05, 0x06});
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
    log.Clear();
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

// The log is empty after every switch until the first chunk comes, and for
// good when no port opens: nothing done to it then may fail.
TEST(LogView, EveryActionIsSafeOnAnEmptyLog)
{
    ShownLog log;
    log.Clear();
    log.view.Sync();
    log.view.setFocus();
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(&log.view);
    ASSERT_NE(access, nullptr);
    QAccessibleTextInterface* text = access->textInterface();
    ASSERT_NE(text, nullptr);
    const QPoint inside = log.view.viewport()->rect().center();
    const struct {
        const char* what;
        std::function<void()> act;
    } actions[] = {
        {"double-click", [&] { QTest::mouseDClick(log.view.viewport(), Qt::LeftButton, {}, inside); }},
        {"click and drag",
         [&] {
             QTest::mousePress(log.view.viewport(), Qt::LeftButton, {}, inside);
             QTest::mouseMove(log.view.viewport(), inside + QPoint(20, 30));
             QTest::mouseRelease(log.view.viewport(), Qt::LeftButton, {}, inside + QPoint(20, 30));
         }},
        {"Shift+Right", [&] { QTest::keyClick(&log.view, Qt::Key_Right, Qt::ShiftModifier); }},
        {"Shift+Left", [&] { QTest::keyClick(&log.view, Qt::Key_Left, Qt::ShiftModifier); }},
        {"Shift+Down", [&] { QTest::keyClick(&log.view, Qt::Key_Down, Qt::ShiftModifier); }},
        {"Shift+Up", [&] { QTest::keyClick(&log.view, Qt::Key_Up, Qt::ShiftModifier); }},
        {"Shift+PgDown", [&] { QTest::keyClick(&log.view, Qt::Key_PageDown, Qt::ShiftModifier); }},
        {"Shift+PgUp", [&] { QTest::keyClick(&log.view, Qt::Key_PageUp, Qt::ShiftModifier); }},
        {"Shift+End", [&] { QTest::keyClick(&log.view, Qt::Key_End, Qt::ShiftModifier); }},
        {"Ctrl+Shift+End", [&] { QTest::keyClick(&log.view, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier); }},
        {"Ctrl+End", [&] { QTest::keyClick(&log.view, Qt::Key_End, Qt::ControlModifier); }},
        {"Ctrl+A", [&] { QTest::keyClick(&log.view, Qt::Key_A, Qt::ControlModifier); }},
        {"Ctrl+C", [&] { QTest::keyClick(&log.view, Qt::Key_C, Qt::ControlModifier); }},
        {"context menu",
         [&] {
             QTimer::singleShot(50, &log.view, [] {
                 if (QWidget* menu = QApplication::activePopupWidget())
                     menu->close();
             });
             QContextMenuEvent event(QContextMenuEvent::Mouse, inside, log.view.viewport()->mapToGlobal(inside));
             QApplication::sendEvent(log.view.viewport(), &event);
         }},
        {"assistive tools at offset 0",
         [&] {
             int start = -1, end = -1;
             for (auto type :
                  {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::LineBoundary,
                   QAccessible::SentenceBoundary, QAccessible::ParagraphBoundary, QAccessible::NoBoundary}) {
                 EXPECT_EQ(text->textAtOffset(0, type, &start, &end), "");
                 EXPECT_EQ(text->textBeforeOffset(0, type, &start, &end), "");
                 EXPECT_EQ(text->textAfterOffset(0, type, &start, &end), "");
             }
             EXPECT_EQ(text->characterCount(), 0);
             EXPECT_EQ(text->text(0, 5), "");
             (void)text->characterRect(0);
             EXPECT_EQ(text->offsetAtPoint(log.view.viewport()->mapToGlobal(inside)), 0);
             text->setSelection(0, 0, 3);
             text->setCursorPosition(2);
             EXPECT_EQ(text->cursorPosition(), 0);
         }},
    };
    for (const auto& a : actions) {
        SCOPED_TRACE(a.what);
        QGuiApplication::clipboard()->setText(QStringLiteral("held before"));
        a.act();
        QApplication::processEvents();
        EXPECT_FALSE(log.view.HasSelection());
        EXPECT_EQ(log.view.SelectedText(), "");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "held before") << "an empty copy replaced the clipboard";
    }
}

// Selecting all of a long log makes no text: it is made when pasted.
TEST(LogView, SelectingAllOfALongLogCostsNothingUntilPasted)
{
    const struct {
        long lines;
        bool checkText;  // whole text compared, on a log small enough to build it twice
    } cases[] = {{100000, true}, {10000000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines");
        ShownLog log;
        log.Clear();
        std::uint8_t chunk[3] = {0x04, 0x05, 0x06};
        for (long i = 0; i < c.lines; ++i) {
            chunk[0] = static_cast<std::uint8_t>(i << 2);
            chunk[1] = static_cast<std::uint8_t>((i >> 6) << 2 | 1);
            log.AppendChunk(reception::ChunkView(chunk, 3));
        }
        log.view.Sync();
        log.view.setFocus();
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(&log.view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&log.view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_LT(clock.elapsed(), 33) << "ms to select all and copy";
        const auto* copied = dynamic_cast<const ui::LogMimeData*>(QGuiApplication::clipboard()->mimeData());
        ASSERT_NE(copied, nullptr);
        EXPECT_FALSE(copied->Made()) << "the text was made before anyone asked";

        // A paste gets every line, exactly.
        const QString pasted = QGuiApplication::clipboard()->text();
        EXPECT_TRUE(copied->Made());
        EXPECT_EQ(pasted.size(), 10 * c.lines - 1);
        EXPECT_EQ(pasted.count('\n'), c.lines - 1);
        if (c.checkText) {
            QString expected;
            for (long i = 0; i < c.lines; ++i) {
                chunk[0] = static_cast<std::uint8_t>(i << 2);
                chunk[1] = static_cast<std::uint8_t>((i >> 6) << 2 | 1);
                expected += QString::fromLatin1(reception::BytesToHex(reception::ChunkView(chunk, 3)));
                if (i + 1 < c.lines)
                    expected += '\n';
            }
            EXPECT_TRUE(pasted == expected);
        }
        QGuiApplication::clipboard()->clear();
    }
}

// Saves the log through its context menu's action into path; returns the
// error it reported, if any.
QString SaveLog(LogView& view, const QString& path)
{
    QString error;
    bool done = false;
    QObject::connect(&view, &LogView::ErrorOccurred, &view, [&](const QString& message) { error = message; });
    view.SetFileChooser([&](QWidget*, const QString&) { return path; });
    const int saves = static_cast<int>(view.findChildren<QObject*>().size());
    view.SaveToFile();
    done = QTest::qWaitFor(
        [&] {
            QApplication::processEvents();
            return static_cast<int>(view.findChildren<QObject*>().size()) <= saves;
        },
        60000);
    QApplication::processEvents();
    view.disconnect(&view);
    EXPECT_TRUE(done) << "the save did not end";
    return error;
}

TEST(LogView, SavesTheLogAsShown)
{
    TempFolder folder;
    const QString path = QString::fromStdString((folder.Path() / "log.txt").string());
    // What the file must hold, built here from the bytes, not from the view.
    const auto lines = [](const std::vector<Bytes>& chunks) {
        std::string text;
        for (const Bytes& chunk : chunks)
            text += reception::BytesToHex(chunk) + "\n";
        return text;
    };
    std::vector<Bytes> large;
    for (int i = 0; i < 300000; ++i)
        large.push_back(Counting(1 + i % 5, static_cast<std::uint8_t>(i)));
    const std::vector<Bytes> wrapping = {Counting(40), {}, {0x7F}, Counting(17, 0xF0)};
    const struct {
        const char* what;
        std::function<void(ShownLog&)> fill;
        std::string expected;
    } logs[] = {
        // Nothing at all: an empty file, not a lone line feed.
        {"empty", [](ShownLog& log) { log.Clear(); }, ""},
        {"the initial text", [](ShownLog&) {}, "тут ответ...\n"},
        {"one line",
         [](ShownLog& log) {
             log.Clear();
             log.Append({{0x04, 0x05, 0x06}});
         },
         "04 05 06 \n"},
        {"lines that wrap, and an empty one",
         [&](ShownLog& log) {
             log.Clear();
             log.Append(wrapping);
         },
         lines(wrapping)},
        {"a large log",
         [&](ShownLog& log) {
             log.Clear();
             for (const Bytes& chunk : large)
                 log.AppendChunk(chunk);
             log.view.Sync();
         },
         lines(large)},
    };
    for (const auto& l : logs) {
        SCOPED_TRACE(l.what);
        ShownLog log;
        l.fill(log);
        EXPECT_EQ(SaveLog(log.view, path), "");
        EXPECT_TRUE(ReadFile(path.toStdString()) == l.expected);
        EXPECT_EQ(QDir(folder.Path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "a temporary file is left";
    }

    // Chunks that come while it is written stay out of it, and are shown.
    ShownLog log;
    log.Clear();
    log.Append({{0x04, 0x05, 0x06}});
    log.view.SetFileChooser([&](QWidget*, const QString&) { return path; });
    log.view.SaveToFile();
    log.AppendChunk(std::vector<std::uint8_t>{0x7F});
    QTest::qWait(200);
    EXPECT_EQ(ReadFile(path.toStdString()), "04 05 06 \n");
    EXPECT_EQ(log.view.toPlainText(), "04 05 06 \n7F ");
}

// Where a save may go and where it must not: only a plain file is replaced;
// a FIFO, a device node or a folder under the name is refused with the box,
// the system's reason and the terminal line, and left as it was.
TEST(LogView, SavesOnlyWhereALogBelongs)
{
    TempFolder folder;
    const std::string base = folder.Path().string();
    std::ofstream(base + "/old.txt") << "an older log\n";
    ASSERT_EQ(::mkfifo((base + "/fifo").c_str(), 0644), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::mknod((base + "/ttyUSB0").c_str(), S_IFCHR | 0600, makedev(188, 0)), 0);
    }
    std::filesystem::create_directory(base + "/folder");
    const SmallDisk full("16k");
    std::filesystem::create_symlink(base + "/old.txt", base + "/link.txt");
    const auto kind = [](const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
    };
    const struct {
        const char* what;
        std::string path;
        const char* reason;  // nullptr: saved
        bool run;
    } cases[] = {
        {"a plain file", base + "/old.txt", nullptr, true},
        {"a link to a plain file", base + "/link.txt", nullptr, true},
        {"a FIFO", base + "/fifo", "Not a regular file", true},
        {"a device node", base + "/ttyUSB0", "Not a regular file", root},
        {"a folder", base + "/folder", "Not a regular file", true},
        {"a full disk", full.File("log.txt"), "No space left on device", full.Mounted()},
        {"a missing folder", base + "/gone/log.txt", "No such file or directory", true},
    };
    for (const auto& c : cases) {
        if (!c.run)
            continue;
        SCOPED_TRACE(c.what);
        const auto kindBefore = kind(c.path);
        ShownLog log;
        log.Clear();
        // Far more than the small disk holds.
        for (int i = 0; i < 20000; ++i)
            log.AppendChunk(Bytes{0x04, 0x05, 0x06});
        log.view.Sync();
        const QString path = QString::fromStdString(c.path);
        const QString error = SaveLog(log.view, path);
        if (!c.reason) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(ReadFile(c.path).size(), 20000u * 10);
            EXPECT_EQ(kind(c.path), kindBefore) << "a link stays a link";
            continue;
        }
        EXPECT_EQ(error, "Не удалось сохранить журнал в файл \"" + path + "\": " + c.reason);
        EXPECT_EQ(kind(c.path), kindBefore) << "left as it was";
    }
    EXPECT_EQ(kind(base + "/fifo"), static_cast<unsigned>(S_IFIFO));
    EXPECT_TRUE(std::filesystem::is_empty(base + "/folder"));
    if (full.Mounted()) {
        EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(full.File("log.txt")).parent_path()))
            << "a partial file is left";
    }
}

// The save dialog over a folder of files whose reading could wait for ever
// (/proc/kmsg is a plain file that does; a FIFO nobody writes to): it never
// opens a listed file, and the window thread keeps answering.
TEST(LogView, TheSaveDialogNeverReadsTheFilesItLists)
{
    TempFolder folder;
    const std::string fifo = (folder.Path() / "no-writer").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    std::ofstream(folder.Path() / "old.txt") << "04 05 06 \n";
    std::ofstream(folder.Path() / "kmsg") << "a file like /proc/kmsg, whose read waits\n";
    // Every opening of a file in the folder is told here.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.Path().c_str(), IN_OPEN | IN_ACCESS), 0);
    // Should the dialog open the FIFO after all, a writer comes after 5 s,
    // so the test fails instead of hanging.
    std::atomic<bool> done{false};
    std::thread rescue([&] {
        for (int i = 0; i < 500 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) {
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        }
    });

    const auto dialog = ui::MakeSaveDialog(nullptr, QString::fromStdString((folder.Path() / "log.txt").string()));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->show();
    QElapsedTimer clock, sinceTick;
    clock.start();
    sinceTick.start();
    qint64 longestGap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    tick.start(10);
    while (clock.elapsed() < 1500)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    done = true;
    rescue.join();
    EXPECT_LT(longestGap, 1000) << "the window thread stalled";

    alignas(inotify_event) char events[4096];
    std::vector<std::string> opened;
    for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
        for (char* at = events; at < events + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            if (event->len > 0)  // a file in the folder, not the folder's own listing
                opened.emplace_back(event->name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_TRUE(opened.empty()) << "the dialog opened " << opened.front();
    dialog->close();
}

// Resident memory of this process, in bytes.
std::uint64_t ResidentBytes()
{
    std::ifstream status("/proc/self/statm");
    std::uint64_t pages = 0, resident = 0;
    status >> pages >> resident;
    return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::uint64_t announcedChars = 0;
std::uint64_t longestAnnounce = 0;

void RecordAnnounce(QAccessibleEvent* event)
{
    if (event->type() == QAccessible::TextInserted) {
        const auto length = static_cast<std::uint64_t>(
            static_cast<QAccessibleTextInsertEvent*>(event)->textInserted().size());
        announcedChars += length;
        longestAnnounce = std::max(longestAnnounce, length);
    }
}

// With an assistive tool listening, a flood of big chunks costs each frame
// no more than a screenful of text, and memory only the bytes kept; the
// log's value is the text in view, not the whole log.
TEST(LogView, AnAssistiveToolCostsNoMoreThanTheTextInView)
{
    // Undone however the test ends: an assertion that fails returns early,
    // and a tool left listening would change what later tests measure.
    struct ToolListening {
        ToolListening() { LogView::SetAssistiveToolForTests(RecordAnnounce); }
        ~ToolListening() { LogView::SetAssistiveToolForTests(nullptr); }
    } listening;
    announcedChars = longestAnnounce = 0;
    {
        ShownLog log;
        log.Clear();
        const Bytes chunk = Counting(4096);
        const std::uint64_t before = ResidentBytes();
        constexpr int kChunks = 25600;  // 100 MiB
        constexpr int kPerFrame = 64;   // 4 MiB a frame, faster than the line could ever bring
        for (int i = 0; i < kChunks; i += kPerFrame) {
            for (int j = 0; j < kPerFrame; ++j)
                log.AppendChunk(chunk);
            log.view.Sync();
        }
        const std::uint64_t grown = ResidentBytes() - before;
        EXPECT_LE(longestAnnounce, LogView::kAnnouncedChars) << "a frame told more than a screenful";
        EXPECT_GT(announcedChars, 0u);
        EXPECT_LE(announcedChars, LogView::kAnnouncedChars * (kChunks / kPerFrame));
        EXPECT_LT(grown, std::uint64_t{120} << 20) << "memory beyond the 100 MiB kept";

        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(&log.view);
        ASSERT_NE(view, nullptr);
        const QString value = view->text(QAccessible::Value);
        EXPECT_EQ(value, log.view.VisibleText());
        EXPECT_FALSE(value.isEmpty());
        EXPECT_LT(value.size(), 4096) << "the value holds more than is in view";
        QAccessibleTextInterface* text = view->textInterface();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(static_cast<std::uint64_t>(text->characterCount()), log.view.CharacterCount());
    }
}

TEST(LogView, AFailedSaveSaysWhyAndLeavesNothing)
{
    TempFolder folder;
    const std::string readOnly = (folder.Path() / "read-only").string();
    std::filesystem::create_directory(readOnly);
    std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const struct {
        const char* what;
        QString path;
        bool skip;
    } cases[] = {
        // Root may write anywhere it has permission bits for; /proc takes
        // no new files from anyone.
        {"a read-only folder", QString::fromStdString(readOnly + "/log.txt"), ::geteuid() == 0},
        {"a folder the system keeps", QStringLiteral("/proc/morvenal-log.txt"), false},
        {"a folder that is not there", QString::fromStdString((folder.Path() / "gone" / "log.txt").string()), false},
    };
    for (const auto& c : cases) {
        if (c.skip)
            continue;
        SCOPED_TRACE(c.what);
        ShownLog log;
        log.Clear();
        log.Append({{0x04, 0x05, 0x06}});
        const QDir folderOf(QFileInfo(c.path).path());
        const QStringList before = folderOf.entryList(QDir::Files | QDir::Hidden);
        const QString error = SaveLog(log.view, c.path);
        EXPECT_TRUE(error.startsWith("Не удалось сохранить журнал в файл \"" + c.path + "\": ")) << error.toStdString();
        EXPECT_FALSE(QFile::exists(c.path));
        EXPECT_EQ(folderOf.entryList(QDir::Files | QDir::Hidden), before) << "something was left behind";
    }
}

}  // namespace
