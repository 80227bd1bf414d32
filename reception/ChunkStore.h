#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Codegram.h"
#include "MonotonicTime.h"

namespace morvenal::reception {

// A value for every line, a byte each: lines are kept in blocks of
// kBlock, and a line whose value does not fit a byte (kEscape) keeps it in a
// short list of its own, in line order, found by halving.  The log's lengths
// and its time steps are both kept so.
template <typename Wide>
class ByteColumn {
public:
    static constexpr std::size_t kBlock = std::size_t{1} << 20;
    static constexpr std::uint8_t kEscape = 0xFF;

    // The value of the next line: the byte when it fits, else wide.
    void Append(std::uint64_t line, bool fits, std::uint8_t byte, Wide wide)
    {
        if (line % kBlock == 0)
            blocks_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kBlock));
        if (!fits || byte == kEscape) {
            byte = kEscape;
            escaped_.push_back({line, wide});
        }
        blocks_.back()[line % kBlock] = byte;
    }
    std::uint8_t Byte(std::uint64_t line) const { return blocks_[line / kBlock][line % kBlock]; }
    // The block that holds line, for a walk through it.
    const std::uint8_t* Block(std::uint64_t line) const { return blocks_[line / kBlock].get(); }
    // The wide value of a line whose byte is kEscape.
    Wide Escaped(std::uint64_t line) const
    {
        const auto found = std::lower_bound(escaped_.begin(), escaped_.end(), line,
                                            [](const Entry& entry, std::uint64_t key) { return entry.line < key; });
        return found->value;
    }
    void Clear()
    {
        blocks_.clear();
        blocks_.shrink_to_fit();
        escaped_.clear();
        escaped_.shrink_to_fit();
    }
    std::uint64_t ReservedBytes() const { return blocks_.size() * kBlock + escaped_.capacity() * sizeof(Entry); }

private:
    struct Entry {
        std::uint64_t line;
        Wide value;
    };
    std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
    std::vector<Entry> escaped_;
};

// A full value for every kGroup-th line, in blocks: where a walk or a
// halving starts.
template <typename Value>
class GroupColumn {
public:
    static constexpr std::size_t kBlock = std::size_t{1} << 15;

    void Append(std::uint64_t group, Value value)
    {
        if (group % kBlock == 0)
            blocks_.push_back(std::make_unique_for_overwrite<Value[]>(kBlock));
        blocks_.back()[group % kBlock] = value;
    }
    Value operator[](std::uint64_t group) const { return blocks_[group / kBlock][group % kBlock]; }
    // The last group's value, to raise it.
    Value& Last(std::uint64_t group) { return blocks_[group / kBlock][group % kBlock]; }
    void Clear()
    {
        blocks_.clear();
        blocks_.shrink_to_fit();
    }
    std::uint64_t ReservedBytes() const { return blocks_.size() * kBlock * sizeof(Value); }

private:
    std::vector<std::unique_ptr<Value[]>> blocks_;
};

// Every received chunk, compactly: the bytes one after another, each line's
// length in a byte, and a full start only every kGroup lines.  A 3-byte chunk
// costs 3 + 1 + 8 / kGroup bytes; a line of kLong bytes or more keeps its
// length in a short list of its own.  Storage grows in large blocks, never
// per chunk, and offsets are 64-bit, so the store stays right past 4 GiB.
// Text is made only when asked for.
//
// Each line's time (when the reader took the chunk from the driver) is kept
// to a tick, a tenth of a millisecond, counted from the store's start: a
// byte a line for the ticks since the line before, a full time at each
// group's start, and a full time in a short list of its own for a step of
// kJump ticks or more (25.5 ms: slower than 40 lines a second) or a step
// back.  A line costs 1 + 8 / kGroup bytes more for it.  Lengths and steps
// are each a ByteColumn, the starts and the groups' times a GroupColumn.
class ChunkStore {
public:
    // Ticks since the store's start.
    using Ticks = reception::Ticks;
    using Tick = reception::Tick;
    // The moment the store began, on the reader's clock and on the wall
    // clock, taken together once: a line's wall time is its reader's time
    // placed against this pair, so a change of the system clock during the
    // run moves none of them.
    struct Start {
        MonotonicTime monotonic;
        WallClock::time_point wall;
    };
    // Starts now.
    ChunkStore();
    // The start is moved back to a whole tick of the reader's clock, so
    // that the ticks between two lines are those between their times
    // (TickOf), whatever the start.
    explicit ChunkStore(Start start);

