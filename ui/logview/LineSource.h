#pragma once

// The log's text, apart from the widget that shows it: where its lines come
// from, positions and offsets in it, the text between two positions made a
// slice at a time, and the rows its lines wrap into.  No widgets: tables can
// test it, and a copy or a save can outlive what the view shows.
//
// Positions are (line, column) in characters; offsets count characters of the
// whole text, lines joined by line feeds, as assistive tools count them.
// Everything is 64-bit: a log can hold more rows and characters than an int.

#include <QString>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reception/ChunkStore.h"
#include "reception/LineFormat.h"
#include "reception/LineMeaning.h"

namespace morvenal::ui {

struct TextPos {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    auto operator<=>(const TextPos&) const = default;
};

// The selection and the cursor: the anchor stays where a selection began,
// the cursor moves, and either may come first.  The view keeps it; what an
// assistive tool asks of the selection is answered from it.
struct TextSelection {
    TextPos anchor;
    TextPos cursor;
    bool Any() const { return anchor != cursor; }
    TextPos Start() const { return std::min(anchor, cursor); }
    TextPos End() const { return std::max(anchor, cursor); }
};

// A row of the wrapped text: a line, and a row within it.
struct RowPos {
    std::uint64_t line = 0;
    std::uint64_t row = 0;
    auto operator<=>(const RowPos&) const = default;
};

class LineLayout;
class RowIndex;

// Where the lines come from.  Lines are only ever added at the end.
class LineSource {
public:
    virtual ~LineSource() = default;
    // How these lines sit in a view (LineLayout.h), over the view's rows.
    virtual std::unique_ptr<LineLayout> MakeLayout(const RowIndex& rows) const = 0;
    virtual std::uint64_t LineCount() const = 0;
    // Characters of the line, without its line feed.
    virtual std::uint64_t LineLength(std::uint64_t line) const = 0;
    // Characters before the line, line feeds included.
    virtual std::uint64_t LineOffset(std::uint64_t line) const = 0;
    // Appends characters [from, to) of the line to out, in UTF-8.
    virtual void AppendText(std::uint64_t line, std::uint64_t from, std::uint64_t to, std::string& out) const = 0;
    // Appends whole lines [first, last), each followed by a line feed, until
    // out has grown by budget bytes or more (one line at least); returns the
    // line after the last one appended.  A source that can walk its lines in
    // order does it faster than a line at a time.
    virtual std::uint64_t AppendLines(std::uint64_t first, std::uint64_t last, std::size_t budget,
                                      std::string& out) const;
    // All of whole lines [first, last), each followed by a line feed, written
    // at out, which has room for exactly that; returns where it ended.
    virtual char* WriteLines(std::uint64_t first, std::uint64_t last, char* out) const;
    // Rows the line takes when cellsPerRow of its cells fit in a row.
    virtual std::uint64_t RowsOf(std::uint64_t line, std::uint64_t cellsPerRow) const = 0;
    // The first line at or after from that may take more than one row at
    // cellsPerRow; a source that cannot tell gives from, and every line is
    // looked at.
    virtual std::uint64_t NextWrapping(std::uint64_t from, std::uint64_t /*cellsPerRow*/) const { return from; }
    // The row of its line a position falls in, counted the same way.
    virtual std::uint64_t RowInLine(TextPos pos, std::uint64_t cellsPerRow) const = 0;
    // The word a position is in, [first, second): what a double-click
    // selects and an assistive tool reads as a word.
    virtual std::pair<TextPos, TextPos> WordAt(TextPos pos) const = 0;
    // Lines of chunks in hex (HexLines), whose cells are bytes.
    virtual bool IsHex() const { return false; }
    // Each character of the text is one byte of UTF-8: where a line's text
    // begins in UTF-8 is its offset.
    virtual bool OneBytePerCharacter() const { return false; }
    // Where lines of chunks are among the lines shown, which may hold marks
    // of the stream between them: the line a chunk is shown on, and the
    // chunk a line shows (for a mark, the chunk after it).
    virtual std::uint64_t LineOfChunk(std::uint64_t chunk) const { return chunk; }
    virtual std::uint64_t ChunkOfLine(std::uint64_t line) const { return line; }
    // A line that marks a change of the stream, not a chunk.
    virtual bool IsMark(std::uint64_t /*line*/) const { return false; }
};

// Lines of chunks: each byte is a cell of three characters, its two hex
// digits and a space, exactly as BytesToHex writes it.  Wrapping counts bytes.
// A line may begin with a prefix of a fixed number of characters (the
// time it came), which sits before the first row's cells and leaves the
// rows below it indented by as much.  It may end in its meaning: a tab and
// the words of LineMeaning, a row of them beside each row of cells.
class HexLines : public LineSource {
public:
    bool IsHex() const override { return true; }
    bool OneBytePerCharacter() const override { return !HasMeaning(); }
    std::uint64_t LineLength(std::uint64_t line) const override
    {
        if (IsMark(line))
            return reception::CharactersOf(MarkText(line));
        return HexEnd(line) + (HasMeaning() ? 1 + MeaningLength(line) : 0);
    }
    std::uint64_t LineOffset(std::uint64_t line) const override
    {
        return 3 * ByteStart(line) + (PrefixLength() + 1) * ChunksBefore(line)
            + (HasMeaning() ? MeaningBefore(line) : 0) + MarkCharactersBefore(line);
    }
    // Where the line's cells end: its meaning's tab, when it has one.
    std::uint64_t HexEnd(std::uint64_t line) const { return PrefixLength() + 3 * ByteCount(line); }
    void AppendText(std::uint64_t line, std::uint64_t from, std::uint64_t to, std::string& out) const override;
    std::uint64_t RowsOf(std::uint64_t line, std::uint64_t cellsPerRow) const override;
    std::uint64_t RowInLine(TextPos pos, std::uint64_t cellsPerRow) const override;
    // A byte is the word here: its two digits; in the prefix, the prefix
    // up to its last character.
    std::pair<TextPos, TextPos> WordAt(TextPos pos) const override;

