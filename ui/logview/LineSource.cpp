/*
 * Turns stored chunks, marks and meanings into lines of text, and answers for every character's
 * position, offset and wrapped row. The base classes work from a few virtual questions, such as
 * byte counts and sums before a line, and the chunk source answers them from its store, turning
 * line numbers into chunk numbers by the marks that come before. Lengths, offsets and appended
 * text must agree character for character, since a reader measures its progress by offsets while
 * it copies text. Sums over meanings and marks are cached as far as asked, each behind its own
 * mutex, because several threads may ask. The row index is fed by Update after lines are added,
 * and its lookups know only the lines taken in by then.
 */
#include "ui/logview/LineSource.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/TwoHalves.h"
#include "reception/HexFormat.h"
#include "reception/LineFormat.h"

namespace morvenal::ui {

// ---- sources ------------------------------------------------------------------

void HexLines::AppendHex(std::uint64_t line, std::uint64_t from, std::uint64_t to, std::string& out) const
{
    // A byte at a time through ByteAt, which suits a source with nothing better; ChunkLines
    // overrides this to let the store write the whole range.
    for (std::uint64_t i = from; i < to; ++i) {
        const std::uint8_t byte = ByteAt(line, i);
        reception::AppendBytesToHex(out, reception::ChunkView(&byte, 1));
    }
}

void HexLines::AppendText(std::uint64_t line, std::uint64_t from, std::uint64_t to, std::string& out) const
{
    // The clamp makes a range past the line's end empty rather than an error, and the steps below
    // can rely on from < to.
    to = std::min(to, LineLength(line));
    if (from >= to)
        return;
    // A mark has no cells, so its text is cut by characters and the arithmetic of three to a byte
    // must not reach it.
    if (IsMark(line)) {
        out += reception::CharactersBetween(MarkText(line), from, to);
        return;
    }
    // The line is cut at hexEnd and each side served on its own. With two bytes, no prefix and a
    // meaning, hexEnd is 6, and [4, 9) takes cells [4, 6) and then [0, 3) of the suffix: the tab
    // and two characters. Without a meaning the clamp above keeps to at hexEnd or below, so the
    // second part is skipped.
    const std::uint64_t hexEnd = HexEnd(line);
    if (from < hexEnd)
        AppendCells(line, from, std::min(to, hexEnd), out);
    if (to > hexEnd) {
        const std::string suffix = '\t' + reception::MeaningText(Meaning(line));
        out += reception::CharactersBetween(suffix, std::max(from, hexEnd) - hexEnd, to - hexEnd);
    }
}

void HexLines::AppendCells(std::uint64_t line, std::uint64_t from, std::uint64_t to, std::string& out) const
{
    // Serves the prefix's share, then moves both ends so that column 0 is the first cell. With a
    // prefix of 13, [10, 19) appends prefix characters 10 to 12 and goes on as cells [0, 6). A
    // range wholly inside the prefix becomes empty and returns here.
    if (const std::uint64_t prefix = PrefixLength(); prefix > 0) {
        if (from < prefix) {
            std::string text;
            AppendPrefix(line, text);
            out.append(text, static_cast<std::size_t>(from), static_cast<std::size_t>(std::min(to, prefix) - from));
        }
        from = std::max(from, prefix) - prefix;
        to -= std::min(to, prefix);
        if (from >= to)
            return;
    }
    // Ends that fall on cell boundaries need no cutting, so the bytes go straight to out without a
    // string between.
    if (from % 3 == 0 && to % 3 == 0) {
        AppendHex(line, from / 3, to / 3, out);
        return;
    }
    // Whole bytes around the columns, then the columns themselves.
    std::string part;
    // Columns [4, 8) touch bytes 1 and 2, since (8 + 2) / 3 is 3; of their six characters, four
    // are kept from the second on.
    AppendHex(line, from / 3, (to + 2) / 3, part);
    out.append(part, from % 3, to - from);
}

std::uint64_t HexLines::RowsOf(std::uint64_t line, std::uint64_t cellsPerRow) const
{
    // An empty line and a mark still take one row, which RowInLine needs when it subtracts 1.
    // Otherwise the division rounds up: 17 bytes at 16 a row make 2 rows. cellsPerRow must not be
    // zero; RowIndex raises it to 1.
    const std::uint64_t bytes = ByteCount(line);
    // Nearly every line fits its row; a division for each was most of what
    // an append cost.
    return bytes <= cellsPerRow ? 1 : (bytes + cellsPerRow - 1) / cellsPerRow;
}

std::uint64_t HexLines::RowInLine(TextPos pos, std::uint64_t cellsPerRow) const
{
    // The line's end belongs to its last row, so results are held below RowsOf. With 16 bytes at
    // 16 a row and no prefix, column 48 would give row 1, but the line has only row 0.
    const std::uint64_t prefix = PrefixLength();
    if (HasMeaning() && pos.line < LineCount()) {
        // The words sit beside the cells they tell of; the tab ends the
        // cells.
        const std::uint64_t hexEnd = HexEnd(pos.line);
        if (pos.column > hexEnd)
            return std::min(reception::MeaningRowAt(Meaning(pos.line), pos.column - hexEnd - 1),
                            RowsOf(pos.line, cellsPerRow) - 1);
    }
    // A position in the prefix counts as the first cell, because the prefix stands beside the
    // first row.
    const std::uint64_t column = pos.column < prefix ? 0 : pos.column - prefix;
    return std::min(column / 3 / cellsPerRow, RowsOf(pos.line, cellsPerRow) - 1);
}

namespace {

// The word of text that character at is in, [first, last): what lies
// between two characters apart() says end words.
template <typename Apart>
std::pair<std::uint64_t, std::uint64_t> WordAround(const QString& text, std::uint64_t at, Apart apart)
{
    // The start is held within the text, then the ends move apart until a separator or the text's
    // end. On a separator only the first end moves, so the word before it is found: in "ab cd",
    // position 2 gives [0, 2).
    auto first = static_cast<qsizetype>(std::min<std::uint64_t>(at, static_cast<std::uint64_t>(text.size())));
    qsizetype last = first;
    while (first > 0 && !apart(text[first - 1]))
        --first;
    while (last < text.size() && !apart(text[last]))
        ++last;
    return {static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last)};
}

}  // namespace

