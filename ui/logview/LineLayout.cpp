/*
 * Maps columns of a line to x positions and back, and paints rows, for lines of bytes in hex and
 * for a single plain line. Measure must come first, and again whenever the font or width changes:
 * it fills the width tables that ColumnX, CharWidth, ColumnAt and PaintRow all read, and the cell
 * count it returns must be the one the RowIndex wraps by. A hex line's columns run in order
 * through the prefix and its tab, three to a byte, then, where meanings are shown, a tab and the
 * words; a mark has only its text. PaintRow paints tint and words first, then prefix, then cells.
 * The const methods write to mutable caches, so a layout must not be used by two threads at once.
 */
#include "ui/logview/LineLayout.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPalette>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <vector>

#include "reception/HexFormat.h"

namespace morvenal::ui {

namespace {

// The column boundary of [0, count] nearest x, where xOf(k) is the x of
// boundary k: past each character whose middle x has reached.
template <typename XOf>
std::uint64_t NearestBoundary(std::uint64_t count, int x, XOf xOf)
{
    // With boundaries at 0, 8, 16 and 24, an x of 11 has reached the first middle (4) but not the
    // second (12), so the answer is 1. xOf must not decrease with k, since the walk stops at the
    // first middle not reached; an x left of everything gives 0, one right of everything gives
    // count.
    std::uint64_t k = 0;
    while (k < count && x >= (xOf(k) + xOf(k + 1)) / 2)
        ++k;
    return k;
}

// What draw() paints across a row, in the text's colour, and within
// selected (already filled with the highlight) in the selected text's.
template <typename Draw>
void DrawAroundSelection(QPainter& painter, const QRect& row, const QRect& selected, const RowColours& colours,
                         Draw draw)
{
    // The same text is drawn twice under clips that don't overlap, so its glyphs keep their places
    // and a selection edge may cut through one. Setting a clip replaces the painter's own, and
    // draw() may change the font, so save and restore bracket it all. With an empty selection the
    // first clip is the whole row and the second draw is skipped.
    painter.save();
    painter.setClipRegion(QRegion(row) - QRegion(selected));
    painter.setPen(colours.text);
    draw();
    if (!selected.isEmpty()) {
        painter.setClipRect(selected);
        painter.setPen(colours.selectedText);
        draw();
    }
    painter.restore();
}

}  // namespace

// The layout keeps references to both this source and the rows, so both must outlive it.
std::unique_ptr<LineLayout> HexLines::MakeLayout(const RowIndex& rows) const
{
    return std::make_unique<HexLayout>(*this, rows);
}

// The caller sees to it that from + count stays within the line and that out has room for count
// bytes.
void HexLines::CopyBytes(std::uint64_t line, std::uint64_t from, std::uint64_t count, std::uint8_t* out) const
{
    for (std::uint64_t i = 0; i < count; ++i)
        out[i] = ByteAt(line, from + i);
}

std::unique_ptr<LineLayout> PlainLine::MakeLayout(const RowIndex&) const
{
    return std::make_unique<PlainLayout>(*this);
}

// ---- hex ---------------------------------------------------------------------

std::uint64_t HexLayout::Measure(const QFont& font, int width)
{
    font_ = font;
    const QFontMetrics metrics(font);
    ascent_ = metrics.ascent();
    int widest = 1;
    for (int byte = 0; byte < 256; ++byte) {
        const auto at = static_cast<std::size_t>(byte);
        const QChar pair[2] = {QLatin1Char(reception::kHexDigits[byte >> 4]),
                               QLatin1Char(reception::kHexDigits[byte & 0x0F])};
        // The high digit's width is also where the low digit starts. The pair is measured as a
        // whole, so any spacing the font puts between the two digits is counted.
        highDigitWidth_[at] = static_cast<std::uint16_t>(metrics.horizontalAdvance(pair[0]));
        pairWidth_[at] = static_cast<std::uint16_t>(metrics.horizontalAdvance(QString(pair, 2)));
        widest = std::max<int>(widest, pairWidth_[at]);
        QStaticText& text = pairText_[at];
        text.setText(QString(pair, 2));
        text.setTextFormat(Qt::PlainText);
        text.setPerformanceHint(QStaticText::AggressiveCaching);
        // Laying the text out here, after its text and format are set, spares the first paint that
        // work.
        text.prepare(QTransform(), font);
    }
    const int spaceWidth = metrics.horizontalAdvance(QLatin1Char(' '));
    // One width for all cells, from the widest pair: if that is 16 wide and a space 8, a cell is
    // 24, and a pair only 14 wide leaves its space column the 10 that remain. It is at least 1, so
    // dividing by it is sound.
    cellWidth_ = widest + spaceWidth;
    // The prefix's characters sit where a time's would: digits are as wide
    // as each other in any font meant for figures.  Its tab reaches to the
    // first cell, a cell's width on.
    const std::uint64_t prefix = lines_.PrefixLength();
    // One entry more than the prefix has characters: the last is where the cells begin. Without a
    // prefix the single 0 makes PrefixWidth() 0.
    prefixX_.assign(prefix + 1, 0);
    if (prefix > 0) {
        const QString sample = QStringLiteral("00:00:00.000");
        for (std::uint64_t k = 1; k < prefix; ++k)
            prefixX_[k] = metrics.horizontalAdvance(sample.left(static_cast<qsizetype>(k)));
        // The prefix's last character is the tab, which is why the loop above stops one short.
        // With a prefix of 13, entry 12 is the full sample's width and entry 13 lies a cell beyond
        // it.
        prefixX_[prefix] = prefixX_[prefix - 1] + cellWidth_;
        // Its characters laid out once, as the bytes' digits are: a row's
        // time is then a dozen cheap draws, not a text to shape.
        for (std::size_t c = 0; c < prefixText_.size(); ++c) {
            QStaticText& text = prefixText_[c];
            text.setText(QString(QLatin1Char(static_cast<char>(c + ' '))));
            // Plain, so that a character such as '<' is never looked at as markup.
            text.setTextFormat(Qt::PlainText);
            text.setPerformanceHint(QStaticText::AggressiveCaching);
            text.prepare(QTransform(), font);
        }
    }
    // A row may end in its last byte's trailing space, hanging past the edge.
    const int fit = std::max(1, (width - PrefixWidth() + spaceWidth) / cellWidth_);
    // Dropped before the early return, so that after any new measuring the next question goes to
    // the source.
    meantLine_.reset();
    if (!lines_.HasMeaning())
        return static_cast<std::uint64_t>(fit);
    // The words' fields are padded to their widths with spaces, which line
    // them up in columns only where every character is as wide.
    wordsFont_ = font;
    wordsFont_.setFamilies({QStringLiteral("Consolas"), QStringLiteral("DejaVu Sans Mono"),
                            QStringLiteral("Liberation Mono"), QStringLiteral("Courier New")});
    wordsFont_.setStyleHint(QFont::Monospace);
    wordsFont_.setFixedPitch(true);
    // A codegram's cells to a row, and its words beside them, a cell on.
    const int perRow = std::min(fit, 3);
    // With a prefix of 100, cells of 24 and three to a row, the words begin at 100 + 4 * 24 = 196,
    // one empty cell past the last byte.
    meaningX_ = PrefixWidth() + (perRow + 1) * cellWidth_;
    return static_cast<std::uint64_t>(perRow);
}

// The reference is to the one kept meaning: asking for another line overwrites it, so it must not
// be held across such a call.
const reception::LineMeaning& HexLayout::MeaningOf(std::uint64_t line) const
{
    // A line's meaning never changes once it has come: what it is measured
    // from came before it.
    if (meantLine_ != line) {
        meaning_ = lines_.Meaning(line);
        meantLine_ = line;
    }
    return meaning_;
}

// y is the row's top, while drawText wants the baseline. The ascent added is the digits' font's,
// so words and bytes share a baseline. The painter's font is put back because the cells are drawn
// after the words with whatever font it has.
void HexLayout::DrawWords(QPainter& painter, int x, int y, const QString& words) const
{
    const QFont font = painter.font();
    painter.setFont(wordsFont_);
    painter.drawText(x, y + ascent_, words);
    painter.setFont(font);
}

// k may go past the words, each character beyond counting as a space: for two characters of 8 and
// a space of 8, k = 3 gives 24. That is how the separator gets a width though it isn't in the
// words.
int HexLayout::WordsX(const std::string& words, std::uint64_t k) const
{
    const QString text = FromUtf8(words);
    const QFontMetrics metrics(wordsFont_);
    const auto shown = static_cast<qsizetype>(std::min<std::uint64_t>(k, static_cast<std::uint64_t>(text.size())));
    // Past the words: the separator before the next row's.
    const auto past = static_cast<int>(k - static_cast<std::uint64_t>(shown));
    return metrics.horizontalAdvance(text.left(shown)) + past * metrics.horizontalAdvance(QLatin1Char(' '));
}

int HexLayout::CharX(std::uint8_t byte, int charInCell) const
{
    switch (charInCell) {
    case 0:
        return 0;
    case 1:
        return highDigitWidth_[byte];
    case 2:
        return pairWidth_[byte];
    default:
        return cellWidth_;
    }
}

// The column is counted from the first cell, prefix already taken off. Past the line's bytes it
// gives 0, so positions at the end of a line still get the widths of a "00" cell instead of
// reading outside the line.
std::uint8_t HexLayout::ByteAtColumn(std::uint64_t line, std::uint64_t column) const
{
    const std::uint64_t byte = column / 3;
    return line < lines_.LineCount() && byte < lines_.ByteCount(line) ? lines_.ByteAt(line, byte) : 0;
}

// A k past the text gives the text's full width, so a selection that takes in the line feed can be
// measured too.
int HexLayout::MarkX(const QString& text, std::uint64_t k) const
{
    return QFontMetrics(font_).horizontalAdvance(
        text.left(static_cast<qsizetype>(std::min<std::uint64_t>(k, static_cast<std::uint64_t>(text.size())))));
}

// The mark is asked about first, since its columns are plain characters with neither prefix nor
// cells. Column HexEnd itself, the tab, falls through to the cells and so starts where they end;
// only columns after it are words, and their count k starts from the character after the tab.
int HexLayout::ColumnX(std::uint64_t line, std::uint64_t column) const
{
    if (lines_.IsMark(line))
        return MarkX(MarkOf(line), column);
    const std::uint64_t prefix = lines_.PrefixLength();
    if (column < prefix)
        return prefixX_[column];
    if (lines_.HasMeaning() && line < lines_.LineCount() && column > lines_.HexEnd(line)) {
        const reception::LineMeaning& meaning = MeaningOf(line);
        const std::uint64_t k = column - lines_.HexEnd(line) - 1;
        const reception::LineMeaning::Row& row = meaning.rows[reception::MeaningRowAt(meaning, k)];
        return meaningX_ + WordsX(row.words, k - row.at);
    }
    return PrefixWidth() + HexColumnX(line, column - prefix);
}

int HexLayout::HexColumnX(std::uint64_t line, std::uint64_t column) const
{
    const std::uint64_t perRow = rows_.CellsPerRow();
    const std::uint64_t byte = column / 3;
    // Held to the line's last row, so that the end of a full row stays on it. A one-row line of 16
    // bytes at 16 to a row has its end at column 48, byte 16: row 1 is brought back to 0 and x is
    // 16 cells along, not 0 on a row that doesn't exist.
    const std::uint64_t row = std::min(byte / perRow, rows_.RowsOf(line) - 1);
    const auto inRow = static_cast<int>(byte - row * perRow);
    return inRow * cellWidth_ + CharX(ByteAtColumn(line, column), static_cast<int>(column % 3));
}

int HexLayout::CharWidth(std::uint64_t line, std::uint64_t column) const
{
    if (lines_.IsMark(line)) {
        const QString text = MarkOf(line);
        // Past the text both positions are the same, so the width is held to at least 1.
        return std::max(1, MarkX(text, column + 1) - MarkX(text, column));
    }
    const std::uint64_t prefix = lines_.PrefixLength();
    if (column < prefix)
        return prefixX_[column + 1] - prefixX_[column];
    if (lines_.HasMeaning() && line < lines_.LineCount() && column >= lines_.HexEnd(line)) {
        if (column == lines_.HexEnd(line))
            return cellWidth_;  // the tab
        const reception::LineMeaning& meaning = MeaningOf(line);
        const std::uint64_t k = column - lines_.HexEnd(line) - 1;
        const reception::LineMeaning::Row& row = meaning.rows[reception::MeaningRowAt(meaning, k)];
        return WordsX(row.words, k - row.at + 1) - WordsX(row.words, k - row.at);
    }
    column -= prefix;
    const std::uint8_t byte = ByteAtColumn(line, column);
    const int j = static_cast<int>(column % 3);
    return CharX(byte, j + 1) - CharX(byte, j);
}

// Gives a column of the whole line, as ColumnX takes. The prefix is on a line's first row only; on
// later rows a point in that margin goes on to HexColumnAt with a negative x and lands on the
// row's first cell.
std::uint64_t HexLayout::ColumnAt(RowPos at, int x) const
{
    if (lines_.IsMark(at.line)) {
        const QString text = MarkOf(at.line);
        return NearestBoundary(static_cast<std::uint64_t>(text.size()), x,
                               [&](std::uint64_t k) { return MarkX(text, k); });
    }
    const std::uint64_t prefix = lines_.PrefixLength();
    if (prefix > 0 && x < PrefixWidth() && at.row == 0)
        return NearestBoundary(prefix, x, [this](std::uint64_t k) { return prefixX_[k]; });
    // The words take points from half a cell before their start: with words at 196 and cells of
    // 24, from 184 on. A row without words leaves the point to the cells.
    if (lines_.HasMeaning() && at.line < lines_.LineCount() && x >= meaningX_ - cellWidth_ / 2) {
        const reception::LineMeaning& meaning = MeaningOf(at.line);
        if (at.row < meaning.rows.size() && !meaning.rows[at.row].words.empty()) {
            const reception::LineMeaning::Row& row = meaning.rows[at.row];
            const std::uint64_t k = NearestBoundary(reception::CharactersOf(row.words), x - meaningX_,
                                                    [&](std::uint64_t k) { return WordsX(row.words, k); });
            return lines_.HexEnd(at.line) + 1 + row.at + k;
        }
    }
    return prefix + HexColumnAt(at, x - PrefixWidth());
}

std::uint64_t HexLayout::HexColumnAt(RowPos at, int x) const
{
    const auto perRow = static_cast<int>(rows_.CellsPerRow());
    // Division rounds toward zero, so a slightly negative x gives cell 0 as well, and the next
    // line then sets its offset to 0. Cell perRow is allowed: it is the boundary after the row's
    // last cell.
    const int cell = std::clamp(x / cellWidth_, 0, perRow);
    const int within = x < 0 ? 0 : x - cell * cellWidth_;
    const std::uint64_t cellStart = 3
        * (at.row * static_cast<std::uint64_t>(perRow) + static_cast<std::uint64_t>(cell));
    // The nearest boundary among the cell's two digits, its space and the next cell.
    const std::uint8_t byte = ByteAtColumn(at.line, cellStart);
    // With digits of 8 and cells of 24 at 16 to a row, x = 60 on row 1 is cell 2, 12 in: cellStart
    // is 3 * 18 = 54, the nearest boundary is 2, and the column is 56.
    return cellStart + NearestBoundary(3, within, [&](std::uint64_t k) { return CharX(byte, static_cast<int>(k)); });
}

// Cells and prefix are drawn with the font the painter already has, which must be the one given to
// Measure for the glyphs to meet their columns.
void HexLayout::PaintRow(QPainter& painter, RowPos at, int x, int y, int height, std::uint64_t first,
                         std::uint64_t last, const RowColours& colours) const
{
    if (lines_.IsMark(at.line)) {
        PaintMark(painter, at, x, y, height, first, last, colours);
        return;
    }
    const bool meant = lines_.HasMeaning() && at.line < lines_.LineCount();
    if (meant) {
        // The tint goes under everything else, across the whole width, so it must be filled before
        // any highlight or text.
        if (MeaningOf(at.line).faulty)
            painter.fillRect(QRect(0, y, painter.device()->width(), height), colours.faultTint);
        // Called before x, first and last are moved past the prefix below, because it counts
        // columns from the line's start.
        PaintMeaning(painter, at, x, y, height, first, last, colours);
    }
    const std::uint64_t prefix = lines_.PrefixLength();
    if (prefix > 0) {
        if (at.row == 0) {
            std::string text;
            lines_.AppendPrefix(at.line, text);
            const QString shown = QString::fromLatin1(text.data(), static_cast<qsizetype>(prefix - 1));
            if (first >= prefix || last == 0) {
                // Nothing of it selected, as nearly always.
                painter.setPen(colours.text);
                for (std::uint64_t k = 0; k + 1 < prefix; ++k) {
                    // Through unsigned char, so that a byte above 127 doesn't turn into a huge
                    // index. '0' (48) is text 16 and ':' (58) is text 26; characters outside the
                    // 32 laid out are not drawn.
                    const auto c = static_cast<std::size_t>(static_cast<unsigned char>(text[k]));
                    if (c >= ' ' && c - ' ' < prefixText_.size())
                        painter.drawStaticText(x + prefixX_[k], y, prefixText_[c - ' ']);
                }
            } else {
                // Character by character, since each may change colour. The tab, last of them,
                // gets its highlight but has no glyph to draw.
                for (std::uint64_t k = 0; k < prefix; ++k) {
                    const bool selected = k >= first && k < last;
                    if (selected)
                        painter.fillRect(x + prefixX_[k], y, prefixX_[k + 1] - prefixX_[k], height, colours.highlight);
                    if (k + 1 < prefix) {
                        painter.setPen(selected ? colours.selectedText : colours.text);
                        painter.drawText(x + prefixX_[k], y + ascent_, shown.mid(static_cast<qsizetype>(k), 1));
                    }
                }
            }
        }
        x += PrefixWidth();
        // The selection is recounted from the first cell. With a prefix of 13, columns [5, 20)
        // become [0, 7); one that ends within the prefix becomes [0, 0), which selects no cell.
        first = first > prefix ? first - prefix : 0;
        last = last > prefix ? last - prefix : 0;
    }
    PaintCells(painter, at, x, y, height, first, last, colours);
}

void HexLayout::PaintCells(QPainter& painter, RowPos at, int x, int y, int height, std::uint64_t first,
                           std::uint64_t last, const RowColours& colours) const
{
    const std::uint64_t perRow = rows_.CellsPerRow();
    const std::uint64_t from = at.row * perRow;
    const std::uint64_t count = std::min(lines_.ByteCount(at.line) - from, perRow);
    // Sized before its data is handed out; kept between rows, it seldom has to allocate.
    rowBytes_.resize(count);
    lines_.CopyBytes(at.line, from, count, rowBytes_.data());
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint8_t byte = rowBytes_[k];
        const int cellX = x + static_cast<int>(k) * cellWidth_;
        const std::uint64_t column = 3 * (from + k);
        // The cell's three columns overlap [first, last). The highlight is then filled column by
        // column, so a selection may begin or end at a digit or at the space.
        const bool anySelected = column + 3 > first && column < last;
        if (anySelected) {
            for (int j = 0; j < 3; ++j)
                if (column + j >= first && column + j < last)
                    painter.fillRect(cellX + CharX(byte, j), y, CharX(byte, j + 1) - CharX(byte, j), height,
                                     colours.highlight);
        }
        // The pair is drawn in one go when both digits have the same colour; the space doesn't
        // matter, as it has no glyph. For the cell at column 3, [3, 5) qualifies, while [4, 6)
        // leaves the high digit unselected and goes digit by digit.
        if (!anySelected || (column >= first && column + 2 <= last)) {
            painter.setPen(anySelected ? colours.selectedText : colours.text);
            painter.drawStaticText(cellX, y, pairText_[byte]);
        } else {
            // A selection that starts or ends between the digits.
            for (int j = 0; j < 2; ++j) {
                const int digit = j == 0 ? byte >> 4 : byte & 0x0F;
                painter.setPen(column + j >= first && column + j < last ? colours.selectedText : colours.text);
                painter.drawText(cellX + CharX(byte, j), y + ascent_,
                                 QString(QLatin1Char(reception::kHexDigits[digit])));
            }
        }
    }
    // A selected line feed shows as a sliver after the line.
    if (!lines_.HasMeaning() && at.row + 1 == rows_.RowsOf(at.line) && last > 3 * lines_.ByteCount(at.line))
        painter.fillRect(x + static_cast<int>(count) * cellWidth_, y, cellWidth_ / 3, height, colours.highlight);
}

