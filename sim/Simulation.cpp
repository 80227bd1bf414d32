/*
 * Turns the command line into checked options, a saved log or capture into the lines and times of
 * a replay, and both into the writes a device would make. A Generator goes tick by tick: NextDue
 * gives the time of the next tick in seconds, then NextTick makes its writes and moves on, until a
 * replay has Ended. Codes and faults draw on one seeded engine, so the order of the draws is part
 * of what a seed reproduces. Nothing is sent from here: each Write carries its bytes, a
 * description and the counts to add once it has gone out.
 */
#include "Simulation.h"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <optional>
#include <sstream>

#include "base/Visible.h"
#include "reception/Codegram.h"
#include "reception/HexFormat.h"
#include "reception/LineFormat.h"

namespace morvenal::sim {

namespace {

// Reads the whole text as one number or raises a UsageError that names the option. Integers may be
// hexadecimal: "0x3FFF" skips two characters and is read in base 16 as 16383, while a bare "0x"
// stays decimal and fails because the x is left over. The end pointer is compared so that "50abc"
// is refused rather than read as 50; a value too large for the type fails through ec.
template <typename Number>
Number ParseNumber(const std::string& option, const std::string& text)
{
    Number value{};
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    int base = 10;
    if constexpr (std::is_integral_v<Number>) {
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            begin += 2;
            base = 16;
        }
    }
    std::from_chars_result result;
    if constexpr (std::is_integral_v<Number>)
        result = std::from_chars(begin, end, value, base);
    else
        result = std::from_chars(begin, end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end)
        throw UsageError(option + ": \"" + text + "\" is not a number");
    return value;
}

double Probability(const std::string& option, const std::string& text)
{
    const double p = ParseNumber<double>(option, text);
    // Written as a negated range so that NaN, which from_chars accepts and which fails every
    // comparison, is refused too. The checks on --sweep, --seconds and --away-every are turned
    // round for the same reason.
    if (!(p >= 0 && p <= 1))
        throw UsageError(option + ": a probability is between 0 and 1, not " + text);
    return p;
}

}  // namespace