std::pair<TextPos, TextPos> HexLines::WordAt(TextPos pos) const
{
    // Past the last line there is nothing to ask the source about, so the answer is an empty range
    // at the position itself.
    if (pos.line >= LineCount())
        return {pos, pos};
    if (IsMark(pos.line)) {
        const auto [first, last] = WordAround(FromUtf8(MarkText(pos.line)), pos.column,
                                              [](QChar c) { return c == u' '; });
        return {{pos.line, first}, {pos.line, last}};
    }
    // The end leaves out the prefix's last character, which for times is the tab. The subtraction
    // cannot wrap, as a column below prefix means prefix is at least 1.
    const std::uint64_t prefix = PrefixLength();
    if (pos.column < prefix)
        return {{pos.line, 0}, {pos.line, prefix - 1}};
    // Word positions are counted from after the tab, so hexEnd + 1 is taken off going in and put
    // back on both ends coming out.
    if (const std::uint64_t hexEnd = HexEnd(pos.line); HasMeaning() && pos.column > hexEnd) {
        // Among the words, a word is what lies between spaces.
        const auto [first, last] = WordAround(FromUtf8(reception::MeaningText(Meaning(pos.line))),
                                              pos.column - hexEnd - 1, [](QChar c) { return c == u' ' || c == u';'; });
        return {{pos.line, hexEnd + 1 + first}, {pos.line, hexEnd + 1 + last}};
    }
    // Gives the two digits without their space: without a prefix, column 7 is in byte 2 and
    // selects [6, 8). At the end of a line that has no meaning, byte equals ByteCount and the
    // range is empty.
    const std::uint64_t byte = std::min((pos.column - prefix) / 3, ByteCount(pos.line));
    return {{pos.line, prefix + 3 * byte}, {pos.line, std::min(prefix + 3 * byte + 2, LineLength(pos.line))}};
}