// Paints the tab, the words and the selected line feed, all with columns counted from the line's
// start; x is the text's left edge, before the prefix.
void HexLayout::PaintMeaning(QPainter& painter, RowPos at, int x, int y, int height, std::uint64_t first,
                             std::uint64_t last, const RowColours& colours) const
{
    const reception::LineMeaning& meaning = MeaningOf(at.line);
    const std::uint64_t hexEnd = lines_.HexEnd(at.line);
    const std::uint64_t rows = rows_.RowsOf(at.line);
    const bool lastRow = at.row + 1 == rows;
    const std::uint64_t perRow = rows_.CellsPerRow();
    // The inner min keeps the subtraction from wrapping on a row that begins past the line's last
    // byte: such a row has no cells, and cellsEnd is then where its first would be.
    const std::uint64_t cells = std::min(
        lines_.ByteCount(at.line) - std::min(lines_.ByteCount(at.line), at.row * perRow), perRow);
    const int cellsEnd = x + PrefixWidth() + static_cast<int>(cells) * cellWidth_;
    // The tab ends the last row's cells and reaches to the words.
    if (lastRow && first <= hexEnd && last > hexEnd)
        painter.fillRect(cellsEnd, y, x + meaningX_ - cellsEnd, height, colours.highlight);
    const bool lineFeedSelected = lastRow && last > lines_.LineLength(at.line);
    // Where the line feed's sliver goes if the row has no words; with words it moves past them
    // below.
    int lineEnd = cellsEnd;
    if (at.row < meaning.rows.size() && !meaning.rows[at.row].words.empty()) {
        const reception::LineMeaning::Row& row = meaning.rows[at.row];
        const QString words = FromUtf8(row.words);
        const int wordsX = x + meaningX_;
        const std::uint64_t begin = hexEnd + 1 + row.at;
        if (last <= begin && !lineFeedSelected) {
            // Nothing of it selected, as nearly always: drawn as it is.
            painter.setPen(colours.text);
            DrawWords(painter, wordsX, y, words);
            return;
        }
        // The row's words and the separator after them.
        std::uint64_t end = lines_.LineLength(at.line);
        // Rows without words are passed over, so the columns up to the next words belong to this
        // row. With hexEnd 20 and words "abc" at 0 and "de" at 4, the first row has [21, 25):
        // three letters and the separator. The last words run to the line's end.
        for (std::uint64_t next = at.row + 1; next < meaning.rows.size(); ++next)
            if (!meaning.rows[next].words.empty()) {
                end = hexEnd + 1 + meaning.rows[next].at;
                break;
            }
        QRect selected;
        if (last > begin && first < end) {
            // Both ends are held to this row's columns and counted from its first character: with
            // begin at 21, a selection [22, 24) covers characters 1 and 2.
            const int x0 = wordsX + WordsX(row.words, std::max(first, begin) - begin);
            const int x1 = wordsX + WordsX(row.words, std::min(last, end) - begin);
            selected = QRect(x0, y, x1 - x0, height);
            painter.fillRect(selected, colours.highlight);
        }
        DrawAroundSelection(painter, QRect(wordsX, y, painter.device()->width(), height), selected, colours,
                            [&] { DrawWords(painter, wordsX, y, words); });
        lineEnd = wordsX + WordsX(row.words, end - begin);
    }
    // A selected line feed shows as a sliver after the line.
    if (lineFeedSelected)
        painter.fillRect(lineEnd, y, cellWidth_ / 3, height, colours.highlight);
}

