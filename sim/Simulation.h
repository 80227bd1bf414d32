#pragma once

// What morvenal-sim sends, apart from where it sends it: the options, the
// codes (a sweep, a fixed code, random codes or the lines of a saved log),
// and the faults put in on purpose.  Each tick of the clock gives the writes
// to make in it, so the same seed gives the same bytes.

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/LineFile.h"

namespace morvenal::sim {

// A mistake on the command line; the text says which and why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#ifdef _WIN32
inline constexpr bool kHasPseudoTerminals = false;
#else
inline constexpr bool kHasPseudoTerminals = true;
#endif

// 19200 baud, ten bits a byte on the line, three bytes a codegram.
inline constexpr int kMaxRate = 640;

struct Options {
    enum class Where { Unset, Pty, Port };
    enum class Codes { Sweep, Fixed, Random, Replay };

    Where where = Where::Unset;
    std::string port;
    Codes codes = Codes::Sweep;
    double rpm = 6;  // one turn in ten seconds
    int fixed = 0;
    std::string replayFile;
    int rate = 50;
    double seconds = 0;  // 0: until Ctrl+C
    double badTags = 0;
    double split = 0;
    double drop = 0;
    double noise = 0;
    int burst = 1;
    bool quiet = false;
    // With a pseudo-terminal: the other end closing is waited out however
    // long, not for two seconds only.
    bool stay = false;
    // With a pseudo-terminal: a name of the user's own that links to it,
    // and how often the device goes away (its pseudo-terminal closed, the
    // link gone for two seconds) and comes back on a new one; 0: never.
    std::string link;
    double awayEvery = 0;
    std::string logFile;
    std::optional<std::uint64_t> seed;
    bool help = false;
};

// Raises UsageError.
Options ParseOptions(const std::vector<std::string>& args);
std::string HelpText();

using Bytes = std::vector<std::uint8_t>;

// What a replay sends: the lines of a saved or copied Morvenal log, each a
// chunk to resend; or those of a capture, each with the time it came.  The
// lines' bytes are kept end to end, so a line costs its bytes and the eight
// of its end (and eight of its time): a capture of a day replays from about
// its own size in memory, not several times it.
class Replay {
public:
    void Add(const Bytes& line)
    {
        bytes_.insert(bytes_.end(), line.begin(), line.end());
        ends_.push_back(bytes_.size());
    }
    std::size_t Lines() const { return ends_.size(); }
    bool Empty() const { return ends_.empty(); }
    Bytes Line(std::size_t i) const
    {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return Bytes(bytes_.begin() + static_cast<std::ptrdiff_t>(begin),
                     bytes_.begin() + static_cast<std::ptrdiff_t>(ends_[i]));
    }
    // Seconds from the first line, one a line; empty for a log, whose lines
    // go out at the rate asked for.
    std::vector<double> times;

private:
    Bytes bytes_;
    std::vector<std::size_t> ends_;
};

// Lines beginning with "#" say something and are skipped.  A capture's line
// is "<ms>\t<hex>", a log's just "<hex>"; a file is one or the other.
// Malformed lines are listed in errors as "NAME:LINE: why", and then nothing
// is returned.
Replay ParseReplay(const std::string& text, const std::string& name, std::vector<std::string>& errors);
// The same of a file read a line at a time: a line over
// base::LineFile::kLongestLine is an error of its own, and a read that fails
// or a stop() asked between lines ends it with nothing.
Replay ParseReplay(base::LineFile& file, const std::string& name, std::vector<std::string>& errors,
                   const std::function<bool()>& stop);

struct Counts {
    std::uint64_t codegrams = 0;
    std::uint64_t bytes = 0;
    std::uint64_t badTags = 0;
    std::uint64_t splits = 0;
    std::uint64_t drops = 0;
    std::uint64_t noise = 0;
    Counts& operator+=(const Counts& more);
};

struct Write {
    Bytes bytes;
    std::string what;  // the codegrams in it, with their codes and faults
    Counts counts;     // what it adds to the totals once written
    std::optional<std::int32_t> lastCode;
};

class Generator {
public:
    Generator(const Options& options, Replay replay, std::uint64_t seed);

    // The writes of the next tick, in order; none when a replay has ended.
    std::vector<Write> NextTick();
    bool Ended() const;
    // When the next tick is due, in seconds from the first: a tick every
    // 1/rate (times the burst), or a capture's own timing.
    double NextDue() const;

private:
    std::int32_t NextCode();
    bool Chance(double probability);

    Options options_;
    Replay replay_;
    std::size_t replayAt_ = 0;
    std::uint64_t ticks_ = 0;
    std::mt19937_64 random_;
    double phase_ = 0;
    std::uint64_t sequence_ = 0;
};

// "sent 150 codegrams, 450 bytes, code 1041 (4161); faults: ..."
std::string StatusText(const Counts& sent, std::optional<std::int32_t> code);
// "2.5 s": how long a run took, to a tenth of a second.
std::string RunTimeText(double seconds);

}  // namespace morvenal::sim