// Walks just the one line; returning true ends the walk, and the count stays 0 if no line was met.
std::uint64_t MeaningOffsets::Of(std::uint64_t line) const
{
    std::uint64_t characters = 0;
    store_->ForEachLine(line, line + 1, [&](std::uint64_t, reception::ChunkView bytes) {
        characters = reception::MeaningCharacters(bytes);
        return true;
    });
    return characters;
}

std::uint64_t MeaningOffsets::Sum(std::uint64_t first, std::uint64_t last) const
{
    std::uint64_t characters = 0;
    store_->ForEachLine(first, last, [&](std::uint64_t, reception::ChunkView bytes) {
        // The 1 is the line's tab, which Of leaves out and LineLength adds for itself.
        characters += 1 + reception::MeaningCharacters(bytes);
        return false;
    });
    return characters;
}

std::uint64_t MeaningOffsets::Before(std::uint64_t line) const
{
    const std::uint64_t block = line / kBlock;
    std::uint64_t start = 0;
    {
        // Held through the reckoning, so a second thread waits for the sums instead of making them
        // again and appending them twice. The last walk needs no lock, since it reads only the
        // store.
        const std::lock_guard lock(mutex_);
        // blockStarts_ begins with the 0 of block 0, so its size less one is the number of blocks
        // already summed.
        const std::uint64_t known = blockStarts_.size() - 1;
        if (known < block) {
            // The blocks not reckoned yet, on every core: the first asking
            // of a week's end walks all of it.
            constexpr std::uint64_t kNsPerBlock = 2 * kBlock;
            const auto pieces = base::InParts(known, block, kNsPerBlock, [this](std::uint64_t from, std::uint64_t to) {
                std::vector<std::uint64_t> sums;
                sums.reserve(static_cast<std::size_t>(to - from));
                for (std::uint64_t b = from; b < to; ++b)
                    sums.push_back(Sum(b * kBlock, (b + 1) * kBlock));
                return sums;
            });
            // Each start is the one before plus a block's sum, so the pieces must be taken in the
            // order of their blocks.
            for (const auto& piece : pieces)
                for (const std::uint64_t sum : piece.result)
                    blockStarts_.push_back(blockStarts_.back() + sum);
        }
        start = blockStarts_[static_cast<std::size_t>(block)];
    }
    return start + Sum(block * kBlock, line);
}

ChunkLines::ChunkLines(std::shared_ptr<const reception::ChunkStore> store, std::optional<std::uint64_t> lines,
                       Shown shown)
    : store_(std::move(store)),
      lines_(lines),
      shown_(std::move(shown))
{
    // Only a snapshot fixes its number of notes; a live source leaves it empty and follows the
    // store. The body reads store_ because the parameter has been moved from.
    if (lines_)
        notes_ = store_->Notes().size();
}

// Relies on the notes being in order of their line. A note whose line equals the chunk count
// stands after the last chunk and is shown: with 5 chunks, notes at 2, 5 and 7 give 2 marks. A
// snapshot also leaves out notes added since it was taken.
std::uint64_t ChunkLines::MarkCount() const
{
    if (!shown_.marks)
        return 0;
    const auto& notes = store_->Notes();
    const std::uint64_t chunks = ChunkCount();
    const auto end = notes.begin()
        + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(notes_.value_or(notes.size()), notes.size()));
    return static_cast<std::uint64_t>(
        std::partition_point(notes.begin(), end,
                             [chunks](const reception::ChunkStore::Note& note) { return note.line <= chunks; })
        - notes.begin());
}

