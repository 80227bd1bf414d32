#pragma once

// Looking for lines in the log: by their bytes, by the code they carry, or by
// the fault they show, judged by the rules the line's health counts by
// (Fault.h).  A query is asked of a range of lines at a time, so that a
// caller (LogFinder) can do a week of log in steps and stay lively between
// them; a range is walked at memory speed, on two cores when it is large.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ChunkStore.h"
#include "Fault.h"

namespace morvenal::reception {

class LineQuery {
public:
    using Fault = reception::Fault;

    // What the user typed: hex bytes, spaced or not, "??" for any byte
    // ("68 01 02", "680102", "68 ?? 02"); or "код N" / "code N", N decimal
    // or 0x hex.  Nothing when it is neither, with why in error.
    static std::optional<LineQuery> Parse(std::string_view text, std::string* error = nullptr);
    static LineQuery Code(std::int32_t code);
    static LineQuery Faulty(Fault fault, const FaultLimits& limits = {});

    // Whether a line matches by itself; Gap and StepOver are told by the
    // line before too, and only a scan tells them.
    bool Matches(ChunkView bytes) const;
    bool NeedsTimes() const { return kind_ == Kind::Fault && fault_ == Fault::Gap; }
    bool NeedsCodeBefore() const { return kind_ == Kind::Fault && fault_ == Fault::StepOver; }

    // The first matching line of [first, last), or last.
    std::uint64_t FindFirst(const ChunkStore& store, std::uint64_t first, std::uint64_t last) const;
    // The last matching line of [first, last).
    std::optional<std::uint64_t> FindLast(const ChunkStore& store, std::uint64_t first, std::uint64_t last) const;
    // Matching lines in [first, last).
    std::uint64_t Count(const ChunkStore& store, std::uint64_t first, std::uint64_t last) const;

private:
    enum class Kind { Bytes, Code, Fault };
    // Walks [first, last) once, calling found(line) for each match until it
    // returns true; returns that line or last.
    template <typename Found>
    std::uint64_t Scan(const ChunkStore& store, std::uint64_t first, std::uint64_t last, Found found) const;
    // A fault of a line's own bytes (a wrong length or tag, or any fault
    // the next-fault key stops at), which the store's list of faulty lines
    // answers: looked up there, not walked.
    static bool IsLineFault(Fault fault);
    template <typename Found>
    std::uint64_t ScanFaulty(const ChunkStore& store, const std::vector<std::uint64_t>& faulty, std::uint64_t first,
                             std::uint64_t last, Found found) const;
    bool PatternIn(ChunkView bytes) const;

    Kind kind_ = Kind::Bytes;
    // Bytes and Code: byte k of a match, masked, is value_[k]; a code's
    // codegram is a whole line of three bytes.
    std::vector<std::uint8_t> value_;
    std::vector<std::uint8_t> mask_;
    bool wholeLine_ = false;
    Fault fault_ = Fault::Any;
    FaultLimits limits_;
};

}  // namespace morvenal::reception