void HexLayout::PaintMark(QPainter& painter, RowPos at, int x, int y, int height, std::uint64_t first,
                          std::uint64_t last, const RowColours& colours) const
{
    const QString text = MarkOf(at.line);
    // From the view's left edge, not from x, so the band also fills any margin. It is filled
    // before the highlight, which would otherwise be covered.
    painter.fillRect(QRect(0, y, painter.device()->width(), height), colours.markBand);
    QRect selected;
    if (first < last) {
        const int x0 = x + MarkX(text, first);
        // Its line feed, when selected, as a sliver after it.
        const int x1 = x + MarkX(text, last) + (last > static_cast<std::uint64_t>(text.size()) ? cellWidth_ / 3 : 0);
        selected = QRect(x0, y, x1 - x0, height);
        painter.fillRect(selected, colours.highlight);
    }
    DrawAroundSelection(painter, QRect(0, y, painter.device()->width(), height), selected, colours, [&] {
        // MarkX measures in font_, so the text must be drawn in it for the highlight to fit;
        // DrawAroundSelection puts the painter's font back.
        painter.setFont(font_);
        painter.drawText(x, y + ascent_, text);
    });
}

QColor MarkBand(const QPalette& palette)
{
    const QColor base = palette.color(QPalette::Base);
    const QColor toward = palette.color(QPalette::Highlight);
    constexpr double kShare = 0.15;
    // The 0.5 rounds to the nearest whole value, as the cast cuts off: from 255 toward 0 this is
    // 217.25, so 217.
    const auto mix = [](int a, int b) { return static_cast<int>(a + (b - a) * kShare + 0.5); };
    return QColor(mix(base.red(), toward.red()), mix(base.green(), toward.green()), mix(base.blue(), toward.blue()));
}