    // A chunk as received at a time; without one, at the store's start.
    void Append(ChunkView chunk, MonotonicTime at);
    void Append(ChunkView chunk) { Append(chunk, start_.monotonic); }
    // Forgets everything and gives the memory back.
    void Clear();
    // The device went away and is back: the next line is the first after a
    // return.
    void MarkReturn();
    // The lines that came first after each return, in order.
    const std::vector<std::uint64_t>& Returns() const { return returns_; }
    // The last of them at or before line, if any.
    std::optional<std::uint64_t> LastReturnAtOrBefore(std::uint64_t line) const;
    // What a reader of the log is told of the stream between its lines:
    // the link lost and back, the port switched.  Not lines: the count and
    // the search know nothing of them.  Each comes before line (LineCount()
    // when it was noted), at ticks, in words as a capture notes them.
    struct Note {
        std::uint64_t line;
        Ticks ticks;
        std::string text;
    };
    void AddNote(std::string text, MonotonicTime at);
    const std::vector<Note>& Notes() const { return notes_; }
    // The UART saw an error of the line: the next line is the first after
    // it.  The lines that came first after each, in order.
    void MarkLineError();
    const std::vector<std::uint64_t>& LineErrorLines() const { return lineErrors_; }
    // The lines that hold no whole codegram (HoldsNoWholeCodegram), in
    // order, noted as they are appended: the next fault and a search for a
    // wrong length or tag look them up instead of walking the log.  Kept
    // while they are few, at most a line in kFaultyShare after the first
    // kFaultyKept (8 bytes a line in 256: a share of the store's memory
    // below 1 %); past that, nothing: the searches walk.
    const std::vector<std::uint64_t>* FaultyLines() const { return faultyKept_ ? &faulty_ : nullptr; }
    static constexpr std::uint64_t kFaultyShare = 256;
    static constexpr std::size_t kFaultyKept = 4096;

    std::uint64_t LineCount() const { return lineCount_; }
    std::uint64_t ByteCount() const { return byteCount_; }
    // Offset of the line's first byte among all stored bytes.
    std::uint64_t LineStart(std::uint64_t line) const;
    std::uint64_t LineLength(std::uint64_t line) const;
    // The first line at or after from longer than length bytes; LineCount()
    // when there is none.  A view wraps only such lines, and finds them
    // without a look at each of the short ones.
    std::uint64_t NextLongerThan(std::uint64_t from, std::uint64_t length) const;
    std::uint8_t ByteAt(std::uint64_t offset) const;
    // Copies count bytes from offset into out.
    void CopyBytes(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) const;
    // Appends BytesToHex of bytes [from, to) of the line to out.
    void AppendHex(std::uint64_t line, std::uint64_t from, std::uint64_t to, std::string& out) const;
    // Appends BytesToHex of whole lines [first, last), each followed by a
    // line feed, until out has grown by budget bytes or more (one line at
    // least); returns the line after the last one appended.  Walks the
    // bytes in order, so a paste of a week of lines is made at memory speed.
    std::uint64_t AppendHexLines(std::uint64_t first, std::uint64_t last, std::size_t budget, std::string& out) const;
    // The same for all of [first, last), written at out, which has room for
    // it (3 bytes a byte and a line feed a line); returns where it ended.
    char* WriteHexLines(std::uint64_t first, std::uint64_t last, char* out) const;

