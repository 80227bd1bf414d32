#pragma once

// The lines Morvenal writes, and reads back, in one place: the log's line of
// a chunk, and a capture's lines.  The simulator replays both; the tests
// read both.
//
//   log line        BytesToHex of the chunk: "04 05 06 " (HexFormat.h)
//   capture, chunk  "<ms>\t<log line>": ms since the capture began, to a
//                   tenth
//   capture, note   "# <ms> <words>"; the first line is "# Morvenal capture,
//                   begun <ISO time with its offset>, <words>", with no ms
//   log with times  "HH:MM:SS.mmm\t<log line>": the time of day it came, as
//                   the window "Журнал" shows, copies and saves it; saved,
//                   its first line is "# Morvenal log, begun <ISO time with
//                   its offset>", and its notes "# HH:MM:SS.mmm <words>"
//   meaning         a log line may end in a tab and its meaning, words for
//                   a reader that every reader here passes over

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/LineErrors.h"

#include "Codegram.h"
#include "MonotonicTime.h"

namespace morvenal::reception {

// The bytes of a log line as written, or as copied by something that
// trimmed its last space; nothing when it is not one (an empty line is not).
std::optional<std::vector<std::uint8_t>> ParseLogLine(std::string_view line);
// The same into bytes, kept from line to line by a reader of many: false
// when it is not one.
bool ParseLogLineInto(std::string_view line, std::vector<std::uint8_t>& bytes);

// Appends a capture's line for a chunk, or a note: line breaks in words are
// made spaces, so that a note stays one line.
void AppendCaptureChunk(std::string& out, double ms, ChunkView chunk);
void AppendCaptureNote(std::string& out, double ms, std::string_view words);

// A capture's first line, for one begun at that wall time in the local zone.
std::string CaptureFirstLine(WallClock::time_point began, std::string_view words);
// Whether a file's first line is a capture's, as CaptureFirstLine writes it.
bool IsCaptureFirstLine(std::string_view line);
// A saved log with times' first line, for a log begun at that wall time in
// the local zone; and, of a line of that form, the local time of day it
// began at, in ms since midnight.
std::string LogFirstLine(WallClock::time_point began);
std::optional<double> LogBeganTimeOfDay(std::string_view line);
// A capture's note of the link: "link lost: <port>: <why>" when the device
// went away, "link back: <port>" when it came back.
std::string LinkLostNote(std::string_view port, std::string_view reason);
std::string LinkBackNote(std::string_view port);
// What a note of a lost link says after its words ("<port>: <why>"), or
// nothing for any other note.
std::optional<std::string_view> LinkLostOf(std::string_view note);
// A capture's note of the line's errors seen before the next chunk:
// "line errors: overrun 0, parity 0, framing 1, break 0"; and the errors a
// note of that form tells, nothing for any other note.
std::string LineErrorsNote(const base::LineErrors& errors);
std::optional<base::LineErrors> LineErrorsOf(std::string_view note);
// When a capture began, always with the offset, "+00:00" included (an ISO
// writer's "Z" for UTC would give a reader of the file a second form):
// "2026-12-15T18:44:20.123+03:00".
std::string CaptureBeganText(WallClock::time_point at, int utcOffsetSeconds);
// The local zone's offset from UTC at that moment, in seconds.
int LocalUtcOffset(WallClock::time_point at);

// A wall-clock time as the local time of day, "HH:MM:SS.mmm", as a log with
// times shows it.  The system's conversion (time zone, summer time) is asked
// once a second of times, not once a line: a save of a week of lines makes a
// hundred million of these.  One per thread.
class TimeOfDayText {
public:
    static constexpr int kLength = 12;
    // Writes kLength characters at out.
    void Write(WallClock::time_point at, char* out);

private:
    std::int64_t second_ = INT64_MIN;
    char hms_[8] = {};
};

// A capture's line read back.
struct CaptureLine {
    enum class Kind {
        Note,     // "#...": ms and text when it has a time (ms, or a time of
                  // day), text alone when not
        Chunk,    // "<ms>\t<log line>"
        BadTime,  // a tab, but no time in ms before it (text: what stood there)
        Untimed,  // no tab: a log's line, not a capture's (text: all of it)
    };
    Kind kind = Kind::Untimed;
    std::optional<double> ms;
    // A chunk's or a note's time is a time of day, ms since midnight, not
    // ms since a capture began.
    bool timeOfDay = false;
    std::string_view text;  // the log line, a note's words, or what was wrong
};
CaptureLine ParseCaptureLine(std::string_view line);

// The longest a capture, or a log with times, can span: about 31 years.
// Every time read from a file lies within it, so that the store, the health
// and the judgement, which count time in 64-bit nanoseconds, can hold it.
inline constexpr double kLongestFileMs = 1e12;

// The times of a file's chunks, in the order they stand, each as ms from
// the file's start of counting.  A log's times of day roll over at
// midnight: back by more than half a day is the next morning.
class FileTimes {
public:
    struct Placed {
        enum class Kind {
            InOrder,
            GoesBack,  // before the last time accepted
            TooLate,   // past kLongestFileMs: too many midnights
        };
        Kind kind = Kind::InOrder;
        double ms = 0;
    };
    // Where a chunk's time falls; a midnight passed counts even when the
    // line is refused.  Inline: a long file asks it of every line.
    Placed Place(double ms, bool timeOfDay)
    {
        constexpr double kDay = 24 * 3600 * 1000.0;
        double at = ms + days_;
        if (timeOfDay && last_ && at + kDay / 2 < *last_) {
            days_ += kDay;
            at += kDay;
        }
        if (!(at <= kLongestFileMs))
            return {Placed::Kind::TooLate, at};
        if (last_ && at < *last_)
            return {Placed::Kind::GoesBack, at};
        return {Placed::Kind::InOrder, at};
    }
    // The line was taken: later ones are compared with its time.
    void Accept(double ms) { last_ = ms; }
    const std::optional<double>& Last() const { return last_; }

private:
    double days_ = 0;
    std::optional<double> last_;
};

}  // namespace morvenal::reception