// The limits and defaults told here are plain text, apart from the checks in ParseOptions: a
// change to the range of a code, the top rate or the size of a burst must be made in both places.
std::string HelpText()
{
    return R"(Usage: morvenal-sim (--pty | --port PORT) [options]

Plays the azimuth device: sends three-byte codegrams over a serial line at
19200 baud, 8N1, no flow control, as the device would.

Where it sends:
  --pty              make a pseudo-terminal and print its path; paste that
                     path into Morvenal's port field (Linux only)
  --port PORT        a serial device: a COM name as Morvenal knows them
                     (on Linux COM5 is /dev/ttyUSB0, or give a path such
                     as /dev/ttyUSB1); on Windows one of a null-modem pair
                     of ports, Morvenal listening on the other; or a port
                     served over the network (rfc2217://HOST:PORT,
                     tcp://HOST:PORT), the device on its far side

What it sends (one of):
  --sweep RPM        a code that counts up and wraps at 16383, RPM turns a
                     minute (the default: one turn in 10 s, 6 RPM)
  --fixed CODE       one code, decimal or 0x-hex, 0..16383
  --random           random codes
  --replay FILE      the lines of a saved or copied Morvenal log, one write
                     each, once, at --rate; those of a log saved from
                     "Журнал" with its times, or of a capture ("Записывать
                     в файл..."), each at its recorded time

How fast, how long:
  --rate N           codegrams (or replayed lines) a second, 1..640; the
                     default is 50, and 640 is all that 19200 baud carries
  --seconds S        stop after S seconds (default: until Ctrl+C)
  --stay             with --pty: when Morvenal closes the pseudo-terminal
                     (it switched to another port), wait for it to open
                     it again however long; without it, two seconds (the
                     time a switch back and forth takes), then end

A device that goes away and comes back, with no hardware (Linux):
  --link PATH        with --pty: PATH becomes a symbolic link to the
                     pseudo-terminal, a name that stays; give Morvenal
                     that name, and it follows the device back to it
  --away-every S     with --link: every S seconds the device goes away
                     (the pseudo-terminal hangs up and the link goes, as
                     when a cable is pulled), and two seconds later comes
                     back on a new pseudo-terminal under the same link

Faults on purpose, each with a probability P from 0 to 1:
  --bad-tags P       a codegram gets a wrong position tag in one byte
  --split P          a write goes out in two parts
  --drop P           a codegram loses one byte
  --noise P          a random byte is sent between codegrams
  --burst N          N codegrams go out in one write
  --seed N           the same seed gives the same codes and faults

What it shows:
  --quiet            no status line, no summary
  --log FILE         each write, with its codegrams, codes and faults
  --help             this text
)";
}

// Reads the arguments from left to right, checking each value as it comes, and leaves the rules
// that join several options to the end, so the order they are given in does not matter. Errors are
// raised as UsageError, the first one found ending the parse.
Options ParseOptions(const std::vector<std::string>& args)
{
    Options options;
    int modes = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Moves i on to the option's value, so the loop does not take it for an option; after the
        // call args[i] is the value itself, which the messages below quote. A value that begins
        // with dashes is taken as it stands.
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size())
                throw UsageError(arg + " needs a value");
            return args[++i];
        };
        if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else if (arg == "--pty") {
            if (!kHasPseudoTerminals)
                throw UsageError("--pty makes a pseudo-terminal, which only Linux has; on Windows, send to "
                                 "one of a null-modem pair of ports with --port COMn");
            // Tested under both options, so the clash is found whichever comes first; either one
            // given twice is let through.
            if (options.where == Options::Where::Port)
                throw UsageError("--pty and --port cannot both be given");
            options.where = Options::Where::Pty;
        } else if (arg == "--port") {
            if (options.where == Options::Where::Pty)
                throw UsageError("--pty and --port cannot both be given");
            options.where = Options::Where::Port;
            options.port = value();
        } else if (arg == "--sweep") {
            options.codes = Options::Codes::Sweep;
            options.rpm = ParseNumber<double>(arg, value());
            if (!(options.rpm > 0 && options.rpm <= 1e6))
                throw UsageError("--sweep: turns a minute must be above 0");
            // Counts how often a mode was given, not which: "--sweep 6 --sweep 10" makes 2 and is
            // refused below just as two different modes are.
            ++modes;
        } else if (arg == "--fixed") {
            options.codes = Options::Codes::Fixed;
            options.fixed = ParseNumber<int>(arg, value());
            if (options.fixed < 0 || options.fixed > reception::kMaxAzimuthCode)
                throw UsageError("--fixed: a code is 0..16383 (0x3FFF), not " + args[i]);
            ++modes;
        } else if (arg == "--random") {
            options.codes = Options::Codes::Random;
            ++modes;
        } else if (arg == "--replay") {
            options.codes = Options::Codes::Replay;
            options.replayFile = value();
            ++modes;
        } else if (arg == "--rate") {
            options.rate = ParseNumber<int>(arg, value());
            if (options.rate < 1)
                throw UsageError("--rate: at least 1 a second");
            if (options.rate > kMaxRate)
                throw UsageError("--rate: " + args[i]
                                 + " codegrams a second is more than 19200 baud carries; "
                                   "at most 640");
        } else if (arg == "--seconds") {
            options.seconds = ParseNumber<double>(arg, value());
            if (!(options.seconds > 0))
                throw UsageError("--seconds: must be above 0");
        } else if (arg == "--bad-tags") {
            options.badTags = Probability(arg, value());
        } else if (arg == "--split") {
            options.split = Probability(arg, value());
        } else if (arg == "--drop") {
            options.drop = Probability(arg, value());
        } else if (arg == "--noise") {
            options.noise = Probability(arg, value());
        } else if (arg == "--burst") {
            options.burst = ParseNumber<int>(arg, value());
            if (options.burst < 1 || options.burst > kMaxRate)
                throw UsageError("--burst: 1..640 codegrams a write");
        } else if (arg == "--seed") {
            options.seed = ParseNumber<std::uint64_t>(arg, value());
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--stay") {
            options.stay = true;
        } else if (arg == "--link") {
            options.link = value();
            if (options.link.empty())
                throw UsageError("--link: a path");
        } else if (arg == "--away-every") {
            options.awayEvery = ParseNumber<double>(arg, value());
            if (!(options.awayEvery >= 1))
                throw UsageError("--away-every: at least 1 second");
        } else if (arg == "--log") {
            options.logFile = value();
        } else {
            throw UsageError("unknown option " + arg + " (see --help)");
        }
    }
    // Help skips the checks that follow, so --help alone works without saying where to send. A bad
    // option beside it has already raised its error in the loop.
    if (options.help)
        return options;
    if (options.where == Options::Where::Unset)
        throw UsageError("say where to send: --pty or --port PORT (see --help)");
    if (modes > 1)
        throw UsageError("choose one of --sweep, --fixed, --random and --replay");
    if (!options.link.empty() && options.where != Options::Where::Pty)
        throw UsageError("--link is for --pty: it names the pseudo-terminal");
    if (options.awayEvery > 0 && options.link.empty())
        throw UsageError("--away-every needs --link: a device that comes back needs a name that stays");
    // A replay's writes bypass the code that makes faults and bursts, so these options would have
    // no effect; they are refused rather than ignored. --rate stays allowed, as it paces lines
    // that have no times.
    if (options.codes == Options::Codes::Replay
        && (options.badTags > 0 || options.split > 0 || options.drop > 0 || options.noise > 0 || options.burst > 1))
        throw UsageError("--replay sends the log's lines as they are; faults do not apply to it");
    return options;
}

