/*
 * Writes the text lines of logs and captures and reads them back. A reader first gives a line to
 * ParseCaptureLine, which sorts it by kind and splits its time from its text; a chunk's text then
 * goes to ParseLogLineInto for the bytes, and a note's words to LinkLostOf or LineErrorsOf. The
 * views these return point into the caller's line, which must outlive them. Writers and readers
 * share the fixed phrases as constants, and times of day go through one fixed 12-character form.
 */
#include "LineFormat.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "HexFormat.h"

namespace morvenal::reception {

namespace {

void AppendMs(std::string& out, double ms)
{
    // A line read before the capture began (its start held up while the
    // reader went on) keeps its time, before 0, and its place.
    char text[32];
    // A time that would round to "-0.0" is written as "0.0": -0.04 gives "0.0", while -0.06 gives
    // "-0.1". The buffer must hold the whole number, since n is the length wanted, not the length
    // written; 1e12 takes 15 characters, and a minus one more.
    const int n = std::snprintf(text, sizeof text, "%.1f", ms > -0.05 && ms < 0 ? 0.0 : ms);
    out.append(text, static_cast<std::size_t>(n > 0 ? n : 0));
}

// A time in ms: digits, a point and digits, nothing else, after a minus for
// a line read before the capture began; not beyond what a capture can last
// either way.
// Into ms, not as an optional: one returned from a call not inlined goes
// through memory, a stall on every line of a long file.
bool ParseMs(std::string_view text, double& ms)
{
    // The sign is taken off once, so both ways of reading below see digits only, and a second
    // minus is refused by either. The limit is then tested on the size of the time, the same on
    // both sides of 0.
    const bool before = !text.empty() && text.front() == '-';
    if (before)
        text.remove_prefix(1);
    // The form the program writes, in one pass: up to 15 digits in all, 6
    // of them at most after the point.  The digits as one integer over a
    // power of ten are two exact doubles, and their quotient is rounded as
    // from_chars rounds the decimal: the same time, several times faster.
    {
        // "12.5" gives whole = 125 and fraction = 1, hence 125 / 10. Text with anything left over,
        // or with too many digits, is not refused here but goes on to the slower reading below.
        std::uint64_t whole = 0;
        std::size_t at = 0;
        while (at < text.size() && at < 15 && text[at] >= '0' && text[at] <= '9')
            whole = whole * 10 + static_cast<std::uint64_t>(text[at++] - '0');
        std::size_t fraction = 0;
        if (at > 0 && at < text.size() && text[at] == '.') {
            const std::size_t first = ++at;
            while (at < text.size() && at - first < 6 && text[at] >= '0' && text[at] <= '9')
                whole = whole * 10 + static_cast<std::uint64_t>(text[at++] - '0');
            fraction = at - first;
            if (fraction == 0)
                at = 0;  // "5.": not a time
        }
        // Fifteen digits in all at most: below 2^53, an exact double.
        if (at > 0 && at == text.size() && at - (fraction > 0 ? 1 : 0) <= 15) {
            // Indexed by the number of digits after the point, which the loop above holds to 6;
            // allowing more there needs more powers here.
            static constexpr double kTens[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
            const double value = static_cast<double>(whole) / kTens[fraction];
            if (value > kLongestFileMs)
                return false;
            ms = before ? -value : value;
            return true;
        }
    }
    // Anything longer, digit by digit as from_chars reads it; only digits
    // with a fraction or without: from_chars alone would take "35.e9",
    // "inf" and "1e12" as times too.
    const std::size_t point = text.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Without a point the first substr is the whole text. A second point lands in the part after
    // the first and is refused as a non-digit, and ".5" fails on its empty first part.
    if (!digits(text.substr(0, point)) || (point != std::string_view::npos && !digits(text.substr(point + 1))))
        return false;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must have been used up, and a number too large for a double comes back as an
    // error. ms is written only on success, so a caller's value survives a refusal.
    if (error != std::errc() || end != text.data() + text.size() || !(value >= 0) || value > kLongestFileMs)
        return false;
    ms = before ? -value : value;
    return true;
}

void TwoDigits(int value, char* out)
{
    out[0] = static_cast<char>('0' + value / 10 % 10);
    out[1] = static_cast<char>('0' + value % 10);
}

std::tm LocalTime(std::time_t seconds)
{
    // Both calls fill this caller's own tm, where std::localtime would hand out storage shared
    // between callers. They take their two arguments in opposite order.
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    return local;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day)
{
    return std::chrono::sys_days(std::chrono::year(static_cast<int>(year)) / std::chrono::month(month)
                                 / std::chrono::day(day))
        .time_since_epoch()
        .count();
}

// "HH:MM:SS.mmm", exactly (TimeOfDayText's form): ms since midnight.
std::optional<double> ParseTimeOfDay(std::string_view text)
{
    // The length is tested before the separators, so the fixed positions used here and below all
    // exist.
    if (text.size() != TimeOfDayText::kLength || text[2] != ':' || text[5] != ':' || text[8] != '.')
        return std::nullopt;
    int fields[4] = {};
    const std::size_t starts[4] = {0, 3, 6, 9};
    const std::size_t lengths[4] = {2, 2, 2, 3};
    for (std::size_t i = 0; i < 4; ++i) {
        for (std::size_t k = 0; k < lengths[i]; ++k) {
            const char c = text[starts[i] + k];
            if (c < '0' || c > '9')
                return std::nullopt;
            fields[i] = fields[i] * 10 + (c - '0');
        }
    }
    // Only the upper ends need a test, as digits alone cannot make a negative field. A second of
    // 60 is refused.
    if (fields[0] > 23 || fields[1] > 59 || fields[2] > 59)
        return std::nullopt;
    // "01:02:03.004" gives ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
    return ((fields[0] * 60.0 + fields[1]) * 60.0 + fields[2]) * 1000.0 + fields[3];
}

}  // namespace

bool ParseLogLineInto(std::string_view line, std::vector<std::uint8_t>& bytes)
{
    // clear keeps the vector's capacity, which is what makes reuse from line to line worthwhile.
    // After a refusal bytes may still hold those read before the bad character, so the result must
    // be tested first.
    bytes.clear();
    // What follows a tab is the line's meaning, words for a reader.
    line = line.substr(0, line.find('\t'));
    if (line.empty())
        return false;
    // Each byte takes three characters, the last space being optional: "04 05" and "04 05 " both
    // give two bytes, while "04 0" stops at its lone digit and "04  " at its second space.
    for (std::size_t at = 0; at < line.size(); at += 3) {
        if (at + 1 >= line.size())
            return false;
        const int high = HexDigitValue(line[at]);
        const int low = HexDigitValue(line[at + 1]);
        if (high < 0 || low < 0 || (at + 2 < line.size() && line[at + 2] != ' '))
            return false;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

std::optional<std::vector<std::uint8_t>> ParseLogLine(std::string_view line)
{
    std::vector<std::uint8_t> bytes;
    // n bytes are written in 3n characters, or 3n - 1 when trimmed; either way this reserves at
    // least n, so the vector does not grow while it is filled.
    bytes.reserve(line.size() / 3 + 1);
    if (!ParseLogLineInto(line, bytes))
        return std::nullopt;
    return bytes;
}

void AppendCaptureChunk(std::string& out, double ms, ChunkView chunk)
{
    AppendMs(out, ms);
    out += '\t';
    AppendBytesToHex(out, chunk);
    out += '\n';
}

void AppendCaptureNote(std::string& out, double ms, std::string_view words)
{
    out += "# ";
    AppendMs(out, ms);
    out += ' ';
    for (const char c : words)
        out += c == '\n' || c == '\r' ? ' ' : c;
    out += '\n';
}

int LocalUtcOffset(WallClock::time_point at)
{
    const std::time_t seconds = WallClock::to_time_t(at);
    const std::tm local = LocalTime(seconds);
    // The local date and clock are counted as if they were UTC, and the true count is taken away;
    // what remains is the offset, summer time included. Three hours ahead of UTC, second 0 reads
    // as 03:00:00 and gives 10800. tm_year counts from 1900 and tm_mon from 0, hence the two
    // additions.
    const std::int64_t asIfUtc = ((DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                                 static_cast<unsigned>(local.tm_mday))
                                       * 24
                                   + local.tm_hour)
                                      * 60
                                  + local.tm_min)
            * 60
        + local.tm_sec;
    return static_cast<int>(asIfUtc - static_cast<std::int64_t>(seconds));
}

std::string CaptureBeganText(WallClock::time_point at, int utcOffsetSeconds)
{
    using namespace std::chrono;
    // The offset is added before the split into day and time, so a shift past midnight moves the
    // date too. Rounding down, not toward zero, keeps times before 1970 on the right day.
    const auto ms = floor<milliseconds>(at.time_since_epoch()) + seconds(utcOffsetSeconds);
    const sys_days day = floor<days>(sys_time<milliseconds>(ms));
    const year_month_day date(day);
    const hh_mm_ss<milliseconds> time(ms - day.time_since_epoch());
    // The sign is printed on its own, so hours and minutes come from the size of the offset:
    // -12600 gives 210 minutes and "-03:30". Seconds of an offset are dropped.
    const int minutes = (utcOffsetSeconds < 0 ? -utcOffsetSeconds : utcOffsetSeconds) / 60;
    char text[40];
    const int n = std::snprintf(
        text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03d%c%02d:%02d", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
        static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
        static_cast<int>(time.subseconds().count()), utcOffsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(text, static_cast<std::size_t>(n > 0 ? n : 0));
}

namespace {

// Each phrase is both written and matched from here, so changing one means that files already
// saved with the old words are no longer recognised.
constexpr std::string_view kCaptureHeader = "# Morvenal capture";
constexpr std::string_view kLogHeader = "# Morvenal log, begun ";
constexpr std::string_view kLinkLost = "link lost: ";
constexpr std::string_view kLinkBack = "link back: ";
constexpr std::string_view kLineErrors = "line errors: ";

}  // namespace

bool IsCaptureFirstLine(std::string_view line)
{
    // Only the opening words are compared, and a shorter line simply fails to match, as substr
    // stops at its end.
    return line.substr(0, kCaptureHeader.size()) == kCaptureHeader;
}

std::string LogFirstLine(WallClock::time_point began)
{
    return std::string(kLogHeader) + CaptureBeganText(began, LocalUtcOffset(began));
}

std::optional<double> LogBeganTimeOfDay(std::string_view line)
{
    if (line.substr(0, kLogHeader.size()) != kLogHeader)
        return std::nullopt;
    // "2026-12-15T18:44:20.123+03:00": the local time of day stands after
    // the T.
    const std::string_view began = line.substr(kLogHeader.size());
    // 11 is the length of "2026-12-15T". The date's digits and the offset after the time are not
    // looked at.
    if (began.size() < 11 + TimeOfDayText::kLength || began[10] != 'T')
        return std::nullopt;
    return ParseTimeOfDay(began.substr(11, TimeOfDayText::kLength));
}

std::string LinkLostNote(std::string_view port, std::string_view reason)
{
    return std::string(kLinkLost) + std::string(port) + ": " + std::string(reason);
}

std::string LinkBackNote(std::string_view port)
{
    return std::string(kLinkBack) + std::string(port);
}

std::optional<std::string_view> LinkLostOf(std::string_view note)
{
    if (note.substr(0, kLinkLost.size()) != kLinkLost)
        return std::nullopt;
    return note.substr(kLinkLost.size());
}

std::string LineErrorsNote(const base::LineErrors& errors)
{
    return std::string(kLineErrors) + "overrun " + std::to_string(errors.overruns) + ", parity "
        + std::to_string(errors.parity) + ", framing " + std::to_string(errors.framing) + ", break "
        + std::to_string(errors.breaks);
}

std::optional<base::LineErrors> LineErrorsOf(std::string_view note)
{
    if (note.substr(0, kLineErrors.size()) != kLineErrors)
        return std::nullopt;
    note.remove_prefix(kLineErrors.size());
    base::LineErrors errors;
    // The words stand in the order LineErrorsNote writes them, each with the comma before it, so
    // the loop needs no separator of its own. A new count has to be added in both places.
    const std::pair<std::string_view, std::uint64_t*> parts[] = {{"overrun ", &errors.overruns},
                                                                 {", parity ", &errors.parity},
                                                                 {", framing ", &errors.framing},
                                                                 {", break ", &errors.breaks}};
    for (const auto& [word, count] : parts) {
        if (note.substr(0, word.size()) != word)
            return std::nullopt;
        note.remove_prefix(word.size());
        // Reading into an unsigned count refuses a minus, and from_chars skips no spaces, so only
        // the written form passes.
        const auto [end, problem] = std::from_chars(note.data(), note.data() + note.size(), *count);
        if (problem != std::errc() || end == note.data())
            return std::nullopt;
        note.remove_prefix(static_cast<std::size_t>(end - note.data()));
    }
    // Words after the last count make it some other note.
    if (!note.empty())
        return std::nullopt;
    return errors;
}

std::string CaptureFirstLine(WallClock::time_point began, std::string_view words)
{
    // The offset is asked for the moment the capture began, so it is the one in force then, not
    // the one in force now.
    return std::string(kCaptureHeader) + ", begun " + CaptureBeganText(began, LocalUtcOffset(began)) + ", "
        + std::string(words);
}

void TimeOfDayText::Write(WallClock::time_point at, char* out)
{
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Division rounded down, so that milliseconds stay within 0..999 before 1970 as well: -1 ms is
    // second -1 and 999 ms, where plain division would give second 0 and -1 ms.
    const std::int64_t second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    // second_ starts at INT64_MIN, which no time in ms can reach after the division, so the first
    // call always fills hms_.
    if (second != second_) {
        const std::tm local = LocalTime(static_cast<std::time_t>(second));
        TwoDigits(local.tm_hour, hms_);
        hms_[2] = ':';
        TwoDigits(local.tm_min, hms_ + 3);
        hms_[5] = ':';
        TwoDigits(local.tm_sec, hms_ + 6);
        second_ = second;
    }
    const auto milli = static_cast<int>(ms - second * 1000);
    for (int i = 0; i < 8; ++i)
        out[i] = hms_[i];
    // Exactly kLength characters are written, with no terminating zero.
    out[8] = '.';
    out[9] = static_cast<char>('0' + milli / 100);
    TwoDigits(milli % 100, out + 10);
}

CaptureLine ParseCaptureLine(std::string_view line)
{
    CaptureLine parsed;
    if (!line.empty() && line.front() == '#') {
        parsed.kind = CaptureLine::Kind::Note;
        std::string_view rest = line.substr(line.size() > 1 && line[1] == ' ' ? 2 : 1);
        const std::size_t space = rest.find(' ');
        // A time counts only when a space follows it, so "# 12.5" alone is a note with the text
        // "12.5". The two forms cannot be confused, since ParseMs refuses colons. A first line
        // such as "# Morvenal capture, ..." has neither and keeps all its words as text.
        if (double ms = 0; ParseMs(rest.substr(0, space), ms) && space != std::string_view::npos) {
            parsed.ms = ms;
            rest = rest.substr(space + 1);
        } else if (const auto time = ParseTimeOfDay(rest.substr(0, space)); time && space != std::string_view::npos) {
            parsed.ms = time;
            parsed.timeOfDay = true;
            rest = rest.substr(space + 1);
        }
        parsed.text = rest;
        return parsed;
    }
    // The first tab divides the line; a later one, before a meaning, stays in the text for
    // ParseLogLineInto to cut off.
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
        parsed.text = line;
        return parsed;
    }
    if (double ms = 0; ParseMs(line.substr(0, tab), ms))
        parsed.ms = ms;
    else {
        parsed.ms = ParseTimeOfDay(line.substr(0, tab));
        parsed.timeOfDay = parsed.ms.has_value();
    }
    // The bytes are not checked here: Chunk means only that the time was read, and the text after
    // it may still be no log line.
    parsed.kind = parsed.ms ? CaptureLine::Kind::Chunk : CaptureLine::Kind::BadTime;
    parsed.text = parsed.ms ? line.substr(tab + 1) : line.substr(0, tab);
    return parsed;
}

}  // namespace morvenal::reception
