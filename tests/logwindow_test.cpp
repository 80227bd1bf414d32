#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QToolButton>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reception/ChunkStore.h"
#include "reception/Codegram.h"
#include "reception/HexFormat.h"
#include "reception/Run.h"
#include "ui/logview/LineLayout.h"
#include "ui/logview/LogMimeData.h"
#include "ui/logview/LogView.h"
#include "ui/journal/LogWindow.h"
#include "reception/LineFormat.h"
#include "ui/journal/TimeToGo.h"
#include "ui/common/WindowFont.h"

using namespace morvenal;
using Bytes = std::vector<std::uint8_t>;
using reception::ChunkStore;

namespace {

// The window "Журнал" over a store of the test's own, as the main window
// hands it the run's, with limits of the test's own.
struct Journal {
    explicit Journal(std::shared_ptr<ChunkStore> shown) : store(std::move(shown)), window(clock, limits, nullptr)
    {
        window.ShowStore(store);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.Sync();
    }
    // The line selected, if any.
    std::optional<std::uint64_t> Selected() const
    {
        const ui::LogView& log = *window.Log();
        if (!log.HasSelection())
            return std::nullopt;
        return log.SelectionStart().line;
    }
    // Runs the search the user started until it, and its count, end.
    void Settle()
    {
        EXPECT_TRUE(QTest::qWaitFor([this] { return !window.Searching(); }, 30000)) << "the search never ended";
    }
    std::optional<std::uint64_t> Find(const char* text, bool forward = true)
    {
        if (window.FindField()->text() != QString::fromUtf8(text))
            window.SetFindText(QString::fromUtf8(text));
        forward ? window.FindNext() : window.FindPrevious();
        Settle();
        return Selected();
    }

    ui::FrameClock clock;
    reception::FaultLimits limits;
    std::shared_ptr<ChunkStore> store;
    ui::LogWindow window;
};

std::shared_ptr<ChunkStore> StoreOf(const std::vector<Bytes>& lines)
{
    auto store = std::make_shared<ChunkStore>();
    for (const Bytes& line : lines)
        store->Append(line);
    return store;
}

// Whole codegrams, wrong tags, short and long lines, and two lines whose
// ends together would make "02 68".
const std::vector<Bytes> kLines = {
    {0x04, 0x05, 0x06},                    // 0  code 4161
    {0x68, 0x01, 0x02},                    // 1
    {0x68, 0x01},                          // 2
    {0x01, 0x02, 0x68, 0x01, 0x02, 0x03},  // 3
    {0x04, 0x05, 0x07},                    // 4  a wrong tag
    {0x04, 0x05, 0xF6},                    // 5  code 4161
    {0x02},                                // 6
    {0x68, 0x05, 0x06},                    // 7
    {0x04, 0x05, 0x06},                    // 8  code 4161
};

struct Step {
    const char* text;
    bool forward;
    std::optional<std::uint64_t> line;  // selected after it
    const char* says;
};

// One session at the find bar: each step from where the one before left
// the selection.
TEST(LogWindow, FindsNextAndPreviousAndWraps)
{
    Journal journal(StoreOf(kLines));
    const Step steps[] = {
        {"04 05", true, 0, "1 из 4"},  // nothing selected: from the top, the top line included
        {"04 05", true, 4, "2 из 4"},      {"04 05", true, 5, "3 из 4"},
        {"04 05", true, 8, "4 из 4"},      {"04 05", true, 0, "1 из 4"},  // past the end: round to the top
        {"04 05", false, 8, "4 из 4"},                                    // before the top: round to the end
        {"04 05", false, 5, "3 из 4"},     {"0405", false, 4, "2 из 4"},
        {"68 ?? 02", true, 1, "1 из 2"},                                  // from the selection on, round the end
        {"6801", true, 2, "2 из 3"},       {"02 68", true, 3, "1 из 1"},  // within a line only: not lines 6 and 7
        {"02 68", true, 3, "1 из 1"},                                     // the only one, found again
        {"код 4161", true, 5, "2 из 3"},   {"code 0x1041", true, 8, "3 из 3"},
        {"FF", true, 8, "не найдено"},  // the selection stays
        {"код 0", false, 8, "не найдено"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.text) + (step.forward ? " forward" : " back"));
        EXPECT_EQ(journal.Find(step.text, step.forward), step.line);
        EXPECT_EQ(journal.window.FindResult(), QString::fromUtf8(step.says));
    }
    // A found line is selected whole, its line feed left out, and in view.
    journal.Find("68 01", true);
    const ui::LogView& log = *journal.window.Log();
    EXPECT_EQ(log.SelectedText(), log.LineText(*journal.Selected()));
    EXPECT_FALSE(log.CharacterRect({*journal.Selected(), 0}).isEmpty());
}

