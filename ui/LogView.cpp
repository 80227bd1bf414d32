/*
 * Draws a log of byte chunks as rows of hex pairs, with selection, copying, keyboard movement and
 * a text interface for assistive tools. AppendChunk() stores a chunk, records how its line wraps
 * and requests a sync; Sync() sets the scroll bar, repaints and announces the new lines. Positions
 * are a line and a column, three columns to a byte, and become rows, pixels or flat offsets by
 * arithmetic on byte counts. That arithmetic rests on bytesPerRow_ and wrapped_, so
 * UpdateMetrics() has to run before Sync() when the width or font changes.
 */
#include "LogView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <climits>

namespace {

// Text sits this far from the view's left and top edges.
constexpr int kMargin = 4;

const char kHexDigits[] = "0123456789ABCDEF";

// What screen readers and other assistive tools see of the log: read-only
// multi-line text, read through the text interface a range at a time.
class LogViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LogViewAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    // The void pointer has to point at the text interface's own base, which lies elsewhere in the
    // object than QAccessibleWidget's. The cast makes that adjustment; returning plain this would
    // hand over the wrong address.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // Qualifies the EditableText role given to the base class: the role says there is text to
    // read, these flags say it can't be typed into.
    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.editable = false;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }

    QString text(QAccessible::Text kind) const override
    {
        // Builds the whole log as one string, so the cost grows with the log. The ranged text()
        // below builds just the part asked for.
        if (kind == QAccessible::Value)
            return View()->toPlainText();
        return QAccessibleWidget::text(kind);
    }

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        if (index == 0 && View()->HasSelection()) {
            *start = Offset(View()->SelectionStart());
            *end = Offset(View()->SelectionEnd());
        }
    }
    int selectionCount() const override { return View()->HasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    // Collapses both ends onto the cursor, so deselecting leaves the cursor where it was.
    void removeSelection(int) override { View()->Select(View()->Cursor(), View()->Cursor()); }
    void setSelection(int, int start, int end) override { View()->Select(Pos(start), Pos(end)); }
    int cursorPosition() const override { return Offset(View()->Cursor()); }
    void setCursorPosition(int position) override { View()->Select(Pos(position), Pos(position)); }

    QString text(int start, int end) const override { return View()->TextBetween(Pos(start), Pos(end)); }
    // Finds the unit around the offset, then the unit around the character just before it. For "AB
    // CD " with offset 4 and word boundaries, the unit starts at 3, and offset 2, the space after
    // AB, belongs to byte 0, so the answer is "AB".
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        int unitStart = 0, unitEnd = 0;
        Unit(offset, type, &unitStart, &unitEnd);
        if (unitStart == 0) {
            *start = *end = 0;
            return {};
        }
        return textAtOffset(unitStart - 1, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        int unitStart = 0, unitEnd = 0;
        Unit(offset, type, &unitStart, &unitEnd);
        // Past the unit, and past the line feed that ends a line.
        const int next = unitEnd + (type == QAccessible::LineBoundary || type == QAccessible::SentenceBoundary
                                            || type == QAccessible::ParagraphBoundary ? 1 : 0);
        if (next >= characterCount()) {
            *start = *end = characterCount();
            return {};
        }
        return textAtOffset(next, type, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override
    {
        Unit(offset, type, start, end);
        return text(*start, *end);
    }
    int characterCount() const override
    {
        // This interface counts in int, the log in 64 bits. Values stop at INT_MAX, since a plain
        // cast could turn a large count negative.
        return static_cast<int>(std::min<std::uint64_t>(View()->CharacterCount(), INT_MAX));
    }
    // The interface speaks in screen coordinates and the view in viewport ones, so this maps
    // outwards and offsetAtPoint() maps back.
    QRect characterRect(int offset) const override
    {
        const QRect rect = View()->CharacterRect(Pos(offset));
        return {View()->viewport()->mapToGlobal(rect.topLeft()), rect.size()};
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return Offset(View()->PosAt(View()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int start, int) override { View()->EnsureVisible(Pos(start)); }
    // The log has no formatting, so one empty attribute set covers the whole text and a client
    // stepping through runs is done after the first.
    QString attributes(int, int* start, int* end) const override
    {
        *start = 0;
        *end = characterCount();
        return {};
    }

private:
    LogView* View() const { return static_cast<LogView*>(widget()); }
    // A negative offset counts as 0, and one past the text lands on its end, because PosAtOffset()
    // clamps the column.
    LogView::TextPos Pos(int offset) const { return View()->PosAtOffset(static_cast<std::uint64_t>(std::max(offset, 0))); }
    int Offset(LogView::TextPos pos) const
    {
        return static_cast<int>(std::min<std::uint64_t>(View()->OffsetOf(pos), INT_MAX));
    }

    // The character, byte ("word"), line or whole text around an offset.
    void Unit(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const
    {
        const LogView::TextPos pos = Pos(offset);
        const int lineStart = Offset({pos.line, 0});
        switch (type) {
        case QAccessible::CharBoundary:
            *start = Offset(pos);
            *end = std::min(*start + 1, characterCount());
            return;
        // The unit is a byte's two digits without the space after them. In a two-byte line, column
        // 4 gives columns 3 to 5; column 6, the line feed, gives start 6 and an end cut back to 6,
        // which is an empty unit.
        case QAccessible::WordBoundary: {
            const std::uint64_t byte = pos.column / 3;
            *start = lineStart + static_cast<int>(3 * byte);
            *end = std::min(*start + 2, lineStart + static_cast<int>(View()->LineLength(pos.line)));
            return;
        }
        // One stored line stands for all three units, however many rows it wraps to. The end stops
        // short of the line feed.
        case QAccessible::SentenceBoundary:
        case QAccessible::ParagraphBoundary:
        case QAccessible::LineBoundary:
            *start = lineStart;
            *end = lineStart + static_cast<int>(View()->LineLength(pos.line));
            return;
        case QAccessible::NoBoundary:
            *start = 0;
            *end = characterCount();
            return;
        }
    }
};

QAccessibleInterface* LogViewAccessibility(const QString& className, QObject* object)
{
    // Qt asks the installed factories about other classes too; null lets it go on looking for an
    // interface elsewhere. The cast holds only because the class name has been matched first.
    if (className == QLatin1String("LogView") && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView*>(object));
    return nullptr;
}

}  // namespace

// A scroll bar that repaints only when it would look different, and, while
// the log grows, at most four times a second.  A log that grows by a few rows
// a frame moves the range every frame while the thumb creeps a pixel at a
// time, and each repaint of a styled scroll bar costs more than the rows.
// What the user does to it shows at once.
class LogScrollBar : public QScrollBar {
public:
    LogScrollBar() : QScrollBar(Qt::Vertical)
    {
        // Fills its own background, so nothing beneath is repainted with it.
        setAutoFillBackground(true);
        catchUp_.setSingleShot(true);
        QObject::connect(&catchUp_, &QTimer::timeout, this, [this] {
            shown_ = CurrentLook();
            sinceShown_.restart();
            update();
        });
    }

    // Range and value for a log that has grown.
    void Follow(int maximum, int pageStep, bool toBottom)
    {
        // The setters below call sliderChange() synchronously, and this flag is how it tells
        // growth from the user's own scrolling, which must not be delayed.
        growing_ = true;
        setPageStep(pageStep);
        setSingleStep(1);
        // The range goes before the value, because setValue() clamps to the range in force and
        // would stop at the old maximum.
        setRange(0, maximum);
        if (toBottom)
            setValue(maximum);
        growing_ = false;
    }

protected:
    void sliderChange(SliderChange change) override
    {
        if (change == SliderOrientationChange) {
            QScrollBar::sliderChange(change);
            return;
        }
        // The base sliderChange() is what requests the repaint, so returning without calling it is
        // the whole saving. The value itself has already changed by now.
        if (CurrentLook() == shown_)
            return;
        constexpr qint64 kCatchUpMs = 250;
        if (growing_ && !isSliderDown() && sinceShown_.isValid() && sinceShown_.elapsed() < kCatchUpMs) {
            if (!catchUp_.isActive())
                catchUp_.start(static_cast<int>(kCatchUpMs - sinceShown_.elapsed()));
            return;
        }
        // The bar is about to be repainted with its present look, so a repaint still waiting on
        // the timer would be a needless second one.
        catchUp_.stop();
        shown_ = CurrentLook();
        sinceShown_.restart();
        QScrollBar::sliderChange(change);
    }

private:
    // What the repaint decision compares. In a long log the value can reach an end without the
    // thumb moving a pixel, and a style may draw the bar differently there, so the ends are kept
    // beside the rectangle.
    struct Look {
        QRect thumb;
        bool atTop = false;
        bool atBottom = false;
        bool operator==(const Look&) const = default;
    };
    Look CurrentLook() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
                value() == minimum(), value() == maximum()};
    }

    Look shown_;
    bool growing_ = false;
    // Not valid until the first look is shown, which is why the first change passes without a
    // delay.
    QElapsedTimer sinceShown_;
    QTimer catchUp_;
};

LogView::LogView(const QString& initialText, QWidget* parent)
    : QAbstractScrollArea(parent), initialText_(initialText)
{
    // Kept under its own type because Sync() needs Follow(), which QScrollBar lacks. The scroll
    // area becomes its parent and deletes it.
    scrollBar_ = new LogScrollBar;
    setVerticalScrollBar(scrollBar_);
    // A bar that came and went would change the viewport's width, and with it the bytes per row
    // and the wrapping of the log.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    UpdateMetrics();
    // Factories belong to the whole process, so the local static installs this one with the first
    // view and not again for later ones.
    static const bool accessible = (QAccessible::installFactory(LogViewAccessibility), true);
    Q_UNUSED(accessible);
}

// ---- contents ---------------------------------------------------------------

void LogView::AppendChunk(reception::ChunkView chunk)
{
    store_.Append(chunk);
    // Just the newly added last line is measured, so an append costs the same however long the log
    // is. It must come after the store has the line.
    NoteWrapped(store_.LineCount() - 1);
    ScheduleSync();
}

void LogView::Clear()
{
    // The removal event carries the old text, so it has to be built before anything below empties
    // the log. The text is not built at all when no assistive tool is listening.
    if (QAccessible::isActive() && CharacterCount() > 0) {
        QAccessibleTextRemoveEvent removed(this, 0, toPlainText());
        QAccessible::updateAccessibility(&removed);
    }
    // Without this reset, AnnounceAppends() would stay silent until the new log had more lines
    // than the old one.
    announcedLines_ = 0;
    initialText_ = QString();
    store_.Clear();
    wrapped_.clear();
    // clear() alone keeps the capacity, which can be large after a long log with many wrapped
    // lines.
    wrapped_.shrink_to_fit();
    totalExtraRows_ = 0;
    // Old positions could name lines that are gone, so both ends of the selection return to the
    // start.
    anchor_ = cursor_ = TextPos{};
    ScheduleSync();
}

std::uint64_t LogView::LineCount() const
{
    return ShowsInitialText() ? 1 : store_.LineCount();
}

std::uint64_t LogView::LineLength(std::uint64_t line) const
{
    // Two digits and a space for each byte, the last one included: a line of 4 bytes has 12
    // columns, and column 12 is its end.
    return ShowsInitialText() ? static_cast<std::uint64_t>(initialText_.size()) : 3 * store_.LineLength(line);
}

QString LogView::LineText(std::uint64_t line) const
{
    if (ShowsInitialText())
        return initialText_;
    std::string hex;
    store_.AppendHex(line, 0, store_.LineLength(line), hex);
    return QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size()));
}