std::uint64_t ChunkLines::MarksBefore(std::uint64_t line) const
{
    const auto& notes = store_->Notes();
    // Mark k is shown on line notes[k].line + k: those lines rise with k.
    std::uint64_t low = 0, high = MarkCount();
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (notes[static_cast<std::size_t>(mid)].line + mid < line)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

bool ChunkLines::IsMark(std::uint64_t line) const
{
    const std::uint64_t marks = MarkCount();
    if (marks == 0)
        return false;
    // The first mark not before the line is the only one that can stand on it.
    const std::uint64_t k = MarksBefore(line);
    return k < marks && store_->Notes()[static_cast<std::size_t>(k)].line + k == line;
}

std::uint64_t ChunkLines::LineOfChunk(std::uint64_t chunk) const
{
    const auto& notes = store_->Notes();
    const auto shown = notes.begin() + static_cast<std::ptrdiff_t>(MarkCount());
    return chunk
        + static_cast<std::uint64_t>(
               std::partition_point(notes.begin(), shown,
                                    [chunk](const reception::ChunkStore::Note& note) { return note.line <= chunk; })
               - notes.begin());
}

// The store searches by chunk, so the line is turned into a chunk and the answer back into a line.
// Marks may be passed over, as they take one row. A find beyond a snapshot's chunks counts as
// none, and LineCount() ends the caller's loop.
std::uint64_t ChunkLines::NextWrapping(std::uint64_t from, std::uint64_t cellsPerRow) const
{
    const std::uint64_t next = store_->NextLongerThan(ChunkOf(from), cellsPerRow);
    return next >= ChunkCount() ? LineCount() : LineOfChunk(next);
}

std::uint64_t ChunkLines::ByteStart(std::uint64_t line) const
{
    // A mark after the last chunk has all the bytes before it.
    const std::uint64_t chunk = ChunkOf(line);
    // In a snapshot of a store that has grown, the chunk after the last one shown does exist, and
    // its start is exactly the snapshot's total.
    return chunk < store_->LineCount() ? store_->LineStart(chunk) : store_->ByteCount();
}

std::string ChunkLines::MarkTextOf(std::uint64_t k) const
{
    const auto& notes = store_->Notes();
    const reception::ChunkStore::Note& note = notes[static_cast<std::size_t>(k)];
    std::string text = "# ";
    if (shown_.times) {
        char time[reception::TimeOfDayText::kLength];
        reception::TimeOfDayText clock;
        clock.Write(store_->WallTimeOf(note.ticks), time);
        text.append(time, sizeof time);
        text += ' ';
    }
    text += note.text;
    // A return tells how long the device was away: since the loss before it.
    static const std::string back = reception::LinkBackNote("");
    // Only a note that begins as LinkBackNote writes them gets a duration. The walk goes back from
    // k - 1 to the nearest loss and stops there; if there is none, the text stays as it is. The
    // test before the decrement lets the unsigned j reach 0 without wrapping.
    if (note.text.compare(0, back.size(), back) == 0)
        for (std::uint64_t j = k; j-- > 0;) {
            const reception::ChunkStore::Note& before = notes[static_cast<std::size_t>(j)];
            if (!reception::LinkLostOf(before.text))
                continue;
            char away[32];
            // The difference is made a double before it is scaled by the tick's period, so
            // fractions of a second survive. The characters to_chars writes have no terminator, so
            // the string is bounded by written.ptr.
            const double seconds = static_cast<double>(note.ticks - before.ticks) * reception::Tick::period::num
                / reception::Tick::period::den;
            const auto written = std::to_chars(away, away + sizeof away, seconds, std::chars_format::fixed, 3);
            text += ", away " + std::string(away, written.ptr) + " s";
            break;
        }
    return text;
}

std::string ChunkLines::MarkText(std::uint64_t line) const
{
    // Holds only when line is a mark: the number of marks before it is then its own index.
    return MarkTextOf(MarksBefore(line));
}

std::uint64_t ChunkLines::MarkCharactersBefore(std::uint64_t line) const
{
    // markStarts_[k] is extended as far as k, one mark at a time, with 1 for each line feed: marks
    // of 20 and 30 characters give 0, 21 and 52. An entry is not made again, so a mark's text must
    // not change once counted.
    const std::uint64_t k = MarkCount() == 0 ? 0 : MarksBefore(line);
    const std::lock_guard lock(markMutex_);
    while (markStarts_.size() <= k) {
        const std::uint64_t made = markStarts_.size() - 1;
        markStarts_.push_back(markStarts_.back() + reception::CharactersOf(MarkTextOf(made)) + 1);
    }
    return markStarts_[static_cast<std::size_t>(k)];
}

void ChunkLines::AppendHex(std::uint64_t line, std::uint64_t from, std::uint64_t to, std::string& out) const
{
    store_->AppendHex(ChunkOf(line), from, to, out);
}

void ChunkLines::AppendPrefix(std::uint64_t line, std::string& out) const
{
    // A mark carries its time inside its own text, so it gets no prefix.
    if (!shown_.times || IsMark(line))
        return;
    char text[kTimeLength];
    // Rows are painted a few dozen at a time, seconds apart at most: the
    // system's conversion is asked once a second of them.  A paste's
    // second core makes lines too, with a clock of its own.
    thread_local reception::TimeOfDayText clock;
    WriteTime(clock, store_->LineTicks(ChunkOf(line)), text);
    out.append(text, kTimeLength);
}

std::uint64_t ChunkLines::AppendLines(std::uint64_t first, std::uint64_t last, std::size_t budget,
                                      std::string& out) const
{
    last = std::min(last, LineCount());
    const std::uint64_t marks = MarkCount();
    if (marks == 0)
        return AppendChunkLines(first, last, budget, out);
    // The chunks between marks as they are walked, each mark a line.
    const std::size_t start = out.size();
    std::uint64_t line = first;
    // The first line is taken whatever the budget, so a caller that loops gets on. After it, the
    // test keeps what is used below budget, and budget - used further down cannot wrap.
    while (line < last && (line == first || out.size() - start < budget)) {
        const std::uint64_t k = MarksBefore(line);
        const std::uint64_t nextMark = k < marks ? store_->Notes()[static_cast<std::size_t>(k)].line + k : LineCount();
        if (line == nextMark) {
            out += MarkTextOf(k);
            out += '\n';
            ++line;
            continue;
        }
        const std::uint64_t chunk = line - k;
        const std::size_t used = out.size() - start;
        const std::uint64_t end = std::min(last, nextMark);
        line += AppendChunkLines(chunk, chunk + (end - line), line == first ? budget : budget - used, out) - chunk;
    }
    return line;
}

std::uint64_t ChunkLines::AppendChunkLines(std::uint64_t first, std::uint64_t last, std::size_t budget,
                                           std::string& out) const
{
    last = std::min(last, ChunkCount());
    // Meanings come first because their writer also handles times; without either, the store
    // writes the hex itself.
    if (shown_.meanings)
        return AppendMeantLines(first, last, budget, out);
    if (!shown_.times)
        return store_->AppendHexLines(first, last, budget, out);
    if (first >= last)
        return first;
    // A megabyte of room at a time, as the store's own writer makes it.
    constexpr std::size_t kRoom = std::size_t{1} << 20;
    const std::size_t start = out.size();
    // at is where the text really ends, while out.size() includes spare room. The budget is
    // therefore measured from at, and the final resize cuts the room off.
    std::size_t at = start;
    std::uint64_t end = first;
    reception::TimeOfDayText clock;
    store_->ForEachTimedLine(
        first, last, [&](std::uint64_t line, reception::ChunkView bytes, reception::ChunkStore::Ticks ticks) {
            if (line != first && at - start >= budget)
                return true;
            // The time and tab, three characters a byte and a line feed: 16 bytes need 13 + 48 + 1
            // = 62.
            const std::size_t need = kTimeLength + 3 * bytes.size() + 1;
            if (at + need > out.size())
                out.resize(at + need + kRoom);
            at = static_cast<std::size_t>(WriteTimedLine(clock, ticks, bytes, out.data() + at) - out.data());
            end = line + 1;
            return false;
        });
    out.resize(at);
    return end;
}

std::uint64_t ChunkLines::AppendMeantLines(std::uint64_t first, std::uint64_t last, std::size_t budget,
                                           std::string& out) const
{
    if (first >= last)
        return first;
    const std::size_t start = out.size();
    std::uint64_t end = first;
    reception::TimeOfDayText clock;
    // Each step from the code before, as a walk meets them; afresh after a
    // return.
    std::optional<std::int32_t> before = reception::CodeBefore(*store_, first);
    const std::vector<std::uint64_t>& returns = store_->Returns();
    // lower_bound keeps a return that falls on first itself, so that line too starts afresh.
    auto nextReturn = std::lower_bound(returns.begin(), returns.end(), first);
    char time[kTimeLength];
    store_->ForEachTimedLine(first, last,
                             [&](std::uint64_t line, reception::ChunkView bytes, reception::ChunkStore::Ticks ticks) {
                                 if (line != first && out.size() - start >= budget)
                                     return true;
                                 if (nextReturn != returns.end() && *nextReturn == line) {
                                     before.reset();
                                     ++nextReturn;
                                 }
                                 if (shown_.times)
                                     out.append(time, static_cast<std::size_t>(WriteTime(clock, ticks, time) - time));
                                 reception::AppendBytesToHex(out, bytes);
                                 out += '\t';
                                 out += reception::MeaningText(reception::MeanLine(bytes, before));
                                 out += '\n';
                                 // Done after the line's meaning is made, so the line steps from
                                 // the code before it and not from its own last. A line without
                                 // codes leaves before as it was.
                                 reception::ForEachCode(bytes, [&before](std::int32_t code) { before = code; });
                                 end = line + 1;
                                 return false;
                             });
    return end;
}

char* ChunkLines::WriteLines(std::uint64_t first, std::uint64_t last, char* out) const
{
    // The direct writers below know only hex and times. Marks and meanings go through the base,
    // which comes back to this class's AppendLines and copies from a buffer.
    if (shown_.meanings || MarkCount() > 0)
        return LineSource::WriteLines(first, last, out);
    last = std::min(last, LineCount());
    if (!shown_.times)
        return store_->WriteHexLines(first, last, out);
    reception::TimeOfDayText clock;
    store_->ForEachTimedLine(first, last,
                             [&](std::uint64_t, reception::ChunkView bytes, reception::ChunkStore::Ticks ticks) {
                                 out = WriteTimedLine(clock, ticks, bytes, out);
                                 return false;
                             });
    return out;
}

char* ChunkLines::WriteTime(reception::TimeOfDayText& clock, reception::ChunkStore::Ticks ticks, char* out) const
{
    clock.Write(store_->WallTimeOf(ticks), out);
    // The tab takes the last of the kTimeLength characters, right after the clock's text, and the
    // pointer returned is where the bytes go.
    out[kTimeLength - 1] = '\t';
    return out + kTimeLength;
}

char* ChunkLines::WriteTimedLine(reception::TimeOfDayText& clock, reception::ChunkStore::Ticks ticks,
                                 reception::ChunkView bytes, char* out) const
{
    out = reception::WriteBytesToHex(bytes, WriteTime(clock, ticks, out));
    *out++ = '\n';
    return out;
}

void PlainLine::AppendText(std::uint64_t, std::uint64_t from, std::uint64_t to, std::string& out) const
{
    // Cuts in QString's own units, the same that LineLength counts, and turns only the slice into
    // UTF-8.
    to = std::min(to, LineLength(0));
    if (from < to)
        out += text_.mid(static_cast<qsizetype>(from), static_cast<qsizetype>(to - from)).toStdString();
}

// ---- positions and offsets ------------------------------------------------------

TextPos TextEnd(const LineSource& source)
{
    const std::uint64_t lines = source.LineCount();
    return lines == 0 ? TextPos{} : TextPos{lines - 1, source.LineLength(lines - 1)};
}

std::uint64_t CharacterCount(const LineSource& source)
{
    const std::uint64_t lines = source.LineCount();
    // The last line has no line feed counted after it, so this is the offset of TextEnd.
    return lines == 0 ? 0 : source.LineOffset(lines - 1) + source.LineLength(lines - 1);
}

TextPos Clamp(const LineSource& source, TextPos pos)
{
    const std::uint64_t lines = source.LineCount();
    if (lines == 0 || pos.line >= lines)
        return TextEnd(source);
    return {pos.line, std::min(pos.column, source.LineLength(pos.line))};
}

std::uint64_t OffsetOf(const LineSource& source, TextPos pos)
{
    pos = Clamp(source, pos);
    return source.LineCount() == 0 ? 0 : source.LineOffset(pos.line) + pos.column;
}

TextPos PosAtOffset(const LineSource& source, std::uint64_t offset)
{
    const std::uint64_t lines = source.LineCount();
    if (lines == 0)
        return {};
    std::uint64_t low = 0, high = lines - 1;
    while (low < high) {
        const std::uint64_t mid = low + (high - low + 1) / 2;
        if (source.LineOffset(mid) <= offset)
            low = mid;
        else
            high = mid - 1;
    }
    return {low, std::min(offset - source.LineOffset(low), source.LineLength(low))};
}

std::string TextBetween(const LineSource& source, TextPos from, TextPos to)
{
    TextReader reader(source, from, to);
    std::string text;
    // With this budget a single call runs to the end of the range.
    reader.Next(text, SIZE_MAX);
    return text;
}

TextReader::TextReader(const LineSource& source, TextPos from, TextPos to)
    : source_(&source),
      at_(Clamp(source, from)),
      to_(Clamp(source, to))
{
    // Ends given in the wrong order read as empty text rather than being swapped, and the size
    // below cannot wrap.
    if (to_ < at_)
        to_ = at_;
    size_ = OffsetOf(source, to_) - OffsetOf(source, at_);
}

TextReader::TextReader(std::shared_ptr<const LineSource> source, TextPos from, TextPos to)
    : TextReader(*source, from, to)
{
    // The delegated constructor has already used *source, so the move comes last; source_ still
    // points to the same object, now owned by keep_.
    keep_ = std::move(source);
}

std::uint64_t LineSource::AppendLines(std::uint64_t first, std::uint64_t last, std::size_t budget,
                                      std::string& out) const
{
    // out may already hold text, so the budget is measured from its size on entry.
    const std::size_t start = out.size();
    std::uint64_t line = first;
    for (; line < last && (line == first || out.size() - start < budget); ++line) {
        AppendText(line, 0, LineLength(line), out);
        out += '\n';
    }
    return line;
}

char* LineSource::WriteLines(std::uint64_t first, std::uint64_t last, char* out) const
{
    // Works in slices of about a megabyte so the whole text is not held twice. Each AppendLines
    // takes at least one line, which ends the loop as long as the source has all the lines asked
    // for.
    std::string text;
    for (std::uint64_t line = first; line < last;) {
        text.clear();
        line = AppendLines(line, last, std::size_t{1} << 20, text);
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    }
    return out;
}

void TextReader::Next(std::string& out, std::size_t budget)
{
    const std::size_t start = out.size();
    while (!AtEnd() && out.size() - start < budget) {
        // The last line is left to the slice below, because to_ may end inside it and no line feed
        // follows it.
        if (at_.column == 0 && at_.line < to_.line) {
            // Whole lines, as many as the budget takes, in one walk.
            const std::uint64_t next = source_->AppendLines(at_.line, to_.line, budget - (out.size() - start), out);
            // Progress is counted in characters by offsets, not by how much out grew, which is in
            // bytes of UTF-8.
            done_ += source_->LineOffset(next) - source_->LineOffset(at_.line);
            at_ = {next, 0};
            continue;
        }
        const std::uint64_t lineEnd = at_.line == to_.line ? to_.column : source_->LineLength(at_.line);
        // A slice of a long line ends on a byte's boundary.
        const std::uint64_t room = std::max<std::uint64_t>(3, (budget - (out.size() - start)) / 3 * 3);
        const std::uint64_t end = lineEnd - at_.column <= room ? lineEnd : at_.column + room;
        source_->AppendText(at_.line, at_.column, end, out);
        done_ += end - at_.column;
        at_.column = end;
        // Also reached when reading began at a line's very end: no text is appended, only the line
        // feed, and the next line follows.
        if (at_.column == lineEnd && at_.line < to_.line) {
            out += '\n';
            ++done_;
            at_ = {at_.line + 1, 0};
        }
    }
}

// ---- rows -------------------------------------------------------------------------

void RowIndex::Reset(const LineSource* source, std::uint64_t cellsPerRow)
{
    source_ = source;
    // At least one cell a row, since the sources divide by it.
    cellsPerRow_ = std::max<std::uint64_t>(1, cellsPerRow);
    // All of this is cleared before Update, which goes on from indexedLines_ and adds to the
    // totals. The source is only pointed to, so it must live as long as it is indexed.
    indexedLines_ = 0;
    wrapped_.clear();
    wrapped_.shrink_to_fit();
    totalExtraRows_ = 0;
    Update();
}

void RowIndex::Update()
{
    if (!source_)
        return;
    // Read once, so lines that arrive during the walk wait for the next Update.
    const std::uint64_t lines = source_->LineCount();
    // Only the lines that may wrap are looked at: a log of a hundred million
    // codegrams is indexed in a moment at any width that holds one.
    for (std::uint64_t line = source_->NextWrapping(indexedLines_, cellsPerRow_); line < lines;
         line = source_->NextWrapping(line + 1, cellsPerRow_)) {
        const std::uint64_t rows = source_->RowsOf(line, cellsPerRow_);
        if (rows > 1) {
            wrapped_.push_back({line, totalExtraRows_, rows - 1});
            totalExtraRows_ += rows - 1;
        }
    }
    indexedLines_ = std::max(indexedLines_, lines);
}

std::uint64_t RowIndex::TotalRows() const
{
    return indexedLines_ + totalExtraRows_;
}

std::uint64_t RowIndex::RowsOf(std::uint64_t line) const
{
    // A line not yet taken in counts as one row, as FirstRowOf counts it too.
    return source_ && line < indexedLines_ ? source_->RowsOf(line, cellsPerRow_) : 1;
}

std::uint64_t RowIndex::FirstRowOf(std::uint64_t line) const
{
    const auto after = std::partition_point(wrapped_.begin(), wrapped_.end(),
                                            [line](const WrappedLine& w) { return w.line < line; });
    if (after == wrapped_.begin())
        return line;
    const WrappedLine& before = *(after - 1);
    return line + before.extraRowsBefore + before.extraRows;
}

RowPos RowIndex::LineAtRow(std::uint64_t row) const
{
    const std::uint64_t total = TotalRows();
    if (total == 0)
        return {};
    row = std::min(row, total - 1);
    const auto after = std::partition_point(wrapped_.begin(), wrapped_.end(),
                                            [row](const WrappedLine& w) { return w.line + w.extraRowsBefore <= row; });
    if (after == wrapped_.begin())
        return {row, 0};
    const WrappedLine& w = *(after - 1);
    const std::uint64_t first = w.line + w.extraRowsBefore;
    if (row - first <= w.extraRows)
        return {w.line, row - first};
    return {w.line + (row - first - w.extraRows), 0};
}

std::uint64_t RowIndex::RowOf(TextPos pos) const
{
    if (!source_ || indexedLines_ == 0)
        return 0;
    // Held to the lines indexed, so a position in a line the index has not met still gives a row
    // that exists.
    pos.line = std::min(pos.line, indexedLines_ - 1);
    return FirstRowOf(pos.line) + source_->RowInLine(pos, cellsPerRow_);
}

}  // namespace morvenal::ui
