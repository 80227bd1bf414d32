#pragma once

#include <QAbstractScrollArea>
#include <QStaticText>
#include <QString>
#include <QTimer>

#include "FramePacer.h"

#include <array>
#include <cstdint>
#include <vector>

#include "ChunkStore.h"

class QMenu;
class LogScrollBar;

// The log: one line per received chunk, shown as BytesToHex gives it, over a
// ChunkStore that keeps every chunk.  Text is made only for the lines being
// painted, copied or read out, so a day of chunks costs bytes, not widgets.
//
// Until the first Clear() the log shows a single line of initial text.  Long
// lines wrap at the view's width, byte by byte.  Appends only mark the view
// dirty; it catches up at most once a frame, following the newest line while
// it is scrolled to the bottom and staying put while scrolled up.  Read-only;
// selectable with mouse and keyboard; copying gives the text as shown, lines
// joined by line feeds.
class LogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // A place in the text: a line and a character offset within it.
    struct TextPos {
        std::uint64_t line = 0;
        std::uint64_t column = 0;
        auto operator<=>(const TextPos&) const = default;
    };

    explicit LogView(const QString& initialText, QWidget* parent = nullptr);

    void AppendChunk(reception::ChunkView chunk);
    void Clear();

    std::uint64_t LineCount() const;
    QString LineText(std::uint64_t line) const;
    // Characters in the line, without its line feed.
    std::uint64_t LineLength(std::uint64_t line) const;
    QString toPlainText() const;

    bool HasSelection() const { return anchor_ != cursor_; }
    TextPos SelectionStart() const { return std::min(anchor_, cursor_); }
    TextPos SelectionEnd() const { return std::max(anchor_, cursor_); }
    TextPos Cursor() const { return cursor_; }
    QString SelectedText() const;
    QString TextBetween(TextPos from, TextPos to) const;
    void Select(TextPos anchor, TextPos cursor);
    void SelectAll();
    void Copy() const;

    // Offsets into the whole text (lines joined by line feeds), as assistive
    // tools count them.
    std::uint64_t CharacterCount() const;
    std::uint64_t OffsetOf(TextPos pos) const;
    TextPos PosAtOffset(std::uint64_t offset) const;
    // Where a character is drawn, in viewport coordinates; the character's
    // position under a viewport point.
    QRect CharacterRect(TextPos pos) const;
    TextPos PosAt(QPoint point) const;
    // The row a position is drawn in, among all rows of the text.
    std::uint64_t RowOf(TextPos pos) const;
    // Scrolls as little as needed to bring the position into view.
    void EnsureVisible(TextPos pos);

    // Applies what appends and clears marked: the scroll range, following the
    // newest line, the repaint.  Runs by itself once a frame.
    void Sync();
    // Rows of text the view has in all, at its current width.
    std::uint64_t TotalRows() const { return LineCount() + totalExtraRows_; }
    int BytesPerRow() const { return bytesPerRow_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // A line that wraps onto more than one row.
    struct WrappedLine {
        std::uint64_t line;
        std::uint64_t extraRowsBefore;  // of all wrapped lines before this one
        std::uint64_t extraRows;
    };
    struct RowPos {
        std::uint64_t line;
        std::uint64_t row;  // within the line
    };

    bool ShowsInitialText() const { return !initialText_.isNull(); }
    std::uint64_t RowsOf(std::uint64_t line) const;
    std::uint64_t FirstRowOf(std::uint64_t line) const;
    RowPos LineAtRow(std::uint64_t row) const;
    TextPos PosAtRow(std::int64_t row, int viewportX) const;
    void NoteWrapped(std::uint64_t line);
    void RebuildWrapping();
    void UpdateMetrics();
    void ScheduleSync();
    int VisibleRows() const;
    // x of a column's left edge within its row, from the text's left margin.
    int ColumnX(std::uint64_t line, std::uint64_t column) const;
    std::uint8_t ByteAtColumn(std::uint64_t line, std::uint64_t column) const;
    void MoveCursor(TextPos to, bool extend);
    TextPos LineEnd(std::uint64_t line) const { return {line, LineLength(line)}; }
    TextPos TextEnd() const;
    void CopyToSelectionClipboard() const;

    reception::ChunkStore store_;
    QString initialText_;
    std::vector<WrappedLine> wrapped_;
    std::uint64_t totalExtraRows_ = 0;

    int bytesPerRow_ = 1;
    // Where each character of a byte's cell starts: its two digits, its
    // space, and the next cell (index 3), by the byte's value.
    int CharX(std::uint8_t byte, int charInCell) const;
    std::array<std::uint16_t, 256> highDigitWidth_{};
    std::array<std::uint16_t, 256> pairWidth_{};
    // Each byte's two digits laid out once, not at every paint.
    std::array<QStaticText, 256> pairText_;
    int cellWidth_ = 1;
    int rowHeight_ = 1;

    // Lines that assistive tools have been told of.
    std::uint64_t announcedLines_ = 0;
    void AnnounceAppends();

    TextPos anchor_;
    TextPos cursor_;
    bool selecting_ = false;
    ui::FramePacer syncPacer_{this, [this] { Sync(); }};
    LogScrollBar* scrollBar_;
};