QColor FaultTint(const QPalette& palette)
{
    const QColor base = palette.color(QPalette::Base);
    // The base alone decides between light and dark. White gives a blue of 255 - 42.9, rounded to
    // 212; black gives (57, 12, 9).
    const bool light = base.lightnessF() >= 0.5;
    const QColor toward = light ? QColor(255, 80, 60) : QColor(190, 40, 30);
    const double share = light ? 0.22 : 0.30;
    const auto mix = [share](int a, int b) { return static_cast<int>(a + (b - a) * share + 0.5); };
    return QColor(mix(base.red(), toward.red()), mix(base.green(), toward.green()), mix(base.blue(), toward.blue()));
}

// Each channel is made linear before weighting, as luminance adds up only in linear light. The
// order of the colours doesn't matter: black and white give 1.05 / 0.05 = 21 either way, equal
// colours 1. Alpha is ignored.
double ContrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// ---- plain text --------------------------------------------------------------

std::uint64_t PlainLayout::Measure(const QFont& font, int /*width*/)
{
    font_ = font;
    return 1;  // it never wraps
}

// Measured from the line's start, so spacing between characters is counted; a column past the end
// gives the whole text's width.
int PlainLayout::ColumnX(std::uint64_t /*line*/, std::uint64_t column) const
{
    return QFontMetrics(font_).horizontalAdvance(line_.Text().left(static_cast<qsizetype>(column)));
}

