#include "check/FileStream.h"

#include <string_view>

#include "base/Visible.h"
#include "reception/LineFormat.h"

namespace morvenal::check {

namespace {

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

template <typename Lines>
FileOutcome JudgeLines(Lines& in, Judge& judge, const std::function<bool()>& stop, std::size_t problemsKept)
{
    FileOutcome outcome;
    std::string_view line;
    bool capture = false;  // times since the capture began, else times of day
    bool first = true;
    reception::FileTimes times;
    // A log's times of day count from when it began, as its first line
    // says, or from its first line: a fault is told at seconds into the
    // log, as in a capture, not at seconds since a midnight.
    std::optional<double> origin;
    // A line's bytes, parsed where the line lies into room kept from line
    // to line.
    std::vector<std::uint8_t> bytes;
    const auto fromOrigin = [&](double ms) { return capture ? ms : ms - origin.value_or(ms); };
    const auto problem = [&](std::string what) {
        ++outcome.damaged;
        if (outcome.problems.size() < problemsKept)
            outcome.problems.push_back({outcome.lines, std::move(what)});
    };
    for (;;) {
        if (stop()) {
            outcome.whole = false;
            outcome.cutShort = "stopped by a request to end";
            break;
        }
        const base::LineFile::Got got = in.Next(line);
        if (got == base::LineFile::Got::End) {
            if (in.BytesRead() < in.SizeAtOpen()) {
                outcome.whole = false;
                outcome.cutShort = "the file shrank while it was read (" + std::to_string(in.SizeAtOpen())
                    + " bytes at the start, " + std::to_string(in.BytesRead()) + " read)";
            }
            break;
        }
        if (got == base::LineFile::Got::Failed) {
            outcome.whole = false;
            outcome.cutShort = "reading failed: " + in.Reason();
            break;
        }
        ++outcome.lines;
        if (got == base::LineFile::Got::TooLong) {
            if (first) {
                outcome.refused = true;
                outcome.problems.push_back({1, NotAFile("a first line longer than 1 MiB", line)});
                return outcome;
            }
            problem("a line longer than 1 MiB: " + Excerpt(line));
            continue;
        }
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Morvenal ends every line of a capture: one without its end is
        // one still being written, and half a chunk is no fault of the
        // device's.
        if (capture && in.Unended()) {
            problem("the last line has no line end (the file was still being written?), not judged: " + Excerpt(line));
            continue;
        }
        if (first) {
            first = false;
            const reception::CaptureLine parsed = reception::ParseCaptureLine(line);
            if (reception::IsCaptureFirstLine(line)) {
                if (line.find('\r') != std::string_view::npos) {
                    outcome.refused = true;
                    outcome.problems.push_back({1, NotAFile("a capture's lines run into one", line)});
                    return outcome;
                }
                capture = true;
                continue;
            }
            if (const std::optional<double> began = reception::LogBeganTimeOfDay(line)) {
                origin = *began;
                times.Accept(*began);
                continue;
            }
            if (parsed.kind != reception::CaptureLine::Kind::Chunk || !parsed.timeOfDay
                || !reception::ParseLogLine(parsed.text)) {
                outcome.refused = true;
                outcome.problems.push_back({1, NotAFile(Excerpt(line), line)});
                return outcome;
            }
        }
        const reception::CaptureLine parsed = reception::ParseCaptureLine(line);
        switch (parsed.kind) {
        case reception::CaptureLine::Kind::Note: {
            // A note's time is of the file's kind, or the note is words
            // alone.
            if (!parsed.ms || parsed.timeOfDay == capture)
                continue;
            double ms = *parsed.ms;
            if (parsed.timeOfDay) {
                // Placed among the lines' times (a midnight counts), not
                // taken as one: what comes after is judged by the lines.
                const reception::FileTimes::Placed placed = times.Place(ms, true);
                if (placed.kind != reception::FileTimes::Placed::Kind::InOrder)
                    continue;
                if (!origin)
                    origin = placed.ms;
                ms = fromOrigin(placed.ms);
            }
            if (const std::optional<std::string_view> lost = reception::LinkLostOf(parsed.text))
                judge.LinkLost(ms, outcome.lines, std::string(*lost));
            if (const std::optional<base::LineErrors> errors = reception::LineErrorsOf(parsed.text))
                judge.LineErrorsSeen(ms, outcome.lines, *errors);
            continue;
        }
        case reception::CaptureLine::Kind::BadTime:
            problem("not a time (ms, or HH:MM:SS.mmm): " + Excerpt(parsed.text));
            continue;
        case reception::CaptureLine::Kind::Untimed:
            problem("a line without its time: " + Excerpt(line));
            continue;
        case reception::CaptureLine::Kind::Chunk:
            break;
        }
        if (parsed.timeOfDay == capture) {
            problem(capture ? "a time of day in a capture: " + Excerpt(line)
                            : "a time since a capture began in a log with times of day: " + Excerpt(line));
            continue;
        }
        const reception::FileTimes::Placed placed = times.Place(*parsed.ms, parsed.timeOfDay);
        switch (placed.kind) {
        case reception::FileTimes::Placed::Kind::GoesBack:
            problem("the time goes back: " + Excerpt(line));
            continue;
        case reception::FileTimes::Placed::Kind::TooLate:
            problem("a time past the longest a log can span (31 years): " + Excerpt(line));
            continue;
        case reception::FileTimes::Placed::Kind::InOrder:
            break;
        }
        if (!reception::ParseLogLineInto(parsed.text, bytes)) {
            problem("not a line of a Morvenal log: " + Excerpt(line));
            continue;
        }
        times.Accept(placed.ms);
        if (!capture && !origin)
            origin = placed.ms;
        const double ms = fromOrigin(placed.ms);
        ++outcome.chunks;
        outcome.bytes += bytes.size();
        judge.Chunk(reception::ChunkView(bytes.data(), bytes.size()), ms, outcome.lines);
    }
    if (first) {
        outcome.refused = true;
        outcome.problems.push_back({0, "an empty file: not a Morvenal capture or a log saved with times"});
    }
    outcome.lastMs = times.Last() ? fromOrigin(*times.Last()) : 0;
    return outcome;
}

}  // namespace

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