LogView::TextPos LogView::TextEnd() const
{
    const std::uint64_t lines = LineCount();
    // An empty log has no last line; lines - 1 would wrap around, so the end is then the start
    // position.
    return lines == 0 ? TextPos{} : LineEnd(lines - 1);
}

QString LogView::TextBetween(TextPos from, TextPos to) const
{
    // An empty or reversed range gives an empty string, so callers put the ends in order first.
    if (to <= from)
        return {};
    if (ShowsInitialText())
        return initialText_.mid(static_cast<qsizetype>(from.column), static_cast<qsizetype>(to.column - from.column));
    std::string text;
    std::string part;
    for (std::uint64_t line = from.line; line <= to.line; ++line) {
        const std::uint64_t first = line == from.line ? from.column : 0;
        const std::uint64_t last = line == to.line ? to.column : LineLength(line);
        // Whole lines go straight into the result. The detour through part is needed only where
        // the range cuts into a line, which can happen just at its first and last line.
        if (first == 0 && last == LineLength(line)) {
            store_.AppendHex(line, 0, store_.LineLength(line), text);
        } else if (first < last) {
            // Whole bytes around the columns, then the columns themselves.
            part.clear();
            // Columns 4 to 8 of "AB CD EF " need bytes 1 and 2, since 4 / 3 is 1 and (8 + 2) / 3
            // is 3, the end. That gives "CD EF ", from which four characters are taken after
            // skipping one: "D EF".
            store_.AppendHex(line, first / 3, (last + 2) / 3, part);
            text.append(part, first % 3, last - first);
        }
        if (line != to.line)
            text += '\n';
    }
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString LogView::toPlainText() const
{
    return TextBetween({}, TextEnd());
}

// ---- selection and clipboard --------------------------------------------------

QString LogView::SelectedText() const
{
    return TextBetween(SelectionStart(), SelectionEnd());
}

void LogView::Select(TextPos anchor, TextPos cursor)
{
    // Positions past the text are pulled back to its end. The clipboards are left alone, so
    // assistive tools can move the selection without replacing what the user copied.
    const TextPos end = TextEnd();
    anchor_ = std::min(anchor, end);
    cursor_ = std::min(cursor, end);
    viewport()->update();
}

void LogView::SelectAll()
{
    Select({}, TextEnd());
    CopyToSelectionClipboard();
}

void LogView::Copy() const
{
    if (HasSelection())
        QGuiApplication::clipboard()->setText(SelectedText());
}

void LogView::CopyToSelectionClipboard() const
{
    // The selection clipboard is the one pasted with the middle button on X11. Platforms without
    // one report no support, and building the text is then skipped.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (HasSelection() && clipboard->supportsSelection())
        clipboard->setText(SelectedText(), QClipboard::Selection);
}

// ---- offsets ----------------------------------------------------------------

std::uint64_t LogView::CharacterCount() const
{
    return OffsetOf(TextEnd());
}

std::uint64_t LogView::OffsetOf(TextPos pos) const
{
    if (ShowsInitialText() || LineCount() == 0)
        return pos.column;
    // Each earlier line gives three characters a byte and a line feed.
    return 3 * store_.LineStart(pos.line) + pos.line + pos.column;
}

LogView::TextPos LogView::PosAtOffset(std::uint64_t offset) const
{
    if (ShowsInitialText())
        return {0, std::min<std::uint64_t>(offset, LineLength(0))};
    if (LineCount() == 0)
        return {};
    std::uint64_t low = 0, high = LineCount() - 1;
    while (low < high) {
        // Rounding up matters: with low and high one apart, rounding down would give mid == low,
        // and low = mid would loop for ever.
        const std::uint64_t mid = low + (high - low + 1) / 2;
        if (OffsetOf({mid, 0}) <= offset)
            low = mid;
        else
            high = mid - 1;
    }
    return {low, std::min(offset - OffsetOf({low, 0}), LineLength(low))};
}

// ---- wrapping ----------------------------------------------------------------

std::uint64_t LogView::RowsOf(std::uint64_t line) const
{
    if (ShowsInitialText())
        return 1;
    const std::uint64_t bytes = store_.LineLength(line);
    const auto perRow = static_cast<std::uint64_t>(bytesPerRow_);
    // Rounds up: 33 bytes at 16 a row take (33 + 15) / 16 = 3 rows. An empty line still takes one.
    return bytes == 0 ? 1 : (bytes + perRow - 1) / perRow;
}

// Records a line only if it needs more than one row, together with the extra rows before it. Lines
// must come in ascending order and once each: FirstRowOf() and LineAtRow() search wrapped_ by
// bisection and trust its running totals.
void LogView::NoteWrapped(std::uint64_t line)
{
    const std::uint64_t rows = RowsOf(line);
    if (rows <= 1)
        return;
    wrapped_.push_back({line, totalExtraRows_, rows - 1});
    totalExtraRows_ += rows - 1;
}

// Walks the whole log, so it is kept for a change in bytes per row; appends go through
// NoteWrapped() alone.
void LogView::RebuildWrapping()
{
    wrapped_.clear();
    totalExtraRows_ = 0;
    if (ShowsInitialText())
        return;
    for (std::uint64_t line = 0; line < store_.LineCount(); ++line)
        NoteWrapped(line);
}

std::uint64_t LogView::FirstRowOf(std::uint64_t line) const
{
    const auto after = std::partition_point(wrapped_.begin(), wrapped_.end(),
                                            [line](const WrappedLine& w) { return w.line < line; });
    if (after == wrapped_.begin())
        return line;
    const WrappedLine& before = *(after - 1);
    return line + before.extraRowsBefore + before.extraRows;
}

LogView::RowPos LogView::LineAtRow(std::uint64_t row) const
{
    const auto after = std::partition_point(wrapped_.begin(), wrapped_.end(), [row](const WrappedLine& w) {
        return w.line + w.extraRowsBefore <= row;
    });
    if (after == wrapped_.begin())
        return {row, 0};
    const WrappedLine& w = *(after - 1);
    const std::uint64_t first = w.line + w.extraRowsBefore;
    if (row - first <= w.extraRows)
        return {w.line, row - first};
    return {w.line + (row - first - w.extraRows), 0};
}

void LogView::UpdateMetrics()
{
    const QFontMetrics metrics(font());
    // Every byte gets a cell of the same width, so wrapping is a matter of
    // counting bytes; its digits keep their own spacing inside it.
    int widest = 1;
    for (int byte = 0; byte < 256; ++byte) {
        const QChar pair[2] = {QLatin1Char(kHexDigits[byte >> 4]), QLatin1Char(kHexDigits[byte & 0x0F])};
        highDigitWidth_[static_cast<std::size_t>(byte)] = static_cast<std::uint16_t>(metrics.horizontalAdvance(pair[0]));
        // Measured as a pair, because kerning can make two digits together narrower or wider than
        // the sum of their widths.
        pairWidth_[static_cast<std::size_t>(byte)] =
            static_cast<std::uint16_t>(metrics.horizontalAdvance(QString(pair, 2)));
        widest = std::max<int>(widest, pairWidth_[static_cast<std::size_t>(byte)]);
        QStaticText& text = pairText_[static_cast<std::size_t>(byte)];
        text.setText(QString(pair, 2));
        text.setTextFormat(Qt::PlainText);
        text.setPerformanceHint(QStaticText::AggressiveCaching);
        // Laid out ahead of time, so paintEvent() can draw a byte without shaping its text again.
        // A new font needs this redone, hence the call from changeEvent().
        text.prepare(QTransform(), font());
    }
    const int spaceWidth = metrics.horizontalAdvance(QLatin1Char(' '));
    cellWidth_ = widest + spaceWidth;
    rowHeight_ = std::max(1, metrics.lineSpacing());
    // A row may end in its last byte's trailing space, hanging past the edge.
    const int width = viewport()->width() - 2 * kMargin;
    // With cells of 24 pixels, a space of 4 and a width of 92, this gives 96 / 24 = 4 bytes, where
    // 92 / 24 would give 3. At least one byte stays on a row even in a viewport narrower than its
    // margins, which also keeps later divisions off zero.
    const int perRow = std::max(1, (width + spaceWidth) / cellWidth_);
    // Most resizes by a few pixels leave the count as it was, and then the walk over the log is
    // spared.
    if (perRow != bytesPerRow_) {
        bytesPerRow_ = perRow;
        RebuildWrapping();
    }
}

int LogView::VisibleRows() const
{
    // Counts whole rows only, so that scrolling to the maximum shows the last row in full. With a
    // height of 100 and rows of 16, (100 - 4) / 16 is 6.
    return std::max(1, (viewport()->height() - kMargin) / rowHeight_);
}

void LogView::ScheduleSync()
{
    syncPacer_.Request();
}

void LogView::Sync()
{
    syncPacer_.Done();
    // Has to be read before Follow() moves the maximum, or a view resting at the bottom would seem
    // to have been scrolled up. A log that fits has value and maximum both 0, so it counts as
    // being at the bottom and follows from the start.
    const bool atBottom = scrollBar_->value() >= scrollBar_->maximum();
    const std::uint64_t total = TotalRows();
    const auto visible = static_cast<std::uint64_t>(VisibleRows());
    // The subtraction is unsigned, so a log shorter than the view is caught first. For 50 rows
    // with 6 visible the maximum is 44.
    const int maximum = total > visible ? static_cast<int>(std::min<std::uint64_t>(total - visible, INT_MAX)) : 0;
    scrollBar_->Follow(maximum, static_cast<int>(visible), atBottom);
    viewport()->update();
    AnnounceAppends();
}

void LogView::AnnounceAppends()
{
    const std::uint64_t lines = store_.LineCount();
    if (ShowsInitialText() || lines <= announcedLines_)
        return;
    if (QAccessible::isActive()) {
        // The new lines, with the line feed that joins them to the old ones.
        const TextPos from = announcedLines_ == 0 ? TextPos{} : LineEnd(announcedLines_ - 1);
        const auto position = static_cast<int>(std::min<std::uint64_t>(OffsetOf(from), INT_MAX));
        QAccessibleTextInsertEvent inserted(this, position, TextBetween(from, TextEnd()));
        QAccessible::updateAccessibility(&inserted);
    }
    // Moves on even when no assistive tool is listening, so one that starts later hears only of
    // lines added after that, not of the whole backlog.
    announcedLines_ = lines;
}

// ---- geometry ------------------------------------------------------------------

int LogView::CharX(std::uint8_t byte, int charInCell) const
{
    // Gives the left edge of a digit, of the space, or of the next cell for 3, so CharX(b, j + 1)
    // - CharX(b, j) is a character's width. The space takes the slack: with a cell of 24, a pair
    // of 18 and a first digit of 10, the edges are 0, 10, 18 and 24.
    switch (charInCell) {
    case 0: return 0;
    case 1: return highDigitWidth_[byte];
    case 2: return pairWidth_[byte];
    default: return cellWidth_;
    }
}

std::uint8_t LogView::ByteAtColumn(std::uint64_t line, std::uint64_t column) const
{
    const std::uint64_t byte = column / 3;
    // The end of a line is a valid column with no byte behind it, so 0 stands in; only its glyph
    // widths are used.
    return byte < store_.LineLength(line) ? store_.ByteAt(store_.LineStart(line) + byte) : 0;
}

int LogView::ColumnX(std::uint64_t line, std::uint64_t column) const
{
    if (ShowsInitialText())
        return QFontMetrics(font()).horizontalAdvance(initialText_.left(static_cast<qsizetype>(column)));
    const std::uint64_t byte = column / 3;
    // The end of a line that fills its rows belongs to the last row, not to one below it. With 32
    // bytes at 16 a row, byte 32 would be row 2; held to row 1 it gets x after 16 cells. RowOf()
    // clamps alike, and the two must agree.
    const std::uint64_t row = std::min(byte / static_cast<std::uint64_t>(bytesPerRow_), RowsOf(line) - 1);
    const auto inRow = static_cast<int>(byte - row * static_cast<std::uint64_t>(bytesPerRow_));
    return inRow * cellWidth_ + CharX(ByteAtColumn(line, column), static_cast<int>(column % 3));
}

QRect LogView::CharacterRect(TextPos pos) const
{
    if (pos.line >= LineCount())
        return {};
    const auto row = static_cast<std::int64_t>(RowOf(pos));
    // Relative to the scrolled viewport, so a row above the first visible one has a y below the
    // margin. EnsureVisible() relies on such rectangles for hidden positions.
    const int y = kMargin + static_cast<int>(row - verticalScrollBar()->value()) * rowHeight_;
    const int x = kMargin + ColumnX(pos.line, pos.column);
    int width = QFontMetrics(font()).averageCharWidth();
    if (!ShowsInitialText()) {
        const std::uint8_t byte = ByteAtColumn(pos.line, pos.column);
        const int j = static_cast<int>(pos.column % 3);
        width = CharX(byte, j + 1) - CharX(byte, j);
    }
    return {x, y, std::max(1, width), rowHeight_};
}

std::uint64_t LogView::RowOf(TextPos pos) const
{
    if (ShowsInitialText())
        return 0;
    const std::uint64_t rowInLine = std::min(pos.column / 3 / static_cast<std::uint64_t>(bytesPerRow_), RowsOf(pos.line) - 1);
    return FirstRowOf(pos.line) + rowInLine;
}

LogView::TextPos LogView::PosAt(QPoint point) const
{
    // With rows of 16 pixels, y = -1 and y = -16 both give row -1, and -17 gives -2. Plain
    // division would turn -1 into row 0.
    const int y = point.y() - kMargin;
    // Rounds towards minus infinity, so a point above the text is a row above.
    const std::int64_t rows = y >= 0 ? y / rowHeight_ : -((-y + rowHeight_ - 1) / rowHeight_);
    return PosAtRow(verticalScrollBar()->value() + rows, point.x());
}

LogView::TextPos LogView::PosAtRow(std::int64_t row, int viewportX) const
{
    const std::uint64_t total = TotalRows();
    if (total == 0)
        return {};
    // Rows outside the log become its two ends, so Up on the first row or Page Down near the last
    // one reaches the start or the end of the text.
    if (row < 0)
        return {};
    if (static_cast<std::uint64_t>(row) >= total)
        return TextEnd();
    const RowPos at = LineAtRow(static_cast<std::uint64_t>(row));
    const int x = viewportX - kMargin;
    if (ShowsInitialText()) {
        const QFontMetrics metrics(font());
        qsizetype column = 0;
        // Steps on while the point lies right of the middle of the next character, which picks the
        // nearer of its two edges.
        while (column < initialText_.size()
               && (metrics.horizontalAdvance(initialText_.left(column))
                   + metrics.horizontalAdvance(initialText_.left(column + 1))) / 2 < x)
            ++column;
        return {0, static_cast<std::uint64_t>(column)};
    }
    const int cell = std::clamp(x / cellWidth_, 0, bytesPerRow_);
    const int within = x < 0 ? 0 : x - cell * cellWidth_;
    const std::uint64_t cellStart =
        3 * (at.row * static_cast<std::uint64_t>(bytesPerRow_) + static_cast<std::uint64_t>(cell));
    // The nearest boundary among the cell's two digits, its space and the next cell.
    const std::uint8_t byte = ByteAtColumn(at.line, cellStart);
    int inCell = 0;
    // With edges at 0, 10, 18 and 24 the midpoints are 5, 14 and 21, so a point 12 pixels into the
    // cell stops at 1, between the digits.
    while (inCell < 3 && within >= (CharX(byte, inCell) + CharX(byte, inCell + 1)) / 2)
        ++inCell;
    const std::uint64_t column = cellStart + static_cast<std::uint64_t>(inCell);
    // A line's last row may be short, and a point to the right of its bytes then lands on the end
    // of the line.
    return {at.line, std::min(column, LineLength(at.line))};
}

void LogView::EnsureVisible(TextPos pos)
{
    QScrollBar* bar = verticalScrollBar();
    const QRect rect = CharacterRect(pos);
    // Both branches scroll by the fewest rows that bring the position fully into view. With rows
    // of 16, a top of -28 needs (4 + 28 + 15) / 16 = 2 rows up; in a height of 100, a bottom of
    // 115 needs 15 / 16 + 1 = 1 row down.
    if (rect.top() < kMargin)
        bar->setValue(bar->value() - (kMargin - rect.top() + rowHeight_ - 1) / rowHeight_);
    else if (rect.bottom() >= viewport()->height())
        bar->setValue(bar->value() + (rect.bottom() - viewport()->height()) / rowHeight_ + 1);
}

void LogView::MoveCursor(TextPos to, bool extend)
{
    // Without extend the anchor follows and the selection becomes empty; with it the anchor stays
    // and the selection reaches to the new cursor.
    cursor_ = std::min(to, TextEnd());
    if (!extend)
        anchor_ = cursor_;
    EnsureVisible(cursor_);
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
    const QPalette& colours = palette();
    const QColor text = colours.color(QPalette::Text);
    const QColor selectedText = colours.color(QPalette::HighlightedText);
    const QColor highlight = colours.color(QPalette::Highlight);
    const int ascent = QFontMetrics(font()).ascent();
    const TextPos selFrom = SelectionStart();
    const TextPos selTo = SelectionEnd();
    const auto perRow = static_cast<std::uint64_t>(bytesPerRow_);
    std::vector<std::uint8_t> bytes(perRow);
    painter.setPen(text);

    // Starts at the first visible row, so the cost depends on the height of the view and not on
    // the log. After Clear() the bar may still hold an old value until Sync(); the line is then
    // past the end and the loop draws nothing.
    RowPos at = LineAtRow(static_cast<std::uint64_t>(verticalScrollBar()->value()));
    for (int y = kMargin; y < viewport()->height() && at.line < lines; y += rowHeight_) {
        // Selected columns of this line, [first, last).
        std::uint64_t first = 0, last = 0;
        if (HasSelection() && at.line >= selFrom.line && at.line <= selTo.line) {
            first = at.line == selFrom.line ? selFrom.column : 0;
            last = at.line == selTo.line ? selTo.column : LineLength(at.line) + 1;  // + its line feed
        }
        const bool lastRow = at.row + 1 == RowsOf(at.line);

        if (ShowsInitialText()) {
            if (first < last) {
                const int x0 = ColumnX(0, first);
                const int x1 = last > LineLength(0) ? ColumnX(0, LineLength(0)) + cellWidth_ / 3 : ColumnX(0, last);
                painter.fillRect(kMargin + x0, y, x1 - x0, rowHeight_, highlight);
            }
            painter.drawText(kMargin, y + ascent, initialText_);
        } else {
            const std::uint64_t from = at.row * perRow;
            // One read fetches the row's bytes, at most perRow of them, which is what the buffer
            // holds. An empty line gives a count of 0 and leaves its row blank.
            const std::uint64_t count = std::min(store_.LineLength(at.line) - from, perRow);
            store_.CopyBytes(store_.LineStart(at.line) + from, count, bytes.data());
            for (std::uint64_t k = 0; k < count; ++k) {
                const std::uint8_t byte = bytes[k];
                const int x = kMargin + static_cast<int>(k) * cellWidth_;
                const std::uint64_t column = 3 * (from + k);
                const bool anySelected = column + 3 > first && column < last;
                if (anySelected) {
                    for (int j = 0; j < 3; ++j)
                        if (column + j >= first && column + j < last)
                            painter.fillRect(x + CharX(byte, j), y, CharX(byte, j + 1) - CharX(byte, j), rowHeight_,
                                             highlight);
                }
                const QChar pair[2] = {QLatin1Char(kHexDigits[byte >> 4]), QLatin1Char(kHexDigits[byte & 0x0F])};
                // The cached pair has one colour, so it serves when both digits are selected or
                // neither character nor space is. The space may be left out: columns 3 to 5 select
                // all of byte 1's digits, whereas a start at 4 splits them.
                if (!anySelected || (column >= first && column + 2 <= last)) {
                    painter.setPen(anySelected ? selectedText : text);
                    // Static text is placed by its top left corner, while drawText() takes the
                    // baseline, hence the ascent added in the other branches.
                    painter.drawStaticText(x, y, pairText_[byte]);
                } else {
                    // A selection that starts or ends between the digits.
                    for (int j = 0; j < 2; ++j) {
                        painter.setPen(column + j >= first && column + j < last ? selectedText : text);
                        painter.drawText(x + CharX(byte, j), y + ascent, QString(pair[j]));
                    }
                }
            }
            // A selected line feed shows as a sliver after the line.
            if (lastRow && last > LineLength(at.line))
                painter.fillRect(kMargin + static_cast<int>(count) * cellWidth_, y, cellWidth_ / 3, rowHeight_,
                                 highlight);
        }

        if (lastRow)
            at = {at.line + 1, 0};
        else
            ++at.row;
    }
}

void LogView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // Wrapping first: Sync() takes its range from the row total, which a new width may have
    // changed.
    UpdateMetrics();
    Sync();
}