// An average, whatever the column, so there is a width past the text's end too.
int PlainLayout::CharWidth(std::uint64_t, std::uint64_t) const
{
    return QFontMetrics(font_).averageCharWidth();
}

// Walks on while the middle of the next character lies left of x. An x exactly on a middle stays
// before the character, where NearestBoundary would go past it.
std::uint64_t PlainLayout::ColumnAt(RowPos /*at*/, int x) const
{
    const QString& text = line_.Text();
    const QFontMetrics metrics(font_);
    qsizetype column = 0;
    while (column < text.size()
           && (metrics.horizontalAdvance(text.left(column)) + metrics.horizontalAdvance(text.left(column + 1))) / 2 < x)
        ++column;
    return static_cast<std::uint64_t>(column);
}

void PlainLayout::PaintRow(QPainter& painter, RowPos /*at*/, int x, int y, int height, std::uint64_t first,
                           std::uint64_t last, const RowColours& colours) const
{
    if (first < last) {
        const int x0 = ColumnX(0, first);
        // Held to the line's length, so a selected line feed adds nothing to the highlight here.
        const int x1 = ColumnX(0, std::min(last, line_.LineLength(0)));
        painter.fillRect(x + x0, y, x1 - x0, height, colours.highlight);
    }
    painter.setPen(colours.text);
    painter.drawText(x, y + QFontMetrics(font_).ascent(), line_.Text());
}

}  // namespace morvenal::ui