TEST(LogWindow, SaysWhatItCannotRead)
{
    Journal journal(StoreOf(kLines));
    journal.window.Log()->SelectLine(4);
    for (const char* text : {"zz", "6", "код 16384", "68 ?1"}) {
        EXPECT_EQ(journal.Find(text), 4u) << text << ": the selection stays";
        EXPECT_TRUE(journal.window.FindResult().contains(QStringLiteral("байты"))
                    || journal.window.FindResult().contains(QStringLiteral("код")))
            << text << " says " << journal.window.FindResult().toStdString();
    }
    Journal empty(std::make_shared<ChunkStore>());
    EXPECT_EQ(empty.Find("04"), std::nullopt);
    EXPECT_EQ(empty.window.FindResult(), QStringLiteral("журнал пуст"));
}

// However long what the find bar says, and however narrow the window (down
// to the room beside the main window on a 1024 pixels wide screen), the
// field keeps room for a codegram's bytes, the commands keep their names,
// and what the result cannot hold is said whole on the status bar.
TEST(LogWindow, ALongAnswerOrANarrowWindowSqueezesNothing)
{
    Journal journal(StoreOf(kLines));
    auto* field = journal.window.findChild<QLineEdit*>("findText");
    auto* result = journal.window.findChild<QLabel*>("findResult");
    ASSERT_NE(field, nullptr);
    ASSERT_NE(result, nullptr);
    for (const int width : {720, 421, 293}) {
        SCOPED_TRACE(width);
        journal.window.resize(width, 400);
        journal.Find("04");
        QApplication::processEvents();
        const int fieldWidth = field->width();
        journal.Find("zz");  // a parse message of a hundred characters
        QApplication::processEvents();
        EXPECT_EQ(field->width(), fieldWidth) << "the answer squeezed the field";
        EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(QStringLiteral("68 01 ?? 02")));
        EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(field->placeholderText()))
            << "the example is cut";
        EXPECT_GT(result->fontMetrics().horizontalAdvance(result->text()), result->width());
        EXPECT_EQ(result->toolTip(), journal.window.FindResult());
        EXPECT_TRUE(journal.window.StatusText().contains(journal.window.FindResult().mid(1)))
            << journal.window.StatusText().toStdString();
        for (auto* button : journal.window.findChild<QWidget*>("journalTools")->findChildren<QToolButton*>()) {
            const QRect at(button->mapTo(&journal.window, QPoint(0, 0)), button->size());
            EXPECT_TRUE(journal.window.rect().contains(at)) << button->text().toStdString();
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString() << " is cut";
        }
    }
}

// A search long enough to take steps; lines that come meanwhile are
// searched when it reaches the end, before it wraps to the top, and the
// count keeps up with those that come after it.
TEST(LogWindow, LinesThatComeDuringASearchAreSearched)
{
    const std::uint64_t lines = 3'000'000;
    auto store = std::make_shared<ChunkStore>();
    for (std::uint64_t i = 0; i < lines; ++i)
        store->Append(i == 10 ? Bytes{0x68, 0x01, 0x03} : Bytes{0x04, 0x05, 0x06});
    Journal journal(store);
    journal.window.Log()->SelectLine(1'000'000);
    journal.window.SetFindText(QStringLiteral("68 01 03"));
    journal.window.FindNext();
    EXPECT_TRUE(journal.window.Searching());
    store->Append(Bytes{0x68, 0x01, 0x03});  // came while the search runs
    journal.Settle();
    EXPECT_EQ(journal.Selected(), lines) << "the line that came, not the one round the top";
    EXPECT_EQ(journal.window.FindResult(), QStringLiteral("2 из 2"));
    store->Append(Bytes{0x68, 0x01, 0x03});
    store->Append(Bytes{0x04, 0x05, 0x06});
    journal.window.Sync();
    EXPECT_EQ(journal.window.FindResult(), QStringLiteral("2 из 3"));
}

