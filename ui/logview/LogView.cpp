#include "ui/logview/LogView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <climits>

#include "ui/logview/LogMimeData.h"
#include "ui/logview/LogSave.h"
#include "ui/logview/LogScrollBar.h"
#include "ui/logview/LogViewAccessible.h"

namespace morvenal::ui {

namespace {

// Text sits this far from the view's left and top edges.
constexpr int kMargin = 4;

// Pixel positions of far-off rows outgrow an int: a row 1,000,000,000 below the top at 15 pixels
// each is at 15,000,000,000, which becomes INT_MAX here instead of wrapping round.
int ClampToInt(std::int64_t value)
{
    return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

}  // namespace

LogView::LogView(const QString& initialText, FrameClock& clock, QWidget* parent) : QAbstractScrollArea(parent)
{
    scrollBar_ = new LogScrollBar(clock);
    setVerticalScrollBar(scrollBar_);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    connect(scrollBar_, &QScrollBar::valueChanged, this, [this](int value) {
        if (!movingBar_)
            MoveTop(RowOfBarValue(value));
    });
    chooseFile_ = [](QWidget* owner, const QString& suggested) {
        return AskWhereToWrite(owner, suggested, QStringLiteral("Сохранить в файл"));
    };
    UseSource(std::make_shared<PlainLine>(initialText));
    UpdateMetrics();
    static const bool accessible = (QAccessible::installFactory(LogViewAccessibility), true);
    Q_UNUSED(accessible);
}

LogView::~LogView() = default;

// ---- contents ---------------------------------------------------------------

void LogView::UseSource(std::shared_ptr<const LineSource> source)
{
    // The row index is handed a bare pointer to the source, so source_ has to hold the source for
    // as long as rows_ works on it. The layout is measured before the reset because it gives the
    // number of cells a row takes.
    source_ = std::move(source);
    layout_ = source_->MakeLayout(rows_);
    const std::uint64_t perRow = layout_->Measure(font(), TextWidth());
    // Not laid out yet, the view has no width to wrap at: a log indexed at
    // a width of nothing would take a row per cell.  It is wrapped at its
    // width once it has one.
    rows_.Reset(source_.get(), isVisible() ? perRow : std::numeric_limits<std::uint64_t>::max());
    // Positions and rows of the old source mean nothing in the new one. The new generation makes
    // the next RepaintGrowth draw everything instead of moving old pixels.
    selection_ = {};
    topRow_ = 0;
    ++layoutGeneration_;
}

int LogView::TextWidth() const
{
    return viewport()->width() - 2 * kMargin;
}

void LogView::ShowStore(std::shared_ptr<const reception::ChunkStore> store)
{
    if (AssistiveToolListening() && CharacterCount() > 0) {
        // Told as a range: the removed text itself is not made.
        QAccessibleTextRemoveEvent removed(this, 0, QString());
        TellAssistiveTool(&removed);
    }
    announcedLines_ = 0;
    syncedLines_ = 0;
    store_ = std::move(store);
    meanings_ = showMeanings_ ? std::make_shared<MeaningOffsets>(store_) : nullptr;
    UseSource(MakeLines());
}

std::shared_ptr<const ChunkLines> LogView::MakeLines(std::optional<std::uint64_t> lines) const
{
    return std::make_shared<ChunkLines>(store_, lines, ChunkLines::Shown{showTimes_, showMarks_, meanings_});
}

void LogView::SetShowTimes(bool show)
{
    if (show == showTimes_)
        return;
    showTimes_ = show;
    ReshowLines();
}

void LogView::SetShowMeanings(bool show)
{
    if (show == showMeanings_)
        return;
    showMeanings_ = show;
    // Without a store yet, they are shown with the first.
    meanings_ = show && store_ ? std::make_shared<MeaningOffsets>(store_) : nullptr;
    ReshowLines();
}

void LogView::SetShowMarks(bool show)
{
    if (show == showMarks_)
        return;
    showMarks_ = show;
    ReshowLines();
}

void LogView::ReshowLines()
{
    if (!store_)
        return;
    const std::uint64_t topLine = rows_.LineAtRow(topRow_).line;
    const bool following = topRow_ >= lastMaxTop_;
    // A position keeps its place among the bytes: inside the time it goes
    // to its line's first byte, among the words to the line's last.
    const std::shared_ptr<const LineSource> old = source_;
    const auto* was = dynamic_cast<const ChunkLines*>(old.get());
    const std::shared_ptr<const ChunkLines> now = MakeLines();
    const auto move = [&](TextPos pos) {
        if (!was)
            return TextPos{};
        // A mark stays on its line while marks are shown, else goes to the
        // chunk after it.
        if (was->IsMark(pos.line))
            return TextPos{now->Showing().marks ? pos.line : now->LineOfChunk(was->ChunkOfLine(pos.line)), 0};
        const std::uint64_t wasPrefix = was->PrefixLength();
        const std::uint64_t inBytes = std::min(pos.column < wasPrefix ? 0 : pos.column - wasPrefix,
                                               was->HexEnd(pos.line) - wasPrefix);
        return TextPos{now->LineOfChunk(was->ChunkOfLine(pos.line)), now->PrefixLength() + inBytes};
    };
    const TextSelection kept = selection_;
    const bool keep = was && kept.anchor.line < was->LineCount() && kept.cursor.line < was->LineCount();
    UseSource(now);
    if (keep) {
        selection_.anchor = Clamp(*source_, move(kept.anchor));
        selection_.cursor = Clamp(*source_, move(kept.cursor));
    }
    lastMaxTop_ = MaxTopRow();
    SetTopRow(following ? MaxTopRow() : rows_.FirstRowOf(topLine));
}

void LogView::SelectLine(std::uint64_t line)
{
    if (line >= LineCount())
        return;
    // The line may have come since the last sync: its row is known first.
    rows_.Update();
    Select({line, 0}, LineEnd(line));
    // Far off, it is brought to the middle, with what came around it.
    const std::uint64_t row = RowOf({line, 0});
    const auto visible = static_cast<std::uint64_t>(VisibleRows());
    // A line already in view doesn't move. With 20 rows visible, row 100 puts row 90 at the top,
    // and row 6 puts row 0 there, as the subtraction would go below zero.
    if (row < topRow_ || row >= topRow_ + visible)
        SetTopRow(row > visible / 2 ? row - visible / 2 : 0);
    CopyToSelectionClipboard();
}

std::shared_ptr<const LineSource> LogView::Snapshot() const
{
    if (!ShowsHex() || !store_)
        return source_;
    return MakeLines(store_->LineCount());
}

std::uint64_t LogView::LineLength(std::uint64_t line) const
{
    // Zero past the end lets LineEnd and the key handling work on an empty log without a check of
    // their own.
    return line < LineCount() ? source_->LineLength(line) : 0;
}

QString LogView::LineText(std::uint64_t line) const
{
    return TextBetween({line, 0}, LineEnd(line));
}

QString LogView::TextBetween(TextPos from, TextPos to) const
{
    return FromUtf8(ui::TextBetween(*source_, from, to));
}

QString LogView::toPlainText() const
{
    return TextBetween({}, TextEnd());
}

// ---- selection and clipboard --------------------------------------------------

void LogView::Select(TextPos anchor, TextPos cursor)
{
    selection_.anchor = Clamp(*source_, anchor);
    selection_.cursor = Clamp(*source_, cursor);
    viewport()->update();
}

void LogView::SelectAll()
{
    Select({}, TextEnd());
    CopyToSelectionClipboard();
}

std::unique_ptr<QMimeData> LogView::SelectionMimeData() const
{
    // The clipboard can hold the data longer than the view lives, so the error callback has to
    // find out whether the view is still there, both when it is made and when the timer fires.
    QPointer<const LogView> self(this);
    return std::make_unique<LogMimeData>(Snapshot(), SelectionStart(), SelectionEnd(), [self](const QString& message) {
        // Asked from inside a clipboard request: the box waits for the loop.
        QTimer::singleShot(0, [self, message] {
            if (self)
                emit const_cast<LogView*>(self.data())->ErrorOccurred(message);
        });
    });
}

void LogView::Copy() const
{
    if (HasSelection())
        QGuiApplication::clipboard()->setMimeData(SelectionMimeData().release());
}

void LogView::CopyToSelectionClipboard() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a selection the clipboard keeps what it had, so a plain click doesn't empty it.
    if (HasSelection() && clipboard->supportsSelection())
        clipboard->setMimeData(SelectionMimeData().release(), QClipboard::Selection);
}

void LogView::SaveToFile()
{
    const QString path = chooseFile_ ? chooseFile_(this, folders_->SuggestedPath(SaveFolders::Purpose::Log))
                                     : QString();
    if (path.isEmpty())
        return;
    folders_->NoteChosen(SaveFolders::Purpose::Log, path);
    // A log with times says when it began, so that its times of day can be
    // counted from then, a capture's equal.
    auto* save = new LogSave(Snapshot(), path, this,
                             showTimes_ && store_ ? reception::LogFirstLine(store_->Started().wall) : std::string());
    connect(save, &LogSave::Finished, this, [this, save](bool, const QString& error) {
        save->deleteLater();
        if (!error.isEmpty())
            emit ErrorOccurred(error);
    });
    save->Start();
}

// ---- offsets ----------------------------------------------------------------

std::uint64_t LogView::CharacterCount() const
{
    return ui::CharacterCount(*source_);
}

std::uint64_t LogView::OffsetOf(TextPos pos) const
{
    return ui::OffsetOf(*source_, pos);
}

TextPos LogView::PosAtOffset(std::uint64_t offset) const
{
    return ui::PosAtOffset(*source_, offset);
}

// ---- rows and scrolling -----------------------------------------------------------

void LogView::UpdateMetrics()
{
    // At least 1, because row counts are found by dividing by it.
    rowHeight_ = std::max(1, QFontMetrics(font()).lineSpacing());
    const std::uint64_t perRow = layout_->Measure(font(), TextWidth());
    if (perRow != rows_.CellsPerRow()) {
        // Lines wrap anew at the new width: the line read at the top stays
        // at the top, as a log at the bottom stays at the bottom.
        const bool keep = store_ != nullptr;
        // The line is kept, not the row: if the top was the third row of a wrapped line, the view
        // goes to that line's first row.
        const std::uint64_t topLine = keep ? rows_.LineAtRow(topRow_).line : 0;
        const bool following = topRow_ >= lastMaxTop_;
        rows_.Reset(source_.get(), perRow);
        if (keep) {
            lastMaxTop_ = MaxTopRow();
            SetTopRow(following ? MaxTopRow() : rows_.FirstRowOf(topLine));
        }
    }
    // Bumped even when the wrap width is the same, since a new font can change the row height or
    // the glyphs already on screen.
    ++layoutGeneration_;
}

int LogView::VisibleRows() const
{
    // Counts whole rows. A viewport 100 pixels high with rows of 15 gives 96 / 15 = 6, and the
    // cut-off seventh is painted but not counted. At least 1, so that paging moves in a tiny view
    // as well.
    return std::max(1, (viewport()->height() - kMargin) / rowHeight_);
}

std::uint64_t LogView::MaxTopRow() const
{
    const std::uint64_t total = TotalRows();
    const auto visible = static_cast<std::uint64_t>(VisibleRows());
    return total > visible ? total - visible : 0;
}

int LogView::BarValueOf(std::uint64_t row) const
{
    // Row and value are the same until the rows outgrow an int. With a top of 2 * INT_MAX, two
    // rows share each value: row 2147483647 gives 1073741823, which RowOfBarValue turns back into
    // row 2147483646. That loss is why the bar's own value must not overwrite topRow_.
    const std::uint64_t top = MaxTopRow();
    if (top <= INT_MAX)
        return static_cast<int>(std::min(row, top));
    return static_cast<int>(static_cast<long double>(std::min(row, top)) * INT_MAX / static_cast<long double>(top));
}

std::uint64_t LogView::RowOfBarValue(int value) const
{
    const std::uint64_t top = MaxTopRow();
    const auto v = static_cast<std::uint64_t>(std::max(value, 0));
    if (top <= INT_MAX)
        return std::min(v, top);
    // The end of the bar is taken as the last top row outright, so rounding cannot leave the
    // newest line out of reach.
    return v >= INT_MAX
        ? top
        : std::min(top,
                   static_cast<std::uint64_t>(static_cast<long double>(v) * static_cast<long double>(top) / INT_MAX));
}

void LogView::SetTopRow(std::uint64_t row)
{
    MoveTop(std::min(row, MaxTopRow()));
    movingBar_ = true;
    scrollBar_->setValue(BarValueOf(topRow_));
    movingBar_ = false;
}

void LogView::MoveTop(std::uint64_t row)
{
    topRow_ = row;
    // The next paint draws the whole view at this top, so the pixels no
    // longer hold what the last Sync drew: moving them with the next growth
    // would show the rows of one top under the rows of another.
    drawn_.valid = false;
    viewport()->update();
}

void LogView::Sync()
{
    // The store has grown since the last frame; the rows catch up with it.
    rows_.Update();
    const std::uint64_t lines = LineCount();
    // Compared before syncedLines_ is brought up to date: with 20 rows visible, 21 new lines are a
    // flood and 20 are not.
    outpaced_ = lines > syncedLines_ + static_cast<std::uint64_t>(VisibleRows());
    syncedLines_ = lines;
    const std::uint64_t maxTop = MaxTopRow();
    // Following the newest line means being at the bottom as it last was.
    const bool atBottom = topRow_ >= lastMaxTop_;
    lastMaxTop_ = maxTop;
    // The second case is a view left beyond the end, as when it has grown taller and fewer top
    // rows remain.
    if (atBottom || topRow_ > maxTop)
        topRow_ = maxTop;
    movingBar_ = true;
    // The thumb's move with the growth is throttled with it.
    scrollBar_->Follow(static_cast<int>(std::min<std::uint64_t>(maxTop, INT_MAX)), VisibleRows(), BarValueOf(topRow_));
    movingBar_ = false;
    RepaintGrowth();
    AnnounceAppends();
}

void LogView::RepaintGrowth()
{
    // What the last Sync drew, if nothing else has moved or re-laid the
    // view since: then only the rows the growth brought, and those it made
    // whole, are drawn; the rest is moved, not drawn again.  Anything else
    // repaints it all.
    const bool onlyGrew = drawn_.valid && drawn_.layout == layoutGeneration_ && topRow_ >= drawn_.top;
    const std::uint64_t moved = onlyGrew ? topRow_ - drawn_.top : 0;
    const auto whole = static_cast<std::uint64_t>(VisibleRows());
    const std::uint64_t newRows = drawn_.rows - std::min(drawn_.rows, drawn_.top);  // from the old top
    if (!onlyGrew || moved >= whole) {
        viewport()->update();
    } else if (TotalRows() > drawn_.rows) {
        // Rows [0, whole) of the old view were drawn whole, row `whole` cut
        // off at the bottom.  The first to draw, from the new top, is the
        // first new row or the cut-off one once it has moved up.
        std::uint64_t first = newRows;
        if (moved > 0) {
            viewport()->scroll(0, -static_cast<int>(moved) * rowHeight_);
            viewport()->update(0, 0, viewport()->width(), kMargin);  // the top margin stays blank
            const std::uint64_t fromOldTop = std::min(newRows, whole);
            // Say 100 rows were drawn from top 80 with 20 visible, and 3 came. The top is now 83,
            // moved is 3 and newRows is 20, so the pixels go up by 3 rows and drawing starts at
            // row 17 of the view.
            first = fromOldTop > moved ? fromOldTop - moved : 0;
        }
        // While scrolled up, the new rows lie below the view: the start is capped at one row past
        // the cut-off one, which is beyond the bottom edge, so nothing is drawn.
        const std::int64_t y = kMargin
            + static_cast<std::int64_t>(std::min<std::uint64_t>(first, whole + 1)) * rowHeight_;
        if (y < viewport()->height())
            viewport()->update(0, static_cast<int>(y), viewport()->width(), viewport()->height() - static_cast<int>(y));
    }
    // Recorded whichever way the repaint went, as the state the next Sync measures growth from.
    drawn_ = {true, layoutGeneration_, topRow_, TotalRows()};
}

void LogView::AnnounceAppends()
{
    const std::uint64_t lines = LineCount();
    if (!ShowsHex() || lines <= announcedLines_)
        return;
    if (AssistiveToolListening()) {
        // What a reader reads out of a flood is its end: the new text up to
        // a screenful, so a frame's work stays the same however much came.
        const TextPos from = announcedLines_ == 0 ? TextPos{} : LineEnd(announcedLines_ - 1);
        const std::uint64_t end = CharacterCount();
        // With 10000 characters in all and the new text starting at 9000, it is told from 9000.
        // Starting at 2000, only the last 4096 are told, from 5904. The inner min keeps a text
        // shorter than the limit from going below zero.
        const std::uint64_t start = std::max(OffsetOf(from), end - std::min<std::uint64_t>(end, kAnnouncedChars));
        const auto position = static_cast<int>(std::min<std::uint64_t>(start, INT_MAX));
        QAccessibleTextInsertEvent inserted(this, position, TextBetween(PosAtOffset(start), TextEnd()));
        TellAssistiveTool(&inserted);
    }
    // Moves on even when no tool listens, so one that connects later isn't read the backlog.
    announcedLines_ = lines;
}

QString LogView::VisibleText() const
{
    const QRect area = viewport()->rect();
    // PosAt cuts both corners to the text, so a half-empty view ends at the last line. A row cut
    // off at the bottom is included.
    return TextBetween(PosAt(area.topLeft()), PosAt(area.bottomRight()));
}

namespace {

std::function<void(QAccessibleEvent*)>& TestTool()
{
    // One tool for all views, held in a function so that it is made on first use.
    static std::function<void(QAccessibleEvent*)> tool;
    return tool;
}

}  // namespace

bool LogView::AssistiveToolListening()
{
    return TestTool() || QAccessible::isActive();
}

void LogView::TellAssistiveTool(QAccessibleEvent* event)
{
    if (TestTool())
        TestTool()(event);
    else
        QAccessible::updateAccessibility(event);
}

void LogView::SetAssistiveToolForTests(std::function<void(QAccessibleEvent*)> tool)
{
    TestTool() = std::move(tool);
}

// ---- geometry ------------------------------------------------------------------

QRect LogView::CharacterRect(TextPos pos) const
{
    if (pos.line >= LineCount())
        return {};
    // Rows are counted in 64 bits; only the pixel on screen is an int.
    const auto rowsDown = static_cast<std::int64_t>(RowOf(pos)) - static_cast<std::int64_t>(topRow_);
    const int y = ClampToInt(kMargin + rowsDown * rowHeight_);
    const int x = kMargin + layout_->ColumnX(pos.line, pos.column);
    return {x, y, std::max(1, layout_->CharWidth(pos.line, pos.column)), rowHeight_};
}

TextPos LogView::PosAt(QPoint point) const
{
    const int y = point.y() - kMargin;
    // Rounds towards minus infinity, so a point above the text is a row above.
    const std::int64_t rows = y >= 0 ? y / rowHeight_ : -((-y + rowHeight_ - 1) / rowHeight_);
    return PosAtRow(static_cast<std::int64_t>(topRow_) + rows, point.x());
}

TextPos LogView::PosAtRow(std::int64_t row, int viewportX) const
{
    const std::uint64_t total = TotalRows();
    // A row above the text means its start and one below it its end, so drags and cursor keys past
    // either edge still land on a real position.
    if (total == 0 || row < 0)
        return {};
    if (static_cast<std::uint64_t>(row) >= total)
        return TextEnd();
    const RowPos at = rows_.LineAtRow(static_cast<std::uint64_t>(row));
    const std::uint64_t column = layout_->ColumnAt(at, viewportX - kMargin);
    return {at.line, std::min(column, LineLength(at.line))};
}

void LogView::EnsureVisible(TextPos pos)
{
    if (LineCount() == 0)
        return;
    const std::uint64_t row = RowOf(pos);
    const auto visible = static_cast<std::uint64_t>(VisibleRows());
    if (row < topRow_)
        SetTopRow(row);
    else if (row >= topRow_ + visible)
        SetTopRow(row - visible + 1);
}

void LogView::MoveCursor(TextPos to, bool extend)
{
    selection_.cursor = Clamp(*source_, to);
    // Without extend both ends meet, which drops the selection and sets the anchor that a
    // following drag selects from.
    if (!extend)
        selection_.anchor = selection_.cursor;
    EnsureVisible(selection_.cursor);
    viewport()->update();
    if (extend)
        CopyToSelectionClipboard();
}

// ---- events ----------------------------------------------------------------

void LogView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const std::uint64_t lines = LineCount();
    if (lines == 0)
        return;
    const RowColours colours{palette().color(QPalette::Text), palette().color(QPalette::HighlightedText),
                             palette().color(QPalette::Highlight), FaultTint(palette()), MarkBand(palette())};
    const TextPos selFrom = SelectionStart();
    const TextPos selTo = SelectionEnd();