    virtual std::uint64_t ByteCount(std::uint64_t line) const = 0;
    virtual std::uint8_t ByteAt(std::uint64_t line, std::uint64_t index) const = 0;
    // Bytes of all lines before this one.
    virtual std::uint64_t ByteStart(std::uint64_t line) const = 0;
    // Appends BytesToHex of bytes [from, to) of the line.
    virtual void AppendHex(std::uint64_t line, std::uint64_t from, std::uint64_t to, std::string& out) const;
    // Copies count bytes of the line from byte from.
    virtual void CopyBytes(std::uint64_t line, std::uint64_t from, std::uint64_t count, std::uint8_t* out) const;
    // Characters before the bytes, the same number on every line, one byte
    // of UTF-8 each; and their text.
    virtual std::uint64_t PrefixLength() const { return 0; }
    virtual void AppendPrefix(std::uint64_t /*line*/, std::string& /*out*/) const {}
    // Whether lines end in their meaning; its words (LineMeaning), their
    // characters without the tab, and the characters of all lines' meanings
    // before this one, tabs included.
    virtual bool HasMeaning() const { return false; }
    virtual reception::LineMeaning Meaning(std::uint64_t /*line*/) const { return {}; }
    virtual std::uint64_t MeaningLength(std::uint64_t /*line*/) const { return 0; }
    virtual std::uint64_t MeaningBefore(std::uint64_t /*line*/) const { return 0; }
    // A mark's text (it has no bytes); the lines of chunks before a line;
    // the characters of the marks before it, their line feeds included.
    virtual std::string MarkText(std::uint64_t /*line*/) const { return {}; }
    virtual std::uint64_t ChunksBefore(std::uint64_t line) const { return line; }
    virtual std::uint64_t MarkCharactersBefore(std::uint64_t /*line*/) const { return 0; }
    std::unique_ptr<LineLayout> MakeLayout(const RowIndex& rows) const override;

private:
    // Characters [from, to) of the prefix and the cells.
    void AppendCells(std::uint64_t line, std::uint64_t from, std::uint64_t to, std::string& out) const;
};

// The characters the meanings of a store's lines take, tabs included,
// before every kBlock-th line: where a line's text begins, found without
// making the words of every line before it.  Shared by a view's lines and
// the snapshots a copy or a save takes of them; reckoned as far as first
// asked, by whichever thread asks.
class MeaningOffsets {
public:
    explicit MeaningOffsets(std::shared_ptr<const reception::ChunkStore> store) : store_(std::move(store)) {}
    // Characters of the meanings of all lines before line.
    std::uint64_t Before(std::uint64_t line) const;
    // Of the line alone, its tab not counted.
    std::uint64_t Of(std::uint64_t line) const;

    static constexpr std::uint64_t kBlock = 4096;

private:
    // Characters of the meanings of lines [first, last), tabs included.
    std::uint64_t Sum(std::uint64_t first, std::uint64_t last) const;