namespace {

// The lines of a replay, one at a time, wherever they come from.
using NextLine = std::function<base::LineFile::Got(std::string_view& line)>;

// Reads every line before it decides, so that many faults can be told in one go, and gives back an
// empty replay if there was any. Times are gathered in milliseconds and at the end become seconds
// since the first: 5000, 5250 and 6000 turn into 0, 0.25 and 1. That last loop runs from the back
// because it subtracts the front, which must keep its value until all the others are done.
Replay ParseReplayLines(const NextLine& next, const std::string& name, std::vector<std::string>& errors)
{
    Replay replay;
    std::string_view line;
    std::uint64_t number = 0;
    // The caller's list may already hold errors from elsewhere; only those added after this point
    // make this replay fail.
    const std::size_t errorsBefore = errors.size();
    bool logLines = false;
    bool capture = false;
    bool timesOfDay = false;
    reception::FileTimes times;
    // A file of garbage is told in a screenful, not a line of it at a time.
    constexpr std::uint64_t kFaultsTold = 20;
    std::uint64_t faults = 0;
    // Faults past the limit are counted but not told one by one: with 25 of them, 20 are listed
    // and the closing line says 5 more.
    const auto fail = [&](const std::string& why) {
        if (++faults <= kFaultsTold)
            errors.push_back(name + ":" + std::to_string(number) + ": " + why);
    };
    for (;;) {
        const base::LineFile::Got got = next(line);
        if (got == base::LineFile::Got::End)
            break;
        // A failed read ends everything at once, and line then holds the reason instead of text
        // from the file.
        if (got == base::LineFile::Got::Failed) {
            errors.push_back(name + ": " + std::string(line));
            return {};
        }
        // Counted before any line is passed over, so the number in a message matches the line in
        // the file, notes and overlong lines included.
        ++number;
        if (got == base::LineFile::Got::TooLong) {
            fail("a line longer than 1 MiB");
            continue;
        }
        // A file with Windows line ends leaves a carriage return on each line, which is not part
        // of its content.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const reception::CaptureLine parsed = reception::ParseCaptureLine(line);
        // A continue in here goes on to the next line of the file; only timed and untimed lines
        // leave the switch by break and have their bytes read below.
        switch (parsed.kind) {
        case reception::CaptureLine::Kind::Note:
            continue;
        case reception::CaptureLine::Kind::BadTime:
            fail("not a time (ms, or HH:MM:SS.mmm): \"" + base::VisibleText(std::string(parsed.text.substr(0, 40)))
                 + "\"");
            continue;
        case reception::CaptureLine::Kind::Chunk: {
            (parsed.timeOfDay ? timesOfDay : capture) = true;
            const reception::FileTimes::Placed placed = times.Place(*parsed.ms, parsed.timeOfDay);
            if (placed.kind == reception::FileTimes::Placed::Kind::GoesBack) {
                fail("the time goes back");
                continue;
            }
            if (placed.kind == reception::FileTimes::Placed::Kind::TooLate) {
                fail("a time past the longest a log can span (31 years)");
                continue;
            }
            // Reached only by a time that was placed well; one that was refused is not accepted
            // and does not enter the times.
            times.Accept(placed.ms);
            // Stored before the bytes are parsed, so a line that fails below leaves one time more
            // than there are lines. That does no harm: the fault makes the whole replay be
            // dropped, and in a replay that is returned the two keep step.
            replay.times.push_back(placed.ms);
            break;
        }
        case reception::CaptureLine::Kind::Untimed:
            logLines = true;
            break;
        }
        std::optional<Bytes> bytes = reception::ParseLogLine(parsed.text);
        if (!bytes) {
            fail("not a line of a Morvenal log or capture: \"" + base::VisibleText(std::string(line.substr(0, 40)))
                 + (line.size() > 40 ? "..." : "") + "\"");
            continue;
        }
        replay.Add(*bytes);
    }
    if (faults > kFaultsTold)
        errors.push_back(name + ": " + std::to_string(faults - kFaultsTold) + " more lines that cannot be played");
    // The two checks for mixed kinds speak only when nothing else went wrong, and the second only
    // if the first was silent, so one muddled file does not draw several complaints about the same
    // thing.
    if (logLines && !replay.times.empty() && errors.size() == errorsBefore)
        errors.push_back(name + ": lines with times and lines without: a capture or a log, not both");
    if (capture && timesOfDay && errors.size() == errorsBefore)
        errors.push_back(name + ": times since a capture began and times of day: a capture or a log, not both");
    if (errors.size() > errorsBefore)
        return {};
    // Times count from the first line, which goes out at once.
    for (std::size_t i = replay.times.size(); i-- > 0;)
        replay.times[i] = (replay.times[i] - replay.times.front()) / 1000.0;
    // An empty log is a log too: it sends nothing.
    return replay;
}

}  // namespace

