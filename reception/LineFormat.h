#pragma once

// The lines Morvenal writes, and reads back, in one place: the log's line of
// a chunk, and a capture's lines.  The simulator replays both; the tests
// read both.
//
//   log line        BytesToHex of the chunk: "04 05 06 " (HexFormat.h)
//   capture, chunk  "<ms>\t<log line>": ms since the capture began, to a
//                   tenth
//   capture, note   "# <ms> <words>"; the first line is "# <words>", with
//                   no time
//   log with times  "HH:MM:SS.mmm\t<log line>": the time of day it came, as
//                   the window "Журнал" shows, copies and saves it

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Codegram.h"

namespace morvenal::reception {

// The bytes of a log line as written, or as copied by something that
// trimmed its last space; nothing when it is not one (an empty line is not).
std::optional<std::vector<std::uint8_t>> ParseLogLine(std::string_view line);

// Appends a capture's line for a chunk, or a note: line breaks in words are
// made spaces, so that a note stays one line.
void AppendCaptureChunk(std::string& out, double ms, ChunkView chunk);
void AppendCaptureNote(std::string& out, double ms, std::string_view words);

// A capture's line read back.
struct CaptureLine {
    enum class Kind {
        Note,     // "#...": ms and text when it has a time, text alone when not
        Chunk,    // "<ms>\t<log line>"
        BadTime,  // a tab, but no time in ms before it (text: what stood there)
        Untimed,  // no tab: a log's line, not a capture's (text: all of it)
    };
    Kind kind = Kind::Untimed;
    std::optional<double> ms;
    // A chunk's time is a time of day, ms since midnight, not ms since a
    // capture began.
    bool timeOfDay = false;
    std::string_view text;  // the log line, a note's words, or what was wrong
};
CaptureLine ParseCaptureLine(std::string_view line);

}  // namespace morvenal::reception