TEST(LogWindow, EscStopsASearchThenClosesTheBar)
{
    auto store = std::make_shared<ChunkStore>();
    for (int i = 0; i < 2'000'000; ++i)
        store->Append(Bytes{0x04, 0x05, 0x06});
    Journal journal(store);
    journal.window.ShowFind();
    journal.window.Log()->SelectLine(7);
    journal.window.SetFindText(QStringLiteral("FF"));
    journal.window.FindNext();
    ASSERT_TRUE(journal.window.Searching());
    QTest::keyClick(journal.window.FindField(), Qt::Key_Escape);
    EXPECT_FALSE(journal.window.Searching());
    EXPECT_EQ(journal.window.FindResult(), QStringLiteral("поиск прерван"));
    EXPECT_EQ(journal.Selected(), 7u);
    EXPECT_TRUE(journal.window.FindBar()->isVisible());
    QTest::keyClick(journal.window.FindField(), Qt::Key_Escape);
    EXPECT_FALSE(journal.window.FindBar()->isVisible());
}

// ---- times ----------------------------------------------------------------------

QString TimeText(const QDateTime& at)
{
    return at.toString(QStringLiteral("HH:mm:ss.zzz"));
}

// Ten lines half a second apart over midnight, local time.
std::shared_ptr<ChunkStore> OverMidnight(QDateTime& first)
{
    first = QDateTime(QDate(2026, 12, 15), QTime(23, 59, 58));
    const ChunkStore::Start start{
        reception::MonotonicClock::now(),
        reception::WallClock::time_point(std::chrono::milliseconds(first.toMSecsSinceEpoch()))};
    auto store = std::make_shared<ChunkStore>(start);
    for (int i = 0; i < 10; ++i) {
        const auto bytes = reception::EncodeCodegram(i);
        store->Append(reception::ChunkView(bytes.data(), bytes.size()),
                      start.monotonic + std::chrono::milliseconds(500 * i));
    }
    return store;
}

TEST(LogWindow, EachLineBeginsWithItsTimeWhenAsked)
{
    QDateTime first;
    Journal journal(OverMidnight(first));
    const ui::LogView& log = *journal.window.Log();
    ASSERT_TRUE(journal.window.ShowTimesAction()->isChecked()) << "times are on at first";
    for (std::uint64_t line = 0; line < 10; ++line) {
        const auto bytes = reception::EncodeCodegram(static_cast<std::int32_t>(line));
        const QString hex = QString::fromStdString(reception::BytesToHex(reception::ChunkView(bytes.data(), 3)));
        EXPECT_EQ(log.LineText(line), TimeText(first.addMSecs(500 * static_cast<qint64>(line))) + '\t' + hex);
    }
    // Copied as shown, the split copy of a long selection too.
    ui::LogView main{QString(), journal.clock};
    main.ShowStore(journal.store);
    journal.window.Log()->Select({0, 5}, {9, 13 + 6});
    const QString withTimes = journal.window.Log()->SelectedText();
    EXPECT_EQ(withTimes.left(7), TimeText(first).mid(5));
    EXPECT_EQ(QString::fromUtf8(ui::MakeUtf8(journal.window.Log()->Snapshot(), {0, 5}, {9, 19})), withTimes);
    // Off: what the main window's log has, to the byte.
    journal.window.ShowTimesAction()->trigger();
    EXPECT_FALSE(log.ShowsTimes());
    EXPECT_EQ(log.toPlainText(), main.toPlainText());
    EXPECT_EQ(log.Selection().Start(), (ui::TextPos{0, 0})) << "a position in the time goes to its line's first byte";
    journal.window.Log()->SelectAll();
    main.SelectAll();
    EXPECT_EQ(
        QString::fromUtf8(ui::MakeUtf8(journal.window.Log()->Snapshot(), log.SelectionStart(), log.SelectionEnd())),
        QString::fromUtf8(ui::MakeUtf8(main.Snapshot(), main.SelectionStart(), main.SelectionEnd())));
}