    std::shared_ptr<const reception::ChunkStore> store_;
    mutable std::mutex mutex_;
    mutable std::vector<std::uint64_t> blockStarts_{0};
};

// The received chunks.  With a line count it is a snapshot: later chunks
// stay out of it, and the store lives as long as the snapshot does.  With
// times, each line begins with its time of day, "HH:MM:SS.mmm" and a tab.
// With marks, the store's notes stand between the chunks, each a line of
// its own, "# HH:MM:SS.mmm <words>" as a capture notes them (its time only
// with times); a return also tells how long the device was away.
struct ChunkLinesShown {
    bool times = false;
    bool marks = false;
    // With meanings, each line ends in its meaning.
    std::shared_ptr<const MeaningOffsets> meanings;
};
class ChunkLines final : public HexLines {
public:
    using Shown = ChunkLinesShown;
    explicit ChunkLines(std::shared_ptr<const reception::ChunkStore> store,
                        std::optional<std::uint64_t> lines = std::nullopt, Shown shown = {});
    std::uint64_t LineCount() const override { return ChunkCount() + MarkCount(); }
    std::uint64_t ByteCount(std::uint64_t line) const override
    {
        return IsMark(line) ? 0 : store_->LineLength(ChunkOf(line));
    }
    std::uint64_t NextWrapping(std::uint64_t from, std::uint64_t cellsPerRow) const override;
    std::uint64_t ByteStart(std::uint64_t line) const override;
    std::uint8_t ByteAt(std::uint64_t line, std::uint64_t index) const override
    {
        return store_->ByteAt(store_->LineStart(ChunkOf(line)) + index);
    }
    void AppendHex(std::uint64_t line, std::uint64_t from, std::uint64_t to, std::string& out) const override;
    std::uint64_t AppendLines(std::uint64_t first, std::uint64_t last, std::size_t budget,
                              std::string& out) const override;
    char* WriteLines(std::uint64_t first, std::uint64_t last, char* out) const override;
    void CopyBytes(std::uint64_t line, std::uint64_t from, std::uint64_t count, std::uint8_t* out) const override
    {
        store_->CopyBytes(store_->LineStart(ChunkOf(line)) + from, count, out);
    }
    std::uint64_t PrefixLength() const override { return shown_.times ? kTimeLength : 0; }
    void AppendPrefix(std::uint64_t line, std::string& out) const override;
    bool HasMeaning() const override { return shown_.meanings != nullptr; }
    reception::LineMeaning Meaning(std::uint64_t line) const override
    {
        return reception::MeanLine(*store_, ChunkOf(line));
    }
    std::uint64_t MeaningLength(std::uint64_t line) const override { return shown_.meanings->Of(ChunkOf(line)); }
    std::uint64_t MeaningBefore(std::uint64_t line) const override
    {
        return shown_.meanings->Before(ChunksBefore(line));
    }
    bool OneBytePerCharacter() const override { return !HasMeaning() && MarkCount() == 0; }
    std::uint64_t LineOfChunk(std::uint64_t chunk) const override;
    std::uint64_t ChunkOfLine(std::uint64_t line) const override { return ChunkOf(line); }
    bool IsMark(std::uint64_t line) const override;
    std::string MarkText(std::uint64_t line) const override;
    std::uint64_t ChunksBefore(std::uint64_t line) const override { return ChunkOf(line); }
    std::uint64_t MarkCharactersBefore(std::uint64_t line) const override;
    const reception::ChunkStore& Store() const { return *store_; }
    bool ShowsTimes() const { return shown_.times; }
    const Shown& Showing() const { return shown_; }

    // "HH:MM:SS.mmm" and a tab.
    static constexpr std::uint64_t kTimeLength = 13;

private:
    std::uint64_t ChunkCount() const { return lines_ ? *lines_ : store_->LineCount(); }
    // The store's notes shown: those before the last chunk shown, or after
    // it while no chunk follows.
    std::uint64_t MarkCount() const;
    // Marks shown before line; the chunk a line shows, or for a mark the
    // chunk after it.
    std::uint64_t MarksBefore(std::uint64_t line) const;
    std::uint64_t ChunkOf(std::uint64_t line) const { return MarkCount() == 0 ? line : line - MarksBefore(line); }
    // Mark k's text.
    std::string MarkTextOf(std::uint64_t k) const;
    // Lines [first, last) of chunks only, as AppendLines.
    std::uint64_t AppendChunkLines(std::uint64_t first, std::uint64_t last, std::size_t budget, std::string& out) const;
    // A line's time and its tab; returns where it ended.
    char* WriteTime(reception::TimeOfDayText& clock, reception::ChunkStore::Ticks ticks, char* out) const;
    // One line with its time and its line feed; returns where it ended.
    char* WriteTimedLine(reception::TimeOfDayText& clock, reception::ChunkStore::Ticks ticks,
                         reception::ChunkView bytes, char* out) const;
    // Lines [first, last) with their meanings, each followed by a line
    // feed, until out has grown by budget bytes or more.
    std::uint64_t AppendMeantLines(std::uint64_t first, std::uint64_t last, std::size_t budget, std::string& out) const;

