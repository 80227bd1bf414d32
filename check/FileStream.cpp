#include "check/FileStream.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/Visible.h"
#include "reception/LineFormat.h"

namespace morvenal::check {

namespace {

// The cut comes before the escaping, so an escape stays whole, though the text shown may then run
// past 60 characters.
std::string Excerpt(std::string_view line)
{
    constexpr std::size_t kShown = 60;
    std::string text = base::VisibleText(std::string(line.substr(0, kShown)));
    if (line.size() > kShown)
        text += "...";
    return "\"" + text + "\"";
}

// Why a file was refused at its first line: lines ended by CR alone read
// as one line, and that is said.
std::string NotAFile(const std::string& what, std::string_view line)
{
    return "not a Morvenal capture or a log saved with times: " + what
        + (line.find('\r') != std::string_view::npos
               ? " (its lines end in CR alone: Morvenal writes LF, and reads LF or CR LF)"
               : "");
}

// The lines of a file judged one by one, in their order, whoever read and
// parsed them.
class LineJudge {
public:
    LineJudge(Judge& judge, std::size_t problemsKept) : judge_(judge), problemsKept_(problemsKept) {}

    // Judges a line as Next handed it; false once the file is refused.
    bool Line(base::LineFile::Got got, std::string_view line, bool unended);
    // A line of a chunk at a time since the capture began, parsed already
    // (line: its text, its CR cut off): judged as Line would judge it, and
    // true; false when Line must judge it, before the first line or in a
    // log with times of day.
    bool Chunk(double ms, reception::ChunkView bytes, std::string_view line)
    {
        if (!capture_ || first_)
            return false;
        ++outcome_.lines;
        const reception::FileTimes::Placed placed = times_.Place(ms, false);
        if (placed.kind != reception::FileTimes::Placed::Kind::InOrder) {
            TimeProblem(placed.kind, line);
            return true;
        }
        Take(placed.ms, bytes);
        return true;
    }
    // A stopped reading, a failed one, the end.
    void CutShort(std::string why)
    {
        outcome_.whole = false;
        outcome_.cutShort = std::move(why);
    }
    FileOutcome Finish()
    {
        if (first_ && !outcome_.refused) {
            outcome_.refused = true;
            outcome_.problems.push_back({0, "an empty file: not a Morvenal capture or a log saved with times"});
        }
        if (!outcome_.refused)
            outcome_.lastMs = times_.Last() ? FromOrigin(*times_.Last()) : 0;
        return std::move(outcome_);
    }

private:
    double FromOrigin(double ms) const { return capture_ ? ms : ms - origin_.value_or(ms); }
    void Problem(std::string what)
    {
        ++outcome_.damaged;
        if (outcome_.problems.size() < problemsKept_)
            outcome_.problems.push_back({outcome_.lines, std::move(what)});
    }
    void TimeProblem(reception::FileTimes::Placed::Kind kind, std::string_view line)
    {
        // A parsed line's text is only needed when it is told.
        if (outcome_.problems.size() >= problemsKept_) {
            ++outcome_.damaged;
            return;
        }
        Problem(kind == reception::FileTimes::Placed::Kind::GoesBack
                    ? "the time goes back: " + Excerpt(line)
                    : "a time past the longest a log can span (31 years): " + Excerpt(line));
    }
    void Take(double placedMs, reception::ChunkView bytes)
    {
        times_.Accept(placedMs);
        if (!capture_ && !origin_)
            origin_ = placedMs;
        ++outcome_.chunks;
        outcome_.bytes += bytes.size();
        judge_.Chunk(bytes, FromOrigin(placedMs), outcome_.lines);
    }
    bool Refuse(std::uint64_t line, std::string what)
    {
        outcome_.refused = true;
        outcome_.problems.push_back({line, std::move(what)});
        return false;
    }