void LogView::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // A new font changes the cell width and row height, and so the wrapping, the visible rows
        // and the range.
        UpdateMetrics();
        Sync();
    }
}

void LogView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const TextPos pos = PosAt(event->position().toPoint());
    selecting_ = true;
    // Shift keeps the old anchor, so a click extends the selection; a plain click starts a new one
    // at the pointer.
    MoveCursor(pos, event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event)
{
    if (!selecting_)
        return;
    QPoint point = event->position().toPoint();
    QScrollBar* bar = verticalScrollBar();
    // Dragging past an edge scrolls the view along.
    if (point.y() < 0)
        bar->setValue(bar->value() - 1);
    else if (point.y() >= viewport()->height())
        bar->setValue(bar->value() + 1);
    // Done after the scroll, so a pointer outside the view picks the row just brought in at that
    // edge.
    point.setY(std::clamp(point.y(), 0, viewport()->height() - 1));
    // Set directly, not through MoveCursor(), which would copy the growing selection to the
    // clipboard at each movement. The release does that once.
    cursor_ = PosAt(point);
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
    if (event->button() != Qt::LeftButton)
        return;
    const TextPos pos = PosAt(event->position().toPoint());
    if (ShowsInitialText()) {
        Select({0, 0}, LineEnd(0));
    } else {
        // A byte is the word here.
        const std::uint64_t byte = std::min(pos.column / 3, store_.LineLength(pos.line));
        Select({pos.line, 3 * byte}, {pos.line, std::min(3 * byte + 2, LineLength(pos.line))});
    }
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
    QScrollBar* bar = verticalScrollBar();
    const TextPos end = TextEnd();

    switch (event->key()) {
    case Qt::Key_Left:
        if (!extend)
            break;
        // At column 0 the step goes over the line feed to the end of the line before; at the start
        // of the log the key does nothing.
        if (cursor_.column > 0)
            MoveCursor({cursor_.line, cursor_.column - 1}, true);
        else if (cursor_.line > 0)
            MoveCursor(LineEnd(cursor_.line - 1), true);
        return;
    case Qt::Key_Right:
        if (!extend)
            break;
        // The mirror of the left key: from the end of a line the step crosses the line feed to the
        // next line's start.
        if (cursor_.column < LineLength(cursor_.line))
            MoveCursor({cursor_.line, cursor_.column + 1}, true);
        else if (cursor_.line + 1 < LineCount())
            MoveCursor({cursor_.line + 1, 0}, true);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
        const std::int64_t step = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ? 1 : VisibleRows();
        const std::int64_t rows = event->key() == Qt::Key_Up || event->key() == Qt::Key_PageUp ? -step : step;
        if (!extend) {
            // Without Shift these keys only scroll and leave the cursor and selection alone. The
            // bar clamps the value, so running past either end is harmless here.
            bar->setValue(bar->value() + static_cast<int>(rows));
            return;
        }
        // Up and down through rows, keeping the cursor's x.
        const int x = CharacterRect(cursor_).left();
        // Moves by rows, not lines, so a long wrapped line is crossed one row at a time. x comes
        // from CharacterRect() in viewport coordinates, which is what PosAtRow() takes.
        MoveCursor(PosAtRow(static_cast<std::int64_t>(RowOf(cursor_)) + rows, x), true);
        return;
    }
    case Qt::Key_Home:
        if (control && !extend)
            bar->setValue(0);
        else if (extend)
            MoveCursor(control ? TextPos{} : TextPos{cursor_.line, 0}, true);
        return;
    case Qt::Key_End:
        if (control && !extend)
            bar->setValue(bar->maximum());
        else if (extend)
            MoveCursor(control ? end : LineEnd(cursor_.line), true);
        return;
    default:
        break;
    }
    // Left and Right without Shift come here as well, along with the keys not handled above.
    QAbstractScrollArea::keyPressEvent(event);
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* copy = menu.addAction(QStringLiteral("Копировать"), this, &LogView::Copy);
    // Shows the keys beside the entry; while the view has focus, keyPressEvent() handles them
    // itself.
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(HasSelection());
    QAction* all = menu.addAction(QStringLiteral("Выделить всё"), this, &LogView::SelectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(CharacterCount() > 0);
    // Runs its own event loop until the menu closes, so the log can change meanwhile. Copy() tests
    // for a selection again and does not rely on the entry's enabled state.
    menu.exec(event->globalPos());
}