TEST(LogWindow, ALongCopyWithTimesIsEveryLineAsShown)
{
    // Long enough to be made on two cores.
    auto store = std::make_shared<ChunkStore>();
    for (int i = 0; i < 250'000; ++i) {
        const auto bytes = reception::EncodeCodegram(i);
        store->Append(reception::ChunkView(bytes.data(), i % 7 == 0 ? 2 : 3),
                      store->Started().monotonic + std::chrono::microseconds(1562 * i));
    }
    Journal journal(store);
    ui::LogView& log = *journal.window.Log();
    const ui::TextPos from{3, 4}, to{249'998, 9};
    std::string lineByLine;
    for (std::uint64_t line = from.line; line <= to.line; ++line) {
        const std::string text = log.LineText(line).toStdString();
        const std::size_t begin = line == from.line ? from.column : 0;
        const std::size_t end = line == to.line ? to.column : text.size();
        lineByLine += text.substr(begin, end - begin);
        if (line != to.line)
            lineByLine += '\n';
    }
    EXPECT_EQ(ui::MakeUtf8(log.Snapshot(), from, to).toStdString(), lineByLine);
}

// "Показывать значения": each line ends in its meaning, a faulty one on a
// tinted row; the text copied and read out is the text shown, and turning
// it off gives the bytes back as they were.
TEST(LogWindow, ShowsWhatEachLineMeansWhenAsked)
{
    auto store = StoreOf(kLines);
    Journal journal(store);
    ui::LogView& log = *journal.window.Log();
    journal.window.SetShowTimes(false);
    const QString plain = log.toPlainText();
    ASSERT_FALSE(journal.window.ShowMeaningsAction()->isChecked()) << "off at first";
    log.Select({5, 3}, {5, 3});
    journal.window.ShowMeaningsAction()->trigger();
    ASSERT_TRUE(log.ShowsMeanings());
    EXPECT_EQ(log.LineText(0), QStringLiteral("04 05 06 \t0x1041   4161   91.43°  шаг     —"));
    EXPECT_EQ(log.LineText(2), QStringLiteral("68 01 \tкороче 3 байт"));
    EXPECT_EQ(log.LineText(4), QStringLiteral("04 05 07 \tневерный признак, байт 3"));
    EXPECT_EQ(log.LineText(5), QStringLiteral("04 05 F6 \t0x1041   4161   91.43°  шаг +4135"))
        << "stepped from line 1's code (26), over the faulty lines";
    EXPECT_EQ(log.Selection().cursor, (ui::TextPos{5, 3})) << "a position among the bytes stays";

    // On the screen: a faulty row tinted, a whole one not, the text readable
    // on it.
    QCoreApplication::processEvents();
    const QImage shown = log.viewport()->grab().toImage();
    const auto rowColour = [&](std::uint64_t line) {
        const QRect row = log.CharacterRect({line, 0});
        return shown.pixelColor(log.viewport()->width() - 3, row.center().y());
    };
    const QColor tint = ui::FaultTint(log.palette());
    EXPECT_EQ(rowColour(2), tint);
    EXPECT_EQ(rowColour(0), log.palette().color(QPalette::Base));
    // A line of six bytes that are not two codegrams: its words in its
    // first row, its second row of bytes below.
    EXPECT_EQ(log.RowOf({4, 0}), log.RowOf({3, 0}) + 2);

    // Copied and read out as shown.
    log.Select({2, 0}, {4, 5});
    const QString selected = log.SelectedText();
    EXPECT_EQ(selected, log.LineText(2) + '\n' + log.LineText(3) + '\n' + log.LineText(4).left(5));
    EXPECT_EQ(QString::fromUtf8(ui::MakeUtf8(log.Snapshot(), {2, 0}, {4, 5})), selected);
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(&log)->textInterface();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->characterCount(), log.toPlainText().size());
    int start = 0, end = 0;
    EXPECT_EQ(
        text->textAtOffset(static_cast<int>(log.OffsetOf({2, 8})), QAccessible::LineBoundary, &start, &end).trimmed(),
        log.LineText(2));

    log.Select({0, 14}, {0, 14});
    journal.window.ShowMeaningsAction()->trigger();
    EXPECT_EQ(log.toPlainText(), plain);

    // Asked for before there is a log to show, they come with the first.
    ui::LogView early{QString(), journal.clock};
    early.SetShowMeanings(true);
    early.ShowStore(store);
    EXPECT_TRUE(early.ShowsMeanings());
    EXPECT_EQ(early.LineText(2), QStringLiteral("68 01 \tкороче 3 байт"));
    EXPECT_EQ(log.Selection().cursor, (ui::TextPos{0, 9})) << "a position among the words goes to the bytes' end";
}

