/*
 * Appends received chunks to block storage and finds them again by line number, byte offset or
 * time. Append advances several columns in step, all indexed by the line count, so the same line
 * number works in each. Reads start from the full value kept at a group's first line and add up
 * the small per-line bytes after it. Longer reads go through one splitter that hands out stretches
 * within a block, and the hex writers are built on it.
 */
#include "ChunkStore.h"

#include <algorithm>
#include <cstring>

#include "HexFormat.h"

namespace morvenal::reception {

ChunkStore::ChunkStore() : ChunkStore(Start{MonotonicClock::now(), WallClock::now()}) {}

ChunkStore::ChunkStore(Start start)
{
    // The wall clock's reading stands for the whole tick: they differ by
    // less than the tick the times are kept to.
    const MonotonicTime whole(std::chrono::duration_cast<MonotonicTime::duration>(Tick(TickOf(start.monotonic))));
    start_ = {whole, start.wall};
}

// The columns are filled before lineCount_ and byteCount_ move on, since both serve here as the
// new line's index and its start offset. An empty chunk still becomes a line, with length 0 and no
// bytes.
void ChunkStore::Append(ChunkView chunk, MonotonicTime at)
{
    const std::uint64_t line = lineCount_;
    const Ticks ticks = TicksOf(at);
    if (line % kGroup == 0) {
        starts_.Append(line / kGroup, byteCount_);
        groupTicks_.Append(line / kGroup, ticks);
        // The 0 is a filler that keeps the column dense: NextTicks takes a group's first line from
        // groupTicks_ and never reads this step.
        steps_.Append(line, true, 0, ticks);
    } else {
        // A long wait, or a time that goes back (a clock that was set back
        // under the reader): the line keeps its own time, and the lines
        // after it count from there.
        const bool fits = ticks >= lastTicks_ && ticks - lastTicks_ < kJump;
        steps_.Append(line, fits, static_cast<std::uint8_t>(ticks - lastTicks_), ticks);
    }
    lastTicks_ = ticks;
    // The narrowing cast may lose bits, harmlessly: a 300-byte chunk casts to 44, but as it does
    // not fit, the column stores kLong and puts 300 in its list.
    lengths_.Append(line, chunk.size() < kLong, static_cast<std::uint8_t>(chunk.size()), chunk.size());
    if (faultyKept_ && HoldsNoWholeCodegram(chunk)) {
        faulty_.push_back(line);
        // Both limits must be passed. The 4097th faulty line drops the list if fewer than 4097 *
        // 256 = 1048832 lines came before it; in a longer log it stays. Once dropped, it is not
        // started again until Clear, because a list with a gap would mislead a search.
        if (faulty_.size() > kFaultyKept && faulty_.size() > lineCount_ / kFaultyShare) {
            faultyKept_ = false;
            std::vector<std::uint64_t>().swap(faulty_);
        }
    }
    if (line % kSpan == 0)
        spanLongest_.Append(line / kSpan, chunk.size());
    else
        spanLongest_.Last(line / kSpan) = std::max<std::uint64_t>(spanLongest_[line / kSpan], chunk.size());
    ++lineCount_;

    std::size_t done = 0;
    // A chunk may straddle blocks: with 1048575 bytes stored, a 3-byte chunk puts one byte at the
    // end of the first block and two in a new one. A block is made only when a byte is about to go
    // into it, so after an exact fill the next one does not exist yet.
    while (done < chunk.size()) {
        const std::size_t at = byteCount_ % kByteBlock;
        if (at == 0 && byteCount_ / kByteBlock == bytes_.size())
            bytes_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kByteBlock));
        const std::size_t n = std::min(chunk.size() - done, kByteBlock - at);
        std::memcpy(bytes_[byteCount_ / kByteBlock].get() + at, chunk.data() + done, n);
        done += n;
        byteCount_ += n;
    }
}

// start_ is left alone, so lines appended afterwards still count their ticks from the original
// start.
void ChunkStore::Clear()
{
    bytes_.clear();
    bytes_.shrink_to_fit();
    lengths_.Clear();
    starts_.Clear();
    spanLongest_.Clear();
    steps_.Clear();
    groupTicks_.Clear();
    lineCount_ = 0;
    byteCount_ = 0;
    lastTicks_ = 0;
    returns_.clear();
    lineErrors_.clear();
    std::vector<std::uint64_t>().swap(faulty_);
    faultyKept_ = true;
    std::vector<Note>().swap(notes_);
}