    const Start& Started() const { return start_; }
    Ticks TicksOf(MonotonicTime at) const;
    Ticks TicksOf(WallClock::time_point at) const;
    Ticks LineTicks(std::uint64_t line) const;
    WallClock::time_point WallTimeOf(Ticks ticks) const
    {
        return start_.wall + std::chrono::duration_cast<WallClock::duration>(Tick(ticks));
    }
    WallClock::time_point LineWallTime(std::uint64_t line) const { return WallTimeOf(LineTicks(line)); }
    // The first line of [0, LineCount()) taken at ticks or later, by
    // halving: lines are taken in time order.  LineCount() when none was.
    std::uint64_t FirstLineAtOrAfter(Ticks ticks) const;

    // Calls visit(line, bytes) for each line of [first, last) in order,
    // until it returns true; returns that line, or last.  The bytes are
    // where they are stored, or a copy for a line that crosses a block;
    // they last until the next call.  Walks the bytes in order: a scan of a
    // week of lines goes at memory speed.
    template <typename Visit>
    std::uint64_t ForEachLine(std::uint64_t first, std::uint64_t last, Visit visit) const;
    // The same with each line's ticks: visit(line, bytes, ticks); and the
    // ticks alone: visit(line, ticks).
    template <typename Visit>
    std::uint64_t ForEachTimedLine(std::uint64_t first, std::uint64_t last, Visit visit) const;
    template <typename Visit>
    std::uint64_t ForEachTime(std::uint64_t first, std::uint64_t last, Visit visit) const;

    // Calls found(line) for each line of [first, last) that matches, in
    // order, until it returns true; returns that line, or last.  A line of
    // three bytes b matches when (b[k] & mask[k]) == value[k] for each k;
    // any other line when other(bytes) says so.  Where eight lines of
    // three stand together, as in nearly all of a log, their lengths are
    // read as one word and their bytes compared as eight words, not a line
    // at a time.
    template <typename Found, typename Other>
    std::uint64_t ForEachThreeByteMatch(std::uint64_t first, std::uint64_t last, std::array<std::uint8_t, 3> value,
                                        std::array<std::uint8_t, 3> mask, Found found, Other other) const;
    // The walk under it: eight(line, p) for each eight lines of three bytes
    // that stand together in a block, their 24 bytes at p (a 25th, stored,
    // may be read past them), returning which of them to stop at (0 to 7)
    // or -1; one(line, bytes) for every other line, returning true to stop
    // there.  Returns the line stopped at, or last.
    template <typename Eight, typename One>
    std::uint64_t ForEightThreeByteLines(std::uint64_t first, std::uint64_t last, Eight eight, One one) const;

    // Bytes held by the blocks allocated so far.
    std::uint64_t ReservedBytes() const;

    // Three bytes from p as b0 | b1 << 8 | b2 << 16, read as one word whose
    // fourth byte, p[3], must be readable and is dropped.
    static std::uint32_t ThreeBytesAt(const std::uint8_t* p)
    {
        std::uint32_t x;
        std::memcpy(&x, p, 4);
        if constexpr (std::endian::native == std::endian::big)
            x = ((x >> 24) & 0xFF) | ((x >> 8) & 0xFF00) | ((x << 8) & 0xFF0000);
        return x & 0xFFFFFF;
    }

    static constexpr std::size_t kByteBlock = std::size_t{1} << 20;
    // Lines per full start: finding a line's start adds up at most this many
    // lengths, a few nanoseconds.
    static constexpr std::size_t kGroup = 32;
    // Lines per span whose longest length is kept.
    static constexpr std::size_t kSpan = 4096;
    static constexpr std::size_t kLengthBlock = ByteColumn<std::uint64_t>::kBlock;  // lines
    // A length or a time step of this value is in the column's own list.
    static constexpr std::uint8_t kLong = ByteColumn<std::uint64_t>::kEscape;
    static constexpr std::uint8_t kJump = ByteColumn<Ticks>::kEscape;

private:
    // The ticks of line, from those of the line before it: the one place a
    // step is read.
    Ticks NextTicks(std::uint64_t line, Ticks before) const
    {
        if (line % kGroup == 0)
            return groupTicks_[line / kGroup];
        const std::uint8_t step = steps_.Byte(line);
        return step == kJump ? steps_.Escaped(line) : before + step;
    }
    template <bool kTimes, typename Visit>
    std::uint64_t Walk(std::uint64_t first, std::uint64_t last, Visit& visit) const;
    // One line's hex and its line feed, from the line's first byte.
    char* WriteHexLine(std::uint64_t offset, std::uint64_t length, char* out) const;
    // Calls visit with each stretch of count bytes from offset that lies
    // within one block.
    template <typename Visit>
    void ForEachRun(std::uint64_t offset, std::uint64_t count, Visit visit) const;