    Judge& judge_;
    const std::size_t problemsKept_;
    FileOutcome outcome_;
    bool capture_ = false;  // times since the capture began, else times of day
    bool first_ = true;
    reception::FileTimes times_;
    // A log's times of day count from when it began, as its first line
    // says, or from its first line: a fault is told at seconds into the
    // log, as in a capture, not at seconds since a midnight.
    std::optional<double> origin_;
    // A line's bytes, parsed where the line lies into room kept from line
    // to line.
    std::vector<std::uint8_t> bytes_;
};

bool LineJudge::Line(base::LineFile::Got got, std::string_view line, bool unended)
{
    ++outcome_.lines;
    if (got == base::LineFile::Got::TooLong) {
        if (first_)
            return Refuse(1, NotAFile("a first line longer than 1 MiB", line));
        Problem("a line longer than 1 MiB: " + Excerpt(line));
        return true;
    }
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // Morvenal ends every line of a capture: one without its end is one
    // still being written, and half a chunk is no fault of the device's.
    if (capture_ && unended) {
        Problem("the last line has no line end (the file was still being written?), not judged: " + Excerpt(line));
        return true;
    }
    if (first_) {
        first_ = false;
        const reception::CaptureLine parsed = reception::ParseCaptureLine(line);
        if (reception::IsCaptureFirstLine(line)) {
            if (line.find('\r') != std::string_view::npos)
                return Refuse(1, NotAFile("a capture's lines run into one", line));
            capture_ = true;
            return true;
        }
        if (const std::optional<double> began = reception::LogBeganTimeOfDay(line)) {
            origin_ = *began;
            times_.Accept(*began);
            return true;
        }
        if (parsed.kind != reception::CaptureLine::Kind::Chunk || !parsed.timeOfDay
            || !reception::ParseLogLine(parsed.text))
            return Refuse(1, NotAFile(Excerpt(line), line));
    }
    const reception::CaptureLine parsed = reception::ParseCaptureLine(line);
    switch (parsed.kind) {
    case reception::CaptureLine::Kind::Note: {
        // A note's time is of the file's kind, or the note is words alone.
        if (!parsed.ms || parsed.timeOfDay == capture_)
            return true;
        double ms = *parsed.ms;
        if (parsed.timeOfDay) {
            // Placed among the lines' times (a midnight counts), not taken
            // as one: what comes after is judged by the lines.
            const reception::FileTimes::Placed placed = times_.Place(ms, true);
            if (placed.kind != reception::FileTimes::Placed::Kind::InOrder)
                return true;
            if (!origin_)
                origin_ = placed.ms;
            ms = FromOrigin(placed.ms);
        }
        if (const std::optional<std::string_view> lost = reception::LinkLostOf(parsed.text))
            judge_.LinkLost(ms, outcome_.lines, std::string(*lost));
        if (const std::optional<base::LineErrors> errors = reception::LineErrorsOf(parsed.text))
            judge_.LineErrorsSeen(ms, outcome_.lines, *errors);
        return true;
    }
    case reception::CaptureLine::Kind::BadTime:
        Problem("not a time (ms, or HH:MM:SS.mmm): " + Excerpt(parsed.text));
        return true;
    case reception::CaptureLine::Kind::Untimed:
        Problem("a line without its time: " + Excerpt(line));
        return true;
    case reception::CaptureLine::Kind::Chunk:
        break;
    }
    if (parsed.timeOfDay == capture_) {
        Problem(capture_ ? "a time of day in a capture: " + Excerpt(line)
                         : "a time since a capture began in a log with times of day: " + Excerpt(line));
        return true;
    }
    const reception::FileTimes::Placed placed = times_.Place(*parsed.ms, parsed.timeOfDay);
    if (placed.kind != reception::FileTimes::Placed::Kind::InOrder) {
        TimeProblem(placed.kind, line);
        return true;
    }
    if (!reception::ParseLogLineInto(parsed.text, bytes_)) {
        Problem("not a line of a Morvenal log: " + Excerpt(line));
        return true;
    }
    Take(placed.ms, reception::ChunkView(bytes_.data(), bytes_.size()));
    return true;
}

// Next's answers that end the reading, told; false for a line.
template <typename Lines>
bool Ended(base::LineFile::Got got, Lines& in, LineJudge& judge)
{
    if (got == base::LineFile::Got::End) {
        if (in.BytesRead() < in.SizeAtOpen())
            judge.CutShort("the file shrank while it was read (" + std::to_string(in.SizeAtOpen())
                           + " bytes at the start, " + std::to_string(in.BytesRead()) + " read)");
        return true;
    }
    if (got == base::LineFile::Got::Failed) {
        judge.CutShort("reading failed: " + in.Reason());
        return true;
    }
    return false;
}

constexpr const char* kStopped = "stopped by a request to end";

template <typename Lines>
FileOutcome JudgeLines(Lines& in, Judge& judge, const std::function<bool()>& stop, std::size_t problemsKept)
{
    LineJudge lines(judge, problemsKept);
    std::string_view line;
    for (;;) {
        if (stop()) {
            lines.CutShort(kStopped);
            break;
        }
        const base::LineFile::Got got = in.Next(line);
        if (Ended(got, in, lines) || !lines.Line(got, line, in.Unended()))
            break;
    }
    return lines.Finish();
}

// A line as a worker left it: where it lies in its block, and when it is
// a chunk at a time since a capture began, its time and bytes.
struct Parsed {
    static constexpr std::uint8_t kNot = 0xFF;  // in size: Line judges it
    double ms = 0;
    std::uint32_t from = 0;
    std::uint32_t length = 0;  // its line feed cut off, a CR kept
    std::uint8_t size = kNot;
    std::uint8_t cr = 0;  // 1 when it ends in a CR
    std::array<std::uint8_t, 6> bytes{};
};

struct Block {
    // Whole lines with their line feeds; or else one answer of Next's (a
    // line too long, the last one unended, the end, a failed read) and its
    // line.
    bool lines = true;
    base::LineFile::Got got = base::LineFile::Got::Line;
    bool unended = false;
    std::vector<char> text;
    std::vector<Parsed> parsed;
    bool ready = false;
};

void ParseBlock(Block& block, std::vector<std::uint8_t>& bytes)
{
    block.parsed.clear();
    const char* text = block.text.data();
    const std::size_t size = block.text.size();
    for (std::size_t from = 0; from < size;) {
        const auto* feed = static_cast<const char*>(std::memchr(text + from, '\n', size - from));
        const std::size_t length = feed ? static_cast<std::size_t>(feed - text) - from : size - from;
        Parsed& line = block.parsed.emplace_back();
        line.from = static_cast<std::uint32_t>(from);
        line.length = static_cast<std::uint32_t>(length);
        std::string_view view(text + from, length);
        if (!view.empty() && view.back() == '\r') {
            view.remove_suffix(1);
            line.cr = 1;
        }
        const reception::CaptureLine chunk = reception::ParseCaptureLine(view);
        if (chunk.kind == reception::CaptureLine::Kind::Chunk && !chunk.timeOfDay
            && reception::ParseLogLineInto(chunk.text, bytes) && bytes.size() <= line.bytes.size()) {
            line.ms = *chunk.ms;
            line.size = static_cast<std::uint8_t>(bytes.size());
            // By hand: std::copy calls memmove, which costs more than the
            // few bytes.
            for (std::size_t i = 0; i < bytes.size(); ++i)
                line.bytes[i] = bytes[i];
        }
        from += length + 1;
    }
}

// Parsing a line costs about half again what judging it does: past three
// workers the judging thread is what the time is, and more only wake it.
std::size_t WorkersHere()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return cores >= 3 ? std::min<std::size_t>(cores - 2, 3) : 1;
}

}  // namespace