// The mark is the number of a line that may not have come yet, so a reader can meet a mark equal
// to LineCount(). Marks stay in rising order, which LastReturnAtOrBefore needs for its halving.
void ChunkStore::MarkNextLine(std::vector<std::uint64_t>& marks) const
{
    // Two marks with no line between are one for the log.
    if (marks.empty() || marks.back() != lineCount_)
        marks.push_back(lineCount_);
}

void ChunkStore::MarkReturn()
{
    MarkNextLine(returns_);
}

void ChunkStore::AddNote(std::string text, MonotonicTime at)
{
    // Told in order, and never before the line that came before them.
    Ticks ticks = TicksOf(at);
    // With the last line at tick 500, a note timed at 480 is kept at 500.
    if (lineCount_ > 0)
        ticks = std::max(ticks, lastTicks_);
    if (!notes_.empty())
        ticks = std::max(ticks, notes_.back().ticks);
    notes_.push_back({lineCount_, ticks, std::move(text)});
}

void ChunkStore::MarkLineError()
{
    MarkNextLine(lineErrors_);
}

std::optional<std::uint64_t> ChunkStore::LastReturnAtOrBefore(std::uint64_t line) const
{
    const auto after = std::upper_bound(returns_.begin(), returns_.end(), line);
    if (after == returns_.begin())
        return std::nullopt;
    return *std::prev(after);
}

ChunkStore::Ticks ChunkStore::TicksOf(MonotonicTime at) const
{
    // Rounds down on both sides of the start, where a plain cast would round towards zero and put
    // a moment just before the start into tick 0.
    return std::chrono::floor<Tick>(at - start_.monotonic).count();
}

ChunkStore::Ticks ChunkStore::TicksOf(WallClock::time_point at) const
{
    return std::chrono::floor<Tick>(at - start_.wall).count();
}

ChunkStore::Ticks ChunkStore::LineTicks(std::uint64_t line) const
{
    const std::uint64_t group = line / kGroup;
    Ticks ticks = groupTicks_[group];
    for (std::uint64_t at = group * kGroup + 1; at <= line; ++at)
        ticks = NextTicks(at, ticks);
    return ticks;
}

std::uint64_t ChunkStore::FirstLineAtOrAfter(Ticks ticks) const
{
    if (lineCount_ == 0)
        return 0;
    // The last group that starts before ticks; the line is in it, or is
    // the next group's first.
    std::uint64_t low = 0;
    // Rounded up so that a part-filled last group is searched too: 70 lines make 3 groups.
    std::uint64_t high = (lineCount_ + kGroup - 1) / kGroup;  // groups
    while (low < high) {
        const std::uint64_t mid = low + (high - low) / 2;
        if (groupTicks_[mid] < ticks)
            low = mid + 1;
        else
            high = mid;
    }
    // Steps back one group even when group low starts exactly at ticks, because lines at the end
    // of the group before may share that tick. The walk ends at group low's first line at the
    // latest, or at lineCount_ when no group starts that late.
    const std::uint64_t from = low == 0 ? 0 : (low - 1) * kGroup;
    return ForEachTime(from, lineCount_, [ticks](std::uint64_t, Ticks at) { return at >= ticks; });
}

std::uint64_t ChunkStore::LineStart(std::uint64_t line) const
{
    const std::uint64_t group = line / kGroup;
    std::uint64_t start = starts_[group];
    // The lines before it in its group never cross a block of lengths.
    const std::uint8_t* lengths = lengths_.Block(line);
    for (std::uint64_t at = group * kGroup; at < line; ++at) {
        const std::uint8_t length = lengths[at % kLengthBlock];
        start += length == kLong ? lengths_.Escaped(at) : length;
    }
    return start;
}

std::uint64_t ChunkStore::LineLength(std::uint64_t line) const
{
    const std::uint8_t length = lengths_.Byte(line);
    return length == kLong ? lengths_.Escaped(line) : length;
}