    std::vector<std::unique_ptr<std::uint8_t[]>> bytes_;
    // Each line's length; a long one (kLong bytes or more) in the list.
    ByteColumn<std::uint64_t> lengths_;
    // The start of every kGroup-th line.
    GroupColumn<std::uint64_t> starts_;
    // The longest line of each kSpan lines.
    GroupColumn<std::uint64_t> spanLongest_;
    std::uint64_t lineCount_ = 0;
    std::uint64_t byteCount_ = 0;

    Start start_;
    // Each line's ticks since the line before; a step of kJump ticks or
    // more, or back, keeps the line's full ticks in the list.
    ByteColumn<Ticks> steps_;
    // The ticks of every kGroup-th line.
    GroupColumn<Ticks> groupTicks_;
    Ticks lastTicks_ = 0;
    // The next line, the first after what marks says came, is marked.
    void MarkNextLine(std::vector<std::uint64_t>& marks) const;
    std::vector<std::uint64_t> returns_;
    std::vector<std::uint64_t> lineErrors_;
    std::vector<std::uint64_t> faulty_;
    bool faultyKept_ = true;
    std::vector<Note> notes_;
};

template <bool kTimes, typename Visit>
std::uint64_t ChunkStore::Walk(std::uint64_t first, std::uint64_t last, Visit& visit) const
{
    last = std::min(last, lineCount_);
    if (first >= last)
        return last;
    std::uint64_t offset = LineStart(first);
    Ticks ticks = kTimes ? LineTicks(first) : 0;
    std::vector<std::uint8_t> crossing;
    // A block of lengths at a time, and the block of bytes in hand kept from
    // line to line: the inner loop reads two arrays in order and calls
    // nothing it cannot inline.
    std::uint64_t byteBlock = offset / kByteBlock;
    const std::uint8_t* data = byteBlock < bytes_.size() ? bytes_[byteBlock].get() : nullptr;
    for (std::uint64_t line = first; line < last;) {
        const std::uint64_t blockEnd = std::min(last, (line / kLengthBlock + 1) * kLengthBlock);
        const std::uint8_t* lengths = lengths_.Block(line);
        for (; line < blockEnd; ++line) {
            const std::uint8_t byte = lengths[line % kLengthBlock];
            const std::size_t at = offset % kByteBlock;
            ChunkView chunk;
            if (byte != kLong && at + byte <= kByteBlock) [[likely]] {
                if (offset / kByteBlock != byteBlock) {
                    byteBlock = offset / kByteBlock;
                    data = byteBlock < bytes_.size() ? bytes_[byteBlock].get() : nullptr;
                }
                chunk = byte == 0 ? ChunkView() : ChunkView(data + at, byte);
                offset += byte;
            } else {
                const std::uint64_t length = byte == kLong ? lengths_.Escaped(line) : byte;
                crossing.resize(static_cast<std::size_t>(length));
                CopyBytes(offset, length, crossing.data());
                chunk = ChunkView(crossing.data(), crossing.size());
                offset += length;
            }
            if constexpr (kTimes) {
                if (line != first)
                    ticks = NextTicks(line, ticks);
                if (visit(line, chunk, ticks))
                    return line;
            } else {
                if (visit(line, chunk))
                    return line;
            }
        }
    }
    return last;
}

