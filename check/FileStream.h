#pragma once

// A capture ("Записывать в файл...") or a log saved from "Журнал" with its
// times, read a line at a time (base::LineFile) and handed to a Judge at the
// file's own times: memory does not grow with the file, nor with its
// longest line.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/LineFile.h"
#include "check/Judgement.h"

namespace morvenal::check {

struct FileProblem {
    std::uint64_t line = 0;
    std::string what;  // terminal escapes and the like shown escaped
};

struct FileOutcome {
    // Not a capture or a log with times at all: refused at its first line.
    bool refused = false;
    std::uint64_t lines = 0;
    std::uint64_t chunks = 0;
    std::uint64_t bytes = 0;
    // Lines that could not be read as one, each told; the rest judged.
    std::uint64_t damaged = 0;
    std::vector<FileProblem> problems;  // the first few of them
    double lastMs = 0;
    // Read to its end; a read that failed, or a request to end, cut it
    // short: what came before is judged, and the file does not pass.
    bool whole = true;
    std::string cutShort;  // why
};

// Reads in until its end, a failed read, or until stop() says so (asked
// between lines).
FileOutcome JudgeStream(base::LineFile& in, Judge& judge, const std::function<bool()>& stop,
                        std::size_t problemsKept = 10);
// The same outcome and judgement, the file read on a thread of its own and
// its lines parsed on others, in blocks of whole lines, while this one
// judges them in their order: a long capture in a fraction of the time.
// stop() is asked at least every 256 lines.  Memory is the blocks'
// (workers x blockBytes x a few), whatever the file holds.
struct Spread {
    std::size_t workers = 0;  // none: as many as pay here; one: no thread of its own
    std::size_t blockBytes = std::size_t{1} << 18;
};
FileOutcome JudgeStreamSpread(base::LineFile& in, Judge& judge, const std::function<bool()>& stop,
                              std::size_t problemsKept = 10, Spread spread = {});
// The same of a text in memory (a fuzzer's input, say).
FileOutcome JudgeText(std::string_view text, Judge& judge, std::size_t problemsKept = 10);

}  // namespace morvenal::check