FileOutcome JudgeStreamSpread(base::LineFile& in, Judge& judge, const std::function<bool()>& stop,
                              std::size_t problemsKept, Spread spread)
{
    const std::size_t workers = spread.workers > 0 ? spread.workers : WorkersHere();
    if (workers <= 1)
        return JudgeLines(in, judge, stop, problemsKept);
    // Blocks in flight: each worker's, and as many again read ahead.
    std::vector<Block> ring(2 * workers + 2);
    std::mutex mutex;
    // Each waits for its own: the reader for room, the workers for blocks
    // to parse, this thread for the next block to judge.
    std::condition_variable roomFreed;
    std::condition_variable blockRead;
    std::condition_variable blockReady;
    std::deque<std::size_t> toParse;  // blocks read, by their number
    std::size_t judged = 0;           // blocks judged and free again
    bool readAll = false;
    bool cancelled = false;

    std::thread reader([&] {
        for (std::size_t number = 0;; ++number) {
            {
                std::unique_lock lock(mutex);
                roomFreed.wait(lock, [&] { return cancelled || number - judged < ring.size(); });
                if (cancelled)
                    break;
            }
            Block& block = ring[number % ring.size()];
            std::string_view lines;
            block.lines = in.NextLines(lines, spread.blockBytes);
            if (!block.lines) {
                block.got = in.Next(lines);
                block.unended = in.Unended();
            }
            block.text.assign(lines.begin(), lines.end());
            const bool last = !block.lines
                && (block.got == base::LineFile::Got::End || block.got == base::LineFile::Got::Failed);
            {
                std::lock_guard lock(mutex);
                if (block.lines)
                    toParse.push_back(number);
                else
                    block.ready = true;
                readAll = last;
            }
            if (block.lines)
                blockRead.notify_one();
            else
                blockReady.notify_one();
            if (last) {
                blockRead.notify_all();
                break;
            }
        }
    });
    std::vector<std::thread> parsers;
    for (std::size_t i = 0; i < workers; ++i)
        parsers.emplace_back([&] {
            std::vector<std::uint8_t> bytes;
            for (;;) {
                std::size_t number = 0;
                {
                    std::unique_lock lock(mutex);
                    blockRead.wait(lock, [&] { return cancelled || readAll || !toParse.empty(); });
                    if (cancelled || toParse.empty())
                        return;
                    number = toParse.front();
                    toParse.pop_front();
                }
                Block& block = ring[number % ring.size()];
                ParseBlock(block, bytes);
                bool awaited = false;
                {
                    std::lock_guard lock(mutex);
                    block.ready = true;
                    awaited = number == judged;
                }
                // Only the block judged next wakes the judging thread.
                if (awaited)
                    blockReady.notify_one();
            }
        });

    // However this thread leaves (the end, a refusal, a request to end, an
    // exception), the others stop and are waited for.
    struct Joined {
        std::thread& reader;
        std::vector<std::thread>& parsers;
        std::mutex& mutex;
        bool& cancelled;
        std::condition_variable& roomFreed;
        std::condition_variable& blockRead;
        ~Joined()
        {
            {
                std::lock_guard lock(mutex);
                cancelled = true;
            }
            roomFreed.notify_all();
            blockRead.notify_all();
            reader.join();
            for (std::thread& parser : parsers)
                parser.join();
        }
    } joined{reader, parsers, mutex, cancelled, roomFreed, blockRead};

    LineJudge lines(judge, problemsKept);
    for (bool going = true; going;) {
        Block& block = ring[judged % ring.size()];
        {
            std::unique_lock lock(mutex);
            blockReady.wait(lock, [&] { return block.ready; });
        }
        const std::string_view text(block.text.data(), block.text.size());
        if (!block.lines) {
            if (stop()) {
                lines.CutShort(kStopped);
                going = false;
            } else {
                going = !Ended(block.got, in, lines) && lines.Line(block.got, text, block.unended);
            }
        }
        for (std::size_t i = 0; going && block.lines && i < block.parsed.size(); ++i) {
            if (i % 256 == 0 && stop()) {
                lines.CutShort(kStopped);
                going = false;
                break;
            }
            const Parsed& line = block.parsed[i];
            // The text itself is not read here: the reader's thread wrote
            // it, and it is only needed to tell of a fault of the file.
            if (line.size != Parsed::kNot
                && lines.Chunk(line.ms, reception::ChunkView(line.bytes.data(), line.size),
                               text.substr(line.from, line.length - line.cr)))
                continue;
            going = lines.Line(base::LineFile::Got::Line, text.substr(line.from, line.length), false);
        }
        {
            std::lock_guard lock(mutex);
            block.ready = false;
            ++judged;
        }
        roomFreed.notify_one();
    }
    return lines.Finish();
}

FileOutcome JudgeStream(base::LineFile& in, Judge& judge, const std::function<bool()>& stop, std::size_t problemsKept)
{
    return JudgeLines(in, judge, stop, problemsKept);
}

FileOutcome JudgeText(std::string_view text, Judge& judge, std::size_t problemsKept)
{
    base::TextLines lines(text);
    return JudgeLines(
        lines, judge, [] { return false; }, problemsKept);
}

}  // namespace morvenal::check