// Both forms feed the same parser and differ only in where a line comes from; this one has its
// text in memory already, so it takes no stop function.
Replay ParseReplay(const std::string& text, const std::string& name, std::vector<std::string>& errors)
{
    base::TextLines lines(text);
    return ParseReplayLines([&lines](std::string_view& line) { return lines.Next(line); }, name, errors);
}

Replay ParseReplay(base::LineFile& file, const std::string& name, std::vector<std::string>& errors,
                   const std::function<bool()>& stop)
{
    // A line is only a view, so the text of a failure must live outside the lambda that sets it;
    // the parser reads it after the lambda has returned.
    std::string failure;
    return ParseReplayLines(
        [&](std::string_view& line) {
            // Asked before each line, so a request to end is heeded even in the midst of a very
            // long file. It is passed on as a failed read, and what was parsed so far is dropped.
            if (stop()) {
                line = failure = "stopped by a request to end while reading";
                return base::LineFile::Got::Failed;
            }
            const base::LineFile::Got got = file.Next(line);
            if (got == base::LineFile::Got::Failed)
                line = failure = "reading failed: " + file.Reason();
            return got;
        },
        name, errors);
}

// Adds one write's counts to a running total. A field added to Counts must be added here as well,
// or its total never grows.
Counts& Counts::operator+=(const Counts& more)
{
    codegrams += more.codegrams;
    bytes += more.bytes;
    badTags += more.badTags;
    splits += more.splits;
    drops += more.drops;
    noise += more.noise;
    return *this;
}

