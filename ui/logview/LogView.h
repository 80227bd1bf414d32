#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "reception/ChunkStore.h"
#include "ui/logview/LineLayout.h"
#include "ui/logview/LineSource.h"
#include "ui/logview/SaveFolders.h"

class QAccessibleEvent;

class QMenu;
class QMimeData;

namespace morvenal::ui {

class FrameClock;
class LogScrollBar;

// The log: one line per received chunk, shown as BytesToHex gives it, over a
// ChunkStore that keeps every chunk.  Its text lives in the model (LineSource);
// this widget paints, takes input and scrolls.  Text is made only for the
// rows being painted, or when another program asks for a copy, so a day of
// chunks costs bytes, and selecting all of it costs nothing.
//
// The view is handed its store and only reads it: whoever owns the store
// appends, and calls Sync once a frame, when the view catches up with what
// was appended, following the newest line while it is scrolled to the bottom
// and staying put while scrolled up.  Until it is first handed a store the
// log shows a single line of initial text.  Long lines wrap at the view's
// width, byte by byte.  Read-only; selectable with mouse and keyboard;
// copying gives the text as shown, lines joined by line feeds.
class LogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    // The clock paces what the view draws while the log grows.
    LogView(const QString& initialText, FrameClock& clock, QWidget* parent = nullptr);
    ~LogView() override;

    // Shows the lines of store from its first, forgetting the selection and
    // the scroll: the log was cleared.  The view keeps the store as long as
    // it shows it.
    void ShowStore(std::shared_ptr<const reception::ChunkStore> store);
    // The store shown, if any.
    const std::shared_ptr<const reception::ChunkStore>& Store() const { return store_; }
    // Whether each line begins with the time it came: "HH:MM:SS.mmm" and a
    // tab.  The selection keeps its lines, the view its top line.
    void SetShowTimes(bool show);
    bool ShowsTimes() const { return showTimes_; }
    // Whether each line ends in its meaning (LineMeaning.h): a tab and its
    // words, beside its bytes, three to a row.  The selection keeps its
    // lines, the view its top line.
    void SetShowMeanings(bool show);
    bool ShowsMeanings() const { return showMeanings_; }
    // Whether the store's notes (the link lost and back, the port switched)
    // stand between the lines, each a line of its own.
    void SetShowMarks(bool show);
    // Selects the whole line (its line feed left out) and brings it into
    // view.
    void SelectLine(std::uint64_t line);
    // The same for the line a chunk of the store is shown on; and the chunk
    // a line shows (for a mark, the chunk after it).  Marks aside, a chunk's
    // line is its number.
    void SelectChunk(std::uint64_t chunk) { SelectLine(source_->LineOfChunk(chunk)); }
    std::uint64_t ChunkOfLine(std::uint64_t line) const { return source_->ChunkOfLine(line); }
    bool IsMark(std::uint64_t line) const { return source_->IsMark(line); }

    // The lines shown now, and a snapshot of them that later chunks and
    // clears leave alone.
    const LineSource& Lines() const { return *source_; }
    std::shared_ptr<const LineSource> Snapshot() const;

    std::uint64_t LineCount() const { return source_->LineCount(); }
    QString LineText(std::uint64_t line) const;
    std::uint64_t LineLength(std::uint64_t line) const;
    // The whole text, made at once: for tests and small logs.
    QString toPlainText() const;

    const TextSelection& Selection() const { return selection_; }
    bool HasSelection() const { return selection_.Any(); }
    TextPos SelectionStart() const { return selection_.Start(); }
    TextPos SelectionEnd() const { return selection_.End(); }
    TextPos Cursor() const { return selection_.cursor; }
    QString TextBetween(TextPos from, TextPos to) const;
    // Made at once, like toPlainText().
    QString SelectedText() const { return TextBetween(SelectionStart(), SelectionEnd()); }
    void Select(TextPos anchor, TextPos cursor);
    void SelectAll();
    // Puts the selection on the clipboard; its text is made when pasted.
    void Copy() const;
    // What a copy of the selection hands to the clipboard.
    std::unique_ptr<QMimeData> SelectionMimeData() const;

    // Offsets into the whole text (lines joined by line feeds).
    std::uint64_t CharacterCount() const;
    std::uint64_t OffsetOf(TextPos pos) const;
    TextPos PosAtOffset(std::uint64_t offset) const;
    // Where a character is drawn, in viewport coordinates, clamped to what an
    // int holds; the character's position under a viewport point.
    QRect CharacterRect(TextPos pos) const;
    TextPos PosAt(QPoint point) const;
    // The row a position is drawn in, among all rows of the text.
    std::uint64_t RowOf(TextPos pos) const { return rows_.RowOf(pos); }
    // Scrolls as little as needed to bring the position into view.
    void EnsureVisible(TextPos pos);