// The tint only points; the words say what is wrong.  Whatever the style,
// light or dark, the text stays as readable on a tinted row as the
// guidelines ask of body text, and the tint is told from the base.
TEST(LogWindow, AFaultyRowsTintKeepsItsTextReadable)
{
    QPalette dark;
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    QPalette contrast;
    contrast.setColor(QPalette::Base, Qt::black);
    contrast.setColor(QPalette::Text, Qt::white);
    QPalette grey;
    grey.setColor(QPalette::Base, QColor(240, 240, 240));
    grey.setColor(QPalette::Text, QColor(60, 60, 60));
    const auto paletteOf = [](const char* style) {
        const std::unique_ptr<QStyle> made(QStyleFactory::create(QString::fromLatin1(style)));
        return made ? made->standardPalette() : QApplication::palette();
    };
    const struct {
        const char* what;
        QPalette palette;
    } cases[] = {
        {"Fusion", paletteOf("Fusion")},
        {"Windows", paletteOf("Windows")},
        {"the application's", QApplication::palette()},
        {"dark", dark},
        {"high contrast", contrast},
        {"grey text", grey},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QColor base = c.palette.color(QPalette::Base);
        const QColor text = c.palette.color(QPalette::Text);
        const QColor tint = ui::FaultTint(c.palette);
        EXPECT_GE(ui::ContrastRatio(text, tint), std::min(4.5, ui::ContrastRatio(text, base)));
        EXPECT_GE(ui::ContrastRatio(tint, base), 1.1) << "the tint is seen";
        EXPECT_NE(tint.red() - tint.green(), base.red() - base.green()) << "it leans one way";
    }
}