Generator::Generator(const Options& options, Replay replay, std::uint64_t seed)
    : options_(options),
      replay_(std::move(replay)),
      random_(seed)
{
}

// A probability of 0 draws nothing from the engine, so turning a fault on shifts the draws after
// it: one seed repeats its codes and faults only under the same options. Draws lie from 0 up to
// but not including 1, so a probability of 1 comes true each time.
bool Generator::Chance(double probability)
{
    return probability > 0 && std::uniform_real_distribution<double>(0, 1)(random_) < probability;
}

// A timed replay gives the next line's own time, and the last line's once all are played.
// Otherwise the time is worked out from the number of ticks rather than added up, so rounding does
// not build up: after 3 ticks of 10 codegrams at 50 a second the next is due at 0.6 s.
double Generator::NextDue() const
{
    if (options_.codes == Options::Codes::Replay && !replay_.times.empty())
        return replayAt_ < replay_.times.size() ? replay_.times[replayAt_] : replay_.times.back();
    const int perTick = options_.codes == Options::Codes::Replay ? 1 : options_.burst;
    return static_cast<double>(ticks_) * perTick / options_.rate;
}

bool Generator::Ended() const
{
    return options_.codes == Options::Codes::Replay && replayAt_ >= replay_.Lines();
}

std::int32_t Generator::NextCode()
{
    switch (options_.codes) {
    case Options::Codes::Fixed:
        return options_.fixed;
    case Options::Codes::Random:
        // The mask works as a range because 16383 is fourteen one bits: it keeps the low bits of
        // the draw, giving 0 to 16383.
        return static_cast<std::int32_t>(random_() & reception::kMaxAzimuthCode);
    case Options::Codes::Sweep:
    case Options::Codes::Replay:
        break;
    }
    // The phase keeps the fraction that the code drops, so the speed comes out right over time. At
    // 6 turns a minute and 50 codegrams a second each step is 16384 * 6 / 60 / 50 = 32.768, giving
    // 0, 32, 65, 98 from a phase of 0. The fmod wraps it into a turn even when one step is longer
    // than that.
    const std::int32_t code = static_cast<std::int32_t>(std::floor(phase_)) & reception::kMaxAzimuthCode;
    phase_ = std::fmod(phase_ + (reception::kMaxAzimuthCode + 1) * options_.rpm / 60.0 / options_.rate,
                       reception::kMaxAzimuthCode + 1.0);
    return code;
}

