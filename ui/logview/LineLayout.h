#pragma once

// How a source's lines sit in the view: where each column is drawn, which
// column is under a point, and how a row is painted.  Each
// kind of line source makes its own (LineSource::MakeLayout), so the view
// paints and takes input alike for any source and never asks which kind of
// text it shows.  Positions are those of LineSource; x is counted from the
// text's left edge.

#include <QColor>
#include <QFont>
#include <QStaticText>

#include <array>
#include <optional>
#include <cstdint>
#include <vector>

#include "ui/logview/LineSource.h"

class QPainter;
class QPalette;

namespace morvenal::ui {

struct RowColours {
    QColor text;
    QColor selectedText;
    QColor highlight;
    // Behind a row whose line is faulty, when its meaning is shown.
    QColor faultTint;
    // Behind a mark of the stream (the link lost and back, a switch).
    QColor markBand;
};

// The faulty rows' tint for a palette: the base pushed a little toward
// red, as light as the base is light, so that the text stays as readable
// on it in a light style as in a dark one.  It only points: the words say
// what is wrong.
QColor FaultTint(const QPalette& palette);
// A mark's band: the base a little toward the highlight.
QColor MarkBand(const QPalette& palette);
// How far apart two colours' luminances are, as the accessibility
// guidelines reckon contrast (1 to 21).
double ContrastRatio(const QColor& a, const QColor& b);

class LineLayout {
public:
    virtual ~LineLayout() = default;
    // Takes the font's measures; gives the cells a row of this width holds.
    virtual std::uint64_t Measure(const QFont& font, int width) = 0;
    // x of a column's left edge within its row, and the character's width.
    virtual int ColumnX(std::uint64_t line, std::uint64_t column) const = 0;
    virtual int CharWidth(std::uint64_t line, std::uint64_t column) const = 0;
    // The column boundary nearest x in the row.
    virtual std::uint64_t ColumnAt(RowPos at, int x) const = 0;
    // Paints the row with its text's top left at (x, y), a row height tall;
    // columns [first, last) of its line are selected, last past the line's
    // length taking its line feed in too.
    virtual void PaintRow(QPainter& painter, RowPos at, int x, int y, int height, std::uint64_t first,
                          std::uint64_t last, const RowColours& colours) const = 0;
};

// Lines of bytes in hex: every byte a cell of the same width, so wrapping
// is a matter of counting bytes; its two digits keep their own spacing
// inside it.
class HexLayout final : public LineLayout {
public:
    HexLayout(const HexLines& lines, const RowIndex& rows) : lines_(lines), rows_(rows) {}
    std::uint64_t Measure(const QFont& font, int width) override;
    int ColumnX(std::uint64_t line, std::uint64_t column) const override;
    int CharWidth(std::uint64_t line, std::uint64_t column) const override;
    std::uint64_t ColumnAt(RowPos at, int x) const override;
    void PaintRow(QPainter& painter, RowPos at, int x, int y, int height, std::uint64_t first, std::uint64_t last,
                  const RowColours& colours) const override;

private:
    // The same, counted from the first cell, past the prefix.
    int HexColumnX(std::uint64_t line, std::uint64_t column) const;
    std::uint64_t HexColumnAt(RowPos at, int x) const;
    void PaintCells(QPainter& painter, RowPos at, int x, int y, int height, std::uint64_t first, std::uint64_t last,
                    const RowColours& colours) const;
    int PrefixWidth() const { return prefixX_.empty() ? 0 : prefixX_.back(); }
    // The line's meaning, kept for the line last asked: a row's painting
    // and its columns ask it several times.
    const reception::LineMeaning& MeaningOf(std::uint64_t line) const;
    // x of character k of a row's words, from where the words begin.
    int WordsX(const std::string& words, std::uint64_t k) const;
    // A mark's text, and x of its character k.
    QString MarkOf(std::uint64_t line) const { return FromUtf8(lines_.MarkText(line)); }
    int MarkX(const QString& text, std::uint64_t k) const;
    void PaintMark(QPainter& painter, RowPos at, int x, int y, int height, std::uint64_t first, std::uint64_t last,
                   const RowColours& colours) const;
    void PaintMeaning(QPainter& painter, RowPos at, int x, int y, int height, std::uint64_t first, std::uint64_t last,
                      const RowColours& colours) const;
    std::uint8_t ByteAtColumn(std::uint64_t line, std::uint64_t column) const;
    // Where each character of a byte's cell starts: its two digits, its
    // space, and the next cell (index 3), by the byte's value.
    int CharX(std::uint8_t byte, int charInCell) const;

    const HexLines& lines_;
    const RowIndex& rows_;
    QFont font_;
    int ascent_ = 0;
    int cellWidth_ = 1;
    std::array<std::uint16_t, 256> highDigitWidth_{};
    std::array<std::uint16_t, 256> pairWidth_{};
    // Each byte's two digits, laid out once.
    std::array<QStaticText, 256> pairText_;
    // Where each character of the prefix starts, and (last) where the
    // cells do.
    std::vector<int> prefixX_;
    // The printable ASCII characters from ' ' to '?', which a time is made
    // of, each laid out once.
    std::array<QStaticText, 32> prefixText_;
    // The bytes of the row being painted, kept from row to row.
    mutable std::vector<std::uint8_t> rowBytes_;
    // Where a row's words begin, from the text's left edge, and their font.
    int meaningX_ = 0;
    QFont wordsFont_;
    void DrawWords(QPainter& painter, int x, int y, const QString& words) const;
    mutable std::optional<std::uint64_t> meantLine_;
    mutable reception::LineMeaning meaning_;
};

// One line of plain text that never wraps.
class PlainLayout final : public LineLayout {
public:
    explicit PlainLayout(const PlainLine& line) : line_(line) {}
    std::uint64_t Measure(const QFont& font, int width) override;
    int ColumnX(std::uint64_t line, std::uint64_t column) const override;
    int CharWidth(std::uint64_t line, std::uint64_t column) const override;
    std::uint64_t ColumnAt(RowPos at, int x) const override;
    void PaintRow(QPainter& painter, RowPos at, int x, int y, int height, std::uint64_t first, std::uint64_t last,
                  const RowColours& colours) const override;

private:
    const PlainLine& line_;
    QFont font_;
};

}  // namespace morvenal::ui