// F8 and Shift+F8 are answered at once, without a frame: the next fault
// is looked up in the store's list of faulty lines, not walked for.
TEST(LogWindow, TheNextFaultIsFoundAtOnce)
{
    auto store = std::make_shared<ChunkStore>();
    for (std::uint64_t i = 0; i < 200'000; ++i)
        store->Append(i == 70'000 || i == 150'000 ? Bytes{0x68, 0x01} : Bytes{0x04, 0x05, 0x06});
    Journal journal(store);
    journal.window.Log()->SelectChunk(10);
    const struct {
        bool back;
        std::uint64_t line;
    } steps[] = {{false, 70'000}, {false, 150'000}, {false, 70'000}, {true, 150'000}};
    for (const auto& step : steps) {
        journal.window.NextFault(step.back);
        EXPECT_FALSE(journal.window.Searching());
        EXPECT_EQ(journal.Selected(), step.line);
    }
}

struct GoCase {
    const char* text;
    std::optional<std::uint64_t> line;  // nothing: refused, the selection stays
};

TEST(LogWindow, GoesToATime)
{
    QDateTime first;
    Journal journal(OverMidnight(first));
    const GoCase cases[] = {
        {"23:59:58", 0},
        {"23:59", 0},  // to the minute: the log's first minute
        {"23:59:59", 2},
        {"23:59:59.2", 3},
        {"23:59:59,500", 3},
        {"00:00:01", 6},  // a time of day alone after midnight: the next day's
        {"2026-12-16 00:00:02.5", 9},
        {"2026-12-16T00:00:02.500", 9},
        {"00:00:02.501", std::nullopt},      // after the last line
        {"2026-12-15 23:00", std::nullopt},  // before the first
        {"12:00", std::nullopt},             // the next day's noon: after the last
        {"25:00", std::nullopt},             // no time
        {"полдень", std::nullopt},
        // Past what the log's nanoseconds reach, either way.
        {"2400-01-01 00:00", std::nullopt},
        {"9999-12-31 23:59:59", std::nullopt},
        {"1600-01-01 00:00", std::nullopt},
    };
    for (const GoCase& c : cases) {
        SCOPED_TRACE(c.text);
        journal.window.Log()->SelectLine(4);
        EXPECT_EQ(journal.window.GoToTime(QString::fromUtf8(c.text)), c.line.has_value());
        EXPECT_EQ(journal.Selected(), c.line.value_or(4));
        EXPECT_FALSE(journal.window.StatusText().isEmpty());
    }
    // A port switch begins a new log: nothing is said of the old one's lines.
    journal.window.ShowStore(std::make_shared<ChunkStore>());
    EXPECT_TRUE(journal.window.StatusText().isEmpty()) << journal.window.StatusText().toStdString();
    Journal empty(std::make_shared<ChunkStore>());
    EXPECT_FALSE(empty.window.GoToTime(QStringLiteral("12:00")));
    EXPECT_EQ(empty.window.StatusText(), QStringLiteral("Журнал пуст"));
}

TEST(TimeOfDayText, WritesTheLocalTimeToTheMillisecond)
{
    reception::TimeOfDayText clock;
    for (const qint64 ms : {qint64{0}, qint64{999}, qint64{1000}, qint64{1'765'843'199'999}, qint64{1'765'843'200'000},
                            qint64{1'765'843'200'001}, qint64{1'765'843'200'999}}) {
        char text[reception::TimeOfDayText::kLength];
        clock.Write(reception::WallClock::time_point(std::chrono::milliseconds(ms)), text);
        EXPECT_EQ(QString::fromLatin1(text, reception::TimeOfDayText::kLength),
                  TimeText(QDateTime::fromMSecsSinceEpoch(ms)))
            << ms;
    }
}

}  // namespace

namespace {

// As the user does it, key by key, on a log of a million lines.
TEST(LogWindow, TypedPatternAndEnterSelectTheLine)
{
    const std::uint64_t lines = 1'000'000;
    const std::uint64_t wanted = 765'432;
    auto store = std::make_shared<ChunkStore>();
    for (std::uint64_t i = 0; i < lines; ++i) {
        const auto bytes = reception::EncodeCodegram(static_cast<std::int32_t>(i % 16384));
        store->Append(i == wanted ? Bytes{0x68, 0x01, 0x03} : Bytes(bytes.begin(), bytes.end()));
    }
    Journal journal(store);
    journal.window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&journal.window));
    QTest::keyClick(journal.window.Log(), Qt::Key_F, Qt::ControlModifier);
    // Ctrl+F belongs to the main window; here the window's own action.
    if (!journal.window.FindBar()->isVisible())
        journal.window.ShowFind();
    ASSERT_TRUE(QTest::qWaitFor([&] { return journal.window.FindField()->hasFocus(); }, 5000));
    QTest::keyClicks(journal.window.FindField(), QStringLiteral("680103"));
    QTest::keyClick(journal.window.FindField(), Qt::Key_Return);
    journal.Settle();
    EXPECT_EQ(journal.Selected(), wanted);
    EXPECT_EQ(journal.window.FindResult(), QStringLiteral("1 из 1"));
    // F3 finds it again, round the end; Shift+Enter goes back the same way.
    QTest::keyClick(journal.window.FindField(), Qt::Key_F3);
    journal.Settle();
    EXPECT_EQ(journal.Selected(), wanted);
    journal.window.SetFindText(QStringLiteral("код 100"));
    QTest::keyClick(journal.window.FindField(), Qt::Key_Return, Qt::ShiftModifier);
    journal.Settle();
    EXPECT_EQ(journal.Selected(), 16384 * 46 + 100) << "the code's last line before the one selected";
}

}  // namespace