std::uint64_t ChunkStore::NextLongerThan(std::uint64_t from, std::uint64_t length) const
{
    std::uint64_t line = from;
    while (line < lineCount_) {
        const std::uint64_t span = line / kSpan;
        const std::uint64_t end = std::min<std::uint64_t>(lineCount_, (span + 1) * kSpan);
        // Nothing in this span can qualify, so up to 4096 lines are passed with one comparison.
        // When the longest line lies before from, the loop below finds nothing and the walk goes
        // on to the next span.
        if (spanLongest_[span] <= length) {
            line = end;
            continue;
        }
        for (; line < end; ++line)
            if (LineLength(line) > length)
                return line;
    }
    return lineCount_;
}

std::uint8_t ChunkStore::ByteAt(std::uint64_t offset) const
{
    return bytes_[offset / kByteBlock][offset % kByteBlock];
}

template <typename Visit>
void ChunkStore::ForEachRun(std::uint64_t offset, std::uint64_t count, Visit visit) const
{
    // A count of 0 makes no call. The range must lie within the stored bytes, as nothing here
    // checks it.
    while (count > 0) {
        const std::size_t at = offset % kByteBlock;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kByteBlock - at));
        visit(ChunkView(bytes_[offset / kByteBlock].get() + at, n));
        offset += n;
        count -= n;
    }
}

void ChunkStore::CopyBytes(std::uint64_t offset, std::uint64_t count, std::uint8_t* out) const
{
    ForEachRun(offset, count, [&out](ChunkView run) {
        std::memcpy(out, run.data(), run.size());
        out += run.size();
    });
}

// from must not exceed to, or the unsigned difference wraps to a huge count.
void ChunkStore::AppendHex(std::uint64_t line, std::uint64_t from, std::uint64_t to, std::string& out) const
{
    ForEachRun(LineStart(line) + from, to - from, [&out](ChunkView run) { AppendBytesToHex(out, run); });
}

char* ChunkStore::WriteHexLine(std::uint64_t offset, std::uint64_t length, char* out) const
{
    ForEachRun(offset, length, [&out](ChunkView run) { out = WriteBytesToHex(run, out); });
    *out++ = '\n';
    return out;
}

std::uint64_t ChunkStore::AppendHexLines(std::uint64_t first, std::uint64_t last, std::size_t budget,
                                         std::string& out) const
{
    last = std::min(last, lineCount_);
    if (first >= last)
        return first;
    // Written through a pointer into room made once, not appended to a
    // string a line at a time: at a week of lines the difference is seconds.
    // Room is made a megabyte at a time, whatever the budget (a caller that
    // wants everything says SIZE_MAX).
    constexpr std::size_t kRoom = std::size_t{1} << 20;
    const std::size_t start = out.size();
    std::size_t at = start;
    std::uint64_t offset = LineStart(first);
    std::uint64_t line = first;
    // The budget is tested before a line, not within it, so lines stay whole and the last may
    // overshoot. The first is written even for a budget of 0, so a caller looping on the returned
    // line always advances.
    for (; line < last && (line == first || at - start < budget); ++line) {
        const std::uint64_t length = LineLength(line);
        if (at + 3 * length + 1 > out.size())
            out.resize(at + 3 * length + 1 + kRoom);
        // The position is kept as an index because resize may move the string's storage; a pointer
        // from an earlier line would then dangle.
        at = static_cast<std::size_t>(WriteHexLine(offset, length, out.data() + at) - out.data());
        offset += length;
    }
    // Cuts off the spare room, which would otherwise reach the caller as trailing zero bytes.
    out.resize(at);
    return line;
}

char* ChunkStore::WriteHexLines(std::uint64_t first, std::uint64_t last, char* out) const
{
    last = std::min(last, lineCount_);
    // An empty range must not reach LineStart, which would look up a group that may not exist.
    std::uint64_t offset = first < last ? LineStart(first) : 0;
    for (std::uint64_t line = first; line < last; ++line) {
        const std::uint64_t length = LineLength(line);
        out = WriteHexLine(offset, length, out);
        offset += length;
    }
    return out;
}

std::uint64_t ChunkStore::ReservedBytes() const
{
    // Blocks count whole however little they hold: a single stored byte adds 1 MiB for bytes_
    // alone.
    return bytes_.size() * kByteBlock + lengths_.ReservedBytes() + starts_.ReservedBytes() + steps_.ReservedBytes()
        + groupTicks_.ReservedBytes() + spanLongest_.ReservedBytes();
}

}  // namespace morvenal::reception