    // Catches up with the store: the rows appended since, the scroll range,
    // following the newest line, the repaint.  The owner's frame calls it.
    void Sync();
    // Whether the last Sync brought more new lines than the view shows at
    // once: a flood that replaces the page each time, which nobody reads in
    // passing, so that the owner may sync less often while it lasts.
    bool Outpaced() const { return outpaced_; }
    // Rows of text the view has in all, at its current width.
    std::uint64_t TotalRows() const { return rows_.TotalRows(); }
    int BytesPerRow() const { return static_cast<int>(rows_.CellsPerRow()); }
    // The first row shown; every row is reachable, however many there are.
    std::uint64_t TopRow() const { return topRow_; }
    void SetTopRow(std::uint64_t row);
    std::uint64_t MaxTopRow() const;

    // Asked when the user saves the log: gives the chosen file's path, or
    // nothing when the user cancels.  A test puts its own in.
    using FileChooser = std::function<QString(QWidget* parent, const QString& suggested)>;
    void SetFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    // Where a save is offered, and where its folder is noted: the
    // program's, which outlive the view; the view's own until then.
    void SetSaveFolders(SaveFolders& folders) { folders_ = &folders; }
    // "Сохранить в файл...": asks for a file and writes the whole log to it.
    void SaveToFile();
    // The context menu; the window adds entries of its own before the last.
    using MenuAdditions = std::function<void(QMenu& menu)>;
    void SetMenuAdditions(MenuAdditions additions) { menuAdditions_ = std::move(additions); }
    std::unique_ptr<QMenu> MakeContextMenu();

    // The text in view: what an assistive tool gets as the log's value.
    QString VisibleText() const;
    // Appends are told to assistive tools only while one listens.  A test,
    // which has no tool to connect, stands in for one here.
    static bool AssistiveToolListening();
    static void SetAssistiveToolForTests(std::function<void(QAccessibleEvent*)> tool);
    // At most this much of the appended text is told a frame.
    static constexpr std::uint64_t kAnnouncedChars = 4096;

signals:
    // An error the user must see (a failed save, a copy too large to make).
    void ErrorOccurred(const QString& message);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The scroll bar's moves are handled where it is connected; the scroll
    // area's own would repaint the whole view for each.
    void scrollContentsBy(int, int) override {}
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    bool ShowsHex() const { return source_->IsHex(); }
    TextPos PosAtRow(std::int64_t row, int viewportX) const;
    void UseSource(std::shared_ptr<const LineSource> source);
    void UpdateMetrics();
    int VisibleRows() const;
    // The width rows of text wrap at.
    int TextWidth() const;
    void MoveCursor(TextPos to, bool extend);
    TextPos LineEnd(std::uint64_t line) const { return {line, LineLength(line)}; }
    TextPos TextEnd() const { return ui::TextEnd(*source_); }
    void CopyToSelectionClipboard() const;
    // The scroll bar holds an int; a row is scaled onto it when there are
    // more rows than that.
    int BarValueOf(std::uint64_t row) const;
    std::uint64_t RowOfBarValue(int value) const;

    std::shared_ptr<const reception::ChunkStore> store_;
    bool showTimes_ = false;
    bool showMarks_ = false;
    bool showMeanings_ = false;
    // The store's meanings, while they are shown.
    std::shared_ptr<const MeaningOffsets> meanings_;
    // The store's lines as they are to be shown, up to lines when given.
    std::shared_ptr<const ChunkLines> MakeLines(std::optional<std::uint64_t> lines = std::nullopt) const;
    // Shows the store's lines anew, as they are now to be shown, keeping
    // the selection's lines and the top line.
    void ReshowLines();
    std::shared_ptr<const LineSource> source_;
    RowIndex rows_;
    // The source's own geometry: the view never asks which kind it shows.
    std::unique_ptr<LineLayout> layout_;
    std::uint64_t topRow_ = 0;
    std::uint64_t lastMaxTop_ = 0;
    std::uint64_t syncedLines_ = 0;
    bool outpaced_ = false;
    bool movingBar_ = false;
    // Every move of the top but the one that follows the growth.
    void MoveTop(std::uint64_t row);
    // Repaints what the log's growth changed since the last Sync.
    void RepaintGrowth();
    // Bumped whenever rows are laid out anew (another source, a new width
    // or font): what was drawn before can no longer be moved.
    unsigned layoutGeneration_ = 0;
    struct Drawn {
        bool valid = false;
        unsigned layout = 0;
        std::uint64_t top = 0;
        std::uint64_t rows = 0;  // rows the log had
    } drawn_;

    int rowHeight_ = 1;

    // Lines that assistive tools have been told of.
    std::uint64_t announcedLines_ = 0;
    void AnnounceAppends();
    static void TellAssistiveTool(QAccessibleEvent* event);

    TextSelection selection_;
    bool selecting_ = false;
    LogScrollBar* scrollBar_;
    FileChooser chooseFile_;
    SaveFolders ownFolders_;
    SaveFolders* folders_ = &ownFolders_;
    MenuAdditions menuAdditions_;
};

}  // namespace morvenal::ui