    RowPos at = rows_.LineAtRow(topRow_);
    for (int y = kMargin; y < viewport()->height() && at.line < lines; y += rowHeight_) {
        // Selected columns of this line, [first, last).
        std::uint64_t first = 0, last = 0;
        if (HasSelection() && at.line >= selFrom.line && at.line <= selTo.line) {
            first = at.line == selFrom.line ? selFrom.column : 0;
            last = at.line == selTo.line ? selTo.column : LineLength(at.line) + 1;  // + its line feed
        }
        const bool lastRow = at.row + 1 == rows_.RowsOf(at.line);
        layout_->PaintRow(painter, at, kMargin, y, rowHeight_, first, last, colours);

        if (lastRow)
            at = {at.line + 1, 0};
        else
            ++at.row;
    }
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Sync works out the scroll range from the row height and the wrapping, so these are measured
    // first.
    UpdateMetrics();
    Sync();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        UpdateMetrics();
        Sync();
    }
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    // Other buttons leave the selection alone, so a right click can open the menu on it.
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const TextPos pos = PosAt(event->position().toPoint());
    selecting_ = true;
    MoveCursor(pos, event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_)
        return;
    QPoint point = event->position().toPoint();
    // Dragging past an edge scrolls the view along.
    if (point.y() < 0 && topRow_ > 0)
        SetTopRow(topRow_ - 1);
    else if (point.y() >= viewport()->height())
        SetTopRow(topRow_ + 1);
    // The pointer is brought back to the edge after the scroll, so the selection ends at the row
    // that has just come into view. The clipboard waits for the button's release, not for each
    // move.
    point.setY(std::clamp(point.y(), 0, viewport()->height() - 1));
    selection_.cursor = PosAt(point);
    viewport()->update();
}