// Makes the writes of one tick, in the order they must go out: the codegrams, in one write or two,
// then perhaps a noise byte. The faults are drawn in a fixed order, tag, drop, split, noise;
// moving one would change what a given seed yields.
std::vector<Write> Generator::NextTick()
{
    if (Ended())
        return {};
    ++ticks_;
    std::vector<Write> writes;
    if (options_.codes == Options::Codes::Replay) {
        Bytes line = replay_.Line(replayAt_++);
        const std::size_t size = line.size();
        Write write{std::move(line), "line " + std::to_string(replayAt_), {}, std::nullopt};
        // Counts the line as one codegram, whatever number of bytes it holds.
        write.counts.codegrams = 1;
        write.counts.bytes = size;
        writes.push_back(std::move(write));
        return writes;
    }

    Write burst;
    for (int k = 0; k < options_.burst; ++k) {
        const std::int32_t code = NextCode();
        const auto encoded = reception::EncodeCodegram(code);
        Bytes bytes(encoded.begin(), encoded.end());
        std::string faults;
        if (Chance(options_.badTags)) {
            const auto at = static_cast<std::size_t>(random_() % 3);
            // Any of the three other tags.
            const auto wrong = static_cast<std::uint8_t>((at + 1 + random_() % 3) % 4);
            // Clears the low two bits, where the tag sits, and puts the wrong one in, leaving the
            // rest of the byte as it was. For byte 2 with a draw that leaves 1, the tag is (2 + 1
            // + 1) % 4 = 0; adding 1 to 3 never comes back to the byte's own position.
            bytes[at] = static_cast<std::uint8_t>((bytes[at] & ~3u) | wrong);
            faults += " bad-tag@" + std::to_string(at);
            ++burst.counts.badTags;
        }
        // Drawn independently of the tag, so one codegram can have both faults, and the byte lost
        // may be the very one that was mistagged; both are counted all the same.
        if (Chance(options_.drop)) {
            const auto at = static_cast<std::size_t>(random_() % 3);
            bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at));
            faults += " drop@" + std::to_string(at);
            ++burst.counts.drops;
        }
        // The number runs on through the whole run, over bursts and damaged codegrams alike.
        ++sequence_;
        ++burst.counts.codegrams;
        burst.lastCode = code;
        if (!burst.what.empty())
            burst.what += "; ";
        // Appended piece by piece: GCC 12 at -O3 warns -Wrestrict of a
        // chain of temporaries here.
        burst.what += '#';
        burst.what += std::to_string(sequence_);
        burst.what += ' ';
        burst.what += reception::CodeText(code);
        burst.what += faults;
        burst.bytes.insert(burst.bytes.end(), bytes.begin(), bytes.end());
    }
    burst.counts.bytes = burst.bytes.size();
    // A split needs two bytes at least, and the cut falls from 1 to size - 1, so neither part is
    // empty: three bytes are cut after the first or the second.
    if (burst.bytes.size() >= 2 && Chance(options_.split)) {
        const auto at = static_cast<std::ptrdiff_t>(1 + random_() % (burst.bytes.size() - 1));
        // The codegrams count once they are whole on the line: with part 2.
        Write second{Bytes(burst.bytes.begin() + at, burst.bytes.end()), burst.what + " split, part 2", burst.counts,
                     burst.lastCode};
        // The second part starts with all the burst's counts, but must have its own byte count, or
        // the bytes would be counted twice. A burst of 6 cut at 4 counts 4 bytes and no codegram,
        // then 2 bytes and both codegrams.
        second.counts.bytes = second.bytes.size();
        ++second.counts.splits;
        // Shortened only now, since the second part was copied from the full burst above.
        burst.bytes.resize(static_cast<std::size_t>(at));
        burst.what += " split, part 1";
        burst.counts = Counts{};
        burst.counts.bytes = burst.bytes.size();
        burst.lastCode.reset();
        writes.push_back(std::move(burst));
        writes.push_back(std::move(second));
    } else {
        writes.push_back(std::move(burst));
    }
    // Drawn once a tick, not once a codegram: with a burst of 10 there is at most one noise byte
    // after all ten, in a write of its own that is never split.
    if (Chance(options_.noise)) {
        Write noise{Bytes{static_cast<std::uint8_t>(random_())}, "noise", {}, std::nullopt};
        noise.counts.noise = 1;
        noise.counts.bytes = 1;
        writes.push_back(std::move(noise));
    }
    return writes;
}

namespace {

// "1 codegram", "2 codegrams".
std::string Counted(std::uint64_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Puts the totals in one line, for instance "sent 1 codegram, 3 bytes, code ...; faults: 0 bad
// tags, 0 split, 0 dropped, 0 noise". The code is left out while there is none.
std::string StatusText(const Counts& c, std::optional<std::int32_t> code)
{
    std::string text = "sent " + Counted(c.codegrams, "codegram", "codegrams") + ", "
        + Counted(c.bytes, "byte", "bytes");
    if (code)
        text += ", code " + reception::CodeText(*code);
    text += "; faults: " + Counted(c.badTags, "bad tag", "bad tags") + ", " + std::to_string(c.splits) + " split, "
        + std::to_string(c.drops) + " dropped, " + std::to_string(c.noise) + " noise";
    return text;
}

// Rounds to a tenth, so 12.34 gives "12.3 s"; snprintf cuts off what would not fit rather than
// write past the buffer.
std::string RunTimeText(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace morvenal::sim