template <typename Eight, typename One>
std::uint64_t ChunkStore::ForEightThreeByteLines(std::uint64_t first, std::uint64_t last, Eight eight, One one) const
{
    last = std::min(last, lineCount_);
    if (first >= last)
        return last;
    constexpr std::uint64_t kEightThrees = 0x0303030303030303ULL;
    std::uint64_t offset = LineStart(first);
    std::vector<std::uint8_t> crossing;
    for (std::uint64_t line = first; line < last;) {
        const std::uint64_t blockEnd = std::min(last, (line / kLengthBlock + 1) * kLengthBlock);
        const std::uint8_t* lengths = lengths_.Block(line);
        while (line < blockEnd) {
            const std::size_t at = offset % kByteBlock;
            // The last word read reaches one byte past the eighth line: a
            // byte stored, in the same block.
            if (line + 8 <= blockEnd && at + 25 <= kByteBlock && offset + 25 <= byteCount_) {
                std::uint64_t lengthsOfEight;
                std::memcpy(&lengthsOfEight, lengths + line % kLengthBlock, 8);
                if (lengthsOfEight == kEightThrees) {
                    if (const int stop = eight(line, bytes_[offset / kByteBlock].get() + at); stop >= 0)
                        return line + static_cast<std::uint64_t>(stop);
                    line += 8;
                    offset += 24;
                    continue;
                }
            }
            const std::uint8_t byte = lengths[line % kLengthBlock];
            const std::uint64_t length = byte == kLong ? lengths_.Escaped(line) : byte;
            ChunkView chunk;
            if (length != 0 && byte != kLong && at + length <= kByteBlock) {
                chunk = ChunkView(bytes_[offset / kByteBlock].get() + at, length);
            } else if (length != 0) {
                crossing.resize(static_cast<std::size_t>(length));
                CopyBytes(offset, length, crossing.data());
                chunk = ChunkView(crossing.data(), crossing.size());
            }
            offset += length;
            if (one(line, chunk))
                return line;
            ++line;
        }
    }
    return last;
}

template <typename Found, typename Other>
std::uint64_t ChunkStore::ForEachThreeByteMatch(std::uint64_t first, std::uint64_t last,
                                                std::array<std::uint8_t, 3> value, std::array<std::uint8_t, 3> mask,
                                                Found found, Other other) const
{
    const auto word = [](std::array<std::uint8_t, 3> b) {
        return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8
            | static_cast<std::uint32_t>(b[2]) << 16;
    };
    const std::uint32_t v = word(value);
    const std::uint32_t m = word(mask);
    return ForEightThreeByteLines(
        first, last,
        [&](std::uint64_t line, const std::uint8_t* p) {
            unsigned hits = 0;
            for (unsigned k = 0; k < 8; ++k)
                hits |= ((ThreeBytesAt(p + 3 * k) & m) == v ? 1U : 0U) << k;
            for (unsigned k = 0; hits != 0; ++k, hits >>= 1)
                if ((hits & 1U) != 0 && found(line + k))
                    return static_cast<int>(k);
            return -1;
        },
        [&](std::uint64_t line, ChunkView chunk) {
            const bool matches = chunk.size() == 3
                ? ((chunk[0] & mask[0]) == value[0] && (chunk[1] & mask[1]) == value[1]
                   && (chunk[2] & mask[2]) == value[2])
                : other(chunk);
            return matches && found(line);
        });
}

template <typename Visit>
std::uint64_t ChunkStore::ForEachLine(std::uint64_t first, std::uint64_t last, Visit visit) const
{
    return Walk<false>(first, last, visit);
}

template <typename Visit>
std::uint64_t ChunkStore::ForEachTimedLine(std::uint64_t first, std::uint64_t last, Visit visit) const
{
    return Walk<true>(first, last, visit);
}

template <typename Visit>
std::uint64_t ChunkStore::ForEachTime(std::uint64_t first, std::uint64_t last, Visit visit) const
{
    last = std::min(last, lineCount_);
    if (first >= last)
        return last;
    Ticks ticks = LineTicks(first);
    for (std::uint64_t line = first; line < last; ++line) {
        if (line != first)
            ticks = NextTicks(line, ticks);
        if (visit(line, ticks))
            return line;
    }
    return last;
}

}  // namespace morvenal::reception