    std::shared_ptr<const reception::ChunkStore> store_;
    std::optional<std::uint64_t> lines_;
    Shown shown_;
    // A snapshot's notes: those there were when it was taken.
    std::optional<std::uint64_t> notes_;
    // The characters of marks [0, k) with their line feeds, at k, as far as
    // asked; a copy's second core asks too.
    mutable std::mutex markMutex_;
    mutable std::vector<std::uint64_t> markStarts_{0};
};

// One line of plain text (the log's text before the first chunk).  It never
// wraps.
class PlainLine final : public LineSource {
public:
    explicit PlainLine(QString text) : text_(std::move(text)) {}
    std::uint64_t LineCount() const override { return 1; }
    std::uint64_t LineLength(std::uint64_t) const override { return static_cast<std::uint64_t>(text_.size()); }
    std::uint64_t LineOffset(std::uint64_t) const override { return 0; }
    void AppendText(std::uint64_t line, std::uint64_t from, std::uint64_t to, std::string& out) const override;
    std::uint64_t RowsOf(std::uint64_t, std::uint64_t) const override { return 1; }
    std::uint64_t RowInLine(TextPos, std::uint64_t) const override { return 0; }
    // The whole line is its word.
    std::pair<TextPos, TextPos> WordAt(TextPos) const override { return {{0, 0}, {0, LineLength(0)}}; }
    std::unique_ptr<LineLayout> MakeLayout(const RowIndex& rows) const override;
    const QString& Text() const { return text_; }

private:
    QString text_;
};

// The model's text is UTF-8; Qt's is UTF-16.
inline QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Positions and offsets over any source.
TextPos TextEnd(const LineSource& source);
std::uint64_t CharacterCount(const LineSource& source);
// A position past the end is the end; a column past its line, the line's end.
TextPos Clamp(const LineSource& source, TextPos pos);
std::uint64_t OffsetOf(const LineSource& source, TextPos pos);
TextPos PosAtOffset(const LineSource& source, std::uint64_t offset);
// The text between two positions, whole.  For a large range prefer
// TextReader, which makes it a slice at a time.
std::string TextBetween(const LineSource& source, TextPos from, TextPos to);

// Reads the text between two positions a slice at a time, lines joined by
// line feeds.  Given a shared source it keeps it alive; given a reference,
// the caller does.
class TextReader {
public:
    TextReader(const LineSource& source, TextPos from, TextPos to);
    TextReader(std::shared_ptr<const LineSource> source, TextPos from, TextPos to);
    bool AtEnd() const { return at_ >= to_; }
    // Appends about budget bytes of text, whole bytes of a hex line at least.
    void Next(std::string& out, std::size_t budget);
    // Characters in all, and characters read so far.
    std::uint64_t Size() const { return size_; }
    std::uint64_t Done() const { return done_; }

private:
    const LineSource* source_;
    std::shared_ptr<const LineSource> keep_;
    TextPos at_;
    TextPos to_;
    std::uint64_t size_ = 0;
    std::uint64_t done_ = 0;
};

// The rows a source's lines wrap into, for a given number of cells a row.
// Only lines that take more than one row are indexed, so a log of short
// lines costs nothing here.
class RowIndex {
public:
    void Reset(const LineSource* source, std::uint64_t cellsPerRow);
    // Takes in the lines the source has gained since.
    void Update();

    std::uint64_t CellsPerRow() const { return cellsPerRow_; }
    std::uint64_t TotalRows() const;
    std::uint64_t RowsOf(std::uint64_t line) const;
    std::uint64_t FirstRowOf(std::uint64_t line) const;
    // The line a row belongs to; a row past the end gives the last row.
    RowPos LineAtRow(std::uint64_t row) const;
    // The row a position is drawn in.
    std::uint64_t RowOf(TextPos pos) const;

private:
    struct WrappedLine {
        std::uint64_t line;
        std::uint64_t extraRowsBefore;  // of all wrapped lines before this one
        std::uint64_t extraRows;
    };
    const LineSource* source_ = nullptr;
    std::uint64_t cellsPerRow_ = 1;
    std::uint64_t indexedLines_ = 0;
    std::vector<WrappedLine> wrapped_;
    std::uint64_t totalExtraRows_ = 0;
};

}  // namespace morvenal::ui