void LogView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && selecting_) {
        selecting_ = false;
        CopyToSelectionClipboard();
    }
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || LineCount() == 0)
        return;
    // The first click's release has ended the drag and this doesn't begin another, so small moves
    // after a double click leave the word selected.
    const auto [from, to] = source_->WordAt(PosAt(event->position().toPoint()));
    Select(from, to);
    CopyToSelectionClipboard();
}

void LogView::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::SelectAll) {
        SelectAll();
        return;
    }
    if (event == QKeySequence::Copy) {
        Copy();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const TextPos end = TextEnd();

    switch (event->key()) {
    case Qt::Key_Left:
        if (!extend)
            break;
        if (selection_.cursor.column > 0)
            MoveCursor({selection_.cursor.line, selection_.cursor.column - 1}, true);
        else if (selection_.cursor.line > 0)
            MoveCursor(LineEnd(selection_.cursor.line - 1), true);
        return;
    case Qt::Key_Right:
        if (!extend)
            break;
        if (selection_.cursor.column < LineLength(selection_.cursor.line))
            MoveCursor({selection_.cursor.line, selection_.cursor.column + 1}, true);
        else if (selection_.cursor.line + 1 < LineCount())
            MoveCursor({selection_.cursor.line + 1, 0}, true);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const std::int64_t step = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ? 1 : VisibleRows();
        const std::int64_t rows = event->key() == Qt::Key_Up || event->key() == Qt::Key_PageUp ? -step : step;
        if (!extend) {
            // Topped up by min because the row is unsigned: a page up of 20 from row 3 gives 0.
            // The selection stays as it is.
            SetTopRow(rows < 0 ? topRow_ - std::min<std::uint64_t>(topRow_, static_cast<std::uint64_t>(-rows))
                               : topRow_ + static_cast<std::uint64_t>(rows));
            return;
        }
        // Up and down through rows, keeping the cursor's x.
        const int x = kMargin + layout_->ColumnX(selection_.cursor.line, selection_.cursor.column);
        // PosAtRow takes a viewport x and subtracts the margin again, so x includes it.
        MoveCursor(PosAtRow(static_cast<std::int64_t>(RowOf(selection_.cursor)) + rows, x), true);
        return;
    }
    case Qt::Key_Home:
        if (control && !extend)
            SetTopRow(0);
        else if (extend)
            MoveCursor(control ? TextPos{} : TextPos{selection_.cursor.line, 0}, true);
        return;
    case Qt::Key_End:
        if (control && !extend)
            SetTopRow(MaxTopRow());
        else if (extend)
            MoveCursor(control ? end : LineEnd(selection_.cursor.line), true);
        return;
    default:
        break;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

std::unique_ptr<QMenu> LogView::MakeContextMenu()
{
    auto menu = std::make_unique<QMenu>(this);
    QAction* copy = menu->addAction(QStringLiteral("Копировать"), this, &LogView::Copy);
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(HasSelection());
    QAction* all = menu->addAction(QStringLiteral("Выделить всё"), this, &LogView::SelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    // Asked without counting a week's characters.
    all->setEnabled(LineCount() > 1 || LineLength(0) > 0);
    menu->addSeparator();
    // The window's entries come before the last, which stays where users
    // have always found it.
    if (menuAdditions_)
        menuAdditions_(*menu);
    menu->addAction(QStringLiteral("Сохранить в файл..."), this, &LogView::SaveToFile);
    return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    // Made anew for each request, so the enabled entries match the selection of the moment. The
    // temporary lives until exec returns.
    MakeContextMenu()->exec(event->globalPos());
}

}  // namespace morvenal::ui
