/*
 * Renders a log line as words and, separately, works out how many characters those words take
 * without building them. MeanLine fills the rows, MeaningText joins them, and MeaningCharacters
 * gets the same length from widths measured once, so the three have to agree on wording, separator
 * and how a line is classed. CodeBefore supplies the code from which the first step is measured.
 * Positions count UTF-16 units over UTF-8 text.
 */
#include "LineMeaning.h"

#include <array>
#include <charconv>
#include <cstdio>

#include "AzimuthHealth.h"
#include "Fault.h"

namespace morvenal::reception {

namespace {

constexpr std::string_view kSeparator = "; ";

// "0x1041  4161   91.43°  шаг    +3": a codegram, its fields each of its
// own width.  The step is "—" when there is none to measure.
std::string CodegramWords(std::int32_t code, std::optional<std::int32_t> before)
{
    char step[16];
    if (before)
        std::snprintf(step, sizeof step, "%+5d", static_cast<int>(CodeStep(*before, code)));
    else
        std::snprintf(step, sizeof step, "    \xE2\x80\x94");
    // The angle with a point whatever the locale says, as every other
    // figure of the program shows it.
    char degrees[16];
    // to_chars writes no terminating zero, so one is put where it stopped before the buffer goes
    // to %6s.
    const auto written = std::to_chars(degrees, degrees + sizeof degrees, CodeDegrees(code), std::chars_format::fixed,
                                       2);
    *written.ptr = '\0';
    char text[64];
    // Padding keeps the width at 33 characters: code 0 takes as many as 16383, and the dash after
    // four spaces fills the same five as "   +3". TheWidths measures a single sample and relies on
    // this.
    std::snprintf(text, sizeof text, "0x%04X  %5d  %6s\xC2\xB0  \xD1\x88\xD0\xB0\xD0\xB3 %s",
                  static_cast<unsigned>(code), static_cast<int>(code), degrees, step);
    return text;
}

std::string WrongTagWords(std::uint8_t wrong)
{
    int count = 0;
    std::string bytes;
    for (int n = 0; n < 3; ++n)
        if (wrong & (1U << n)) {
            if (count++ > 0)
                bytes += ", ";
            bytes += static_cast<char>('1' + n);
        }
    if (count == 1) {
        // Exactly one bit is set here, so wrong is 1, 2 or 4. With more, such as 5 (bits 0 and 2),
        // the text lists bytes "1, 3" instead.
        const Fault fault = wrong == 1 ? Fault::WrongTag1 : wrong == 2 ? Fault::WrongTag2 : Fault::WrongTag3;
        return std::string(FaultName(fault));
    }
    return "неверный признак, байты " + bytes;
}

struct Widths {
    std::uint64_t codegram;
    std::uint64_t shortLine;
    std::uint64_t longLine;
    std::array<std::uint64_t, 8> wrongTags;
};

const Widths& TheWidths()
{
    // Built on the first call and then shared. wrongTags[0] stays 0, since a three-byte line with
    // no wrong tag takes the codegram width.
    static const Widths widths = [] {
        Widths made{};
        made.codegram = CharactersOf(CodegramWords(0, std::nullopt));
        made.shortLine = CharactersOf(FaultName(Fault::Short));
        made.longLine = CharactersOf(FaultName(Fault::Long));
        for (std::uint8_t wrong = 1; wrong < 8; ++wrong)
            made.wrongTags[wrong] = CharactersOf(WrongTagWords(wrong));
        return made;
    }();
    return widths;
}

}  // namespace

std::optional<std::int32_t> CodeBefore(const ChunkStore& store, std::uint64_t line)
{
    // Nor does it reach back past a return: the step is judged afresh there.
    const std::uint64_t floor = store.LastReturnAtOrBefore(line).value_or(0);
    // A codegram is nearly always the line just before, so the look back
    // starts there and widens; a long run of faults ends it, as it would
    // leave the step unknown anyway.
    constexpr std::uint64_t kLookBack = 4096;
    std::uint64_t searched = line;
    for (std::uint64_t span = 1; span <= kLookBack && searched > floor; span *= 16) {
        const std::uint64_t from = std::max(line > span ? line - span : 0, floor);
        std::optional<std::int32_t> code;
        // Returning false keeps the walk going, so code ends as the last one in the stretch.
        store.ForEachLine(from, searched, [&code](std::uint64_t, ChunkView bytes) {
            ForEachCode(bytes, [&code](std::int32_t each) { code = each; });
            return false;
        });
        if (code)
            return code;
        searched = from;
    }
    return std::nullopt;
}

LineMeaning MeanLine(ChunkView bytes, std::optional<std::int32_t> before)
{
    LineMeaning meaning;
    // Rounds up: 7 bytes take 3 rows, and an empty line still gets one to hold its fault.
    const std::size_t rows = bytes.empty() ? 1 : (bytes.size() + 2) / 3;
    meaning.rows.resize(rows);
    meaning.faulty = HoldsNoWholeCodegram(bytes);
    if (!meaning.faulty) {
        std::uint64_t at = 0;
        std::size_t row = 0;
        ForEachCode(bytes, [&](std::int32_t code) {
            if (row > 0)
                at += kSeparator.size();
            // With rows 33 wide and a separator of 2, they begin at 0, 35, 70.
            meaning.rows[row] = {CodegramWords(code, before), at};
            at += CharactersOf(meaning.rows[row].words);
            before = code;
            ++row;
        });
        return meaning;
    }
    if (bytes.size() == 3)
        meaning.rows[0].words = WrongTagWords(WrongTags(bytes));
    else
        meaning.rows[0].words = FaultName(bytes.size() < 3 ? Fault::Short : Fault::Long);
    const std::uint64_t end = CharactersOf(meaning.rows[0].words);
    // A fault is worded in the first row only; the others stay empty and point at the end of the
    // text.
    for (std::size_t row = 1; row < rows; ++row)
        meaning.rows[row].at = end;
    return meaning;
}

LineMeaning MeanLine(const ChunkStore& store, std::uint64_t line)
{
    LineMeaning meaning;
    const std::optional<std::int32_t> before = CodeBefore(store, line);
    store.ForEachLine(line, line + 1, [&](std::uint64_t, ChunkView bytes) {
        meaning = MeanLine(bytes, before);
        return true;
    });
    return meaning;
}

std::string MeaningText(const LineMeaning& meaning)
{
    std::string text;
    bool any = false;
    for (const LineMeaning::Row& row : meaning.rows) {
        if (row.words.empty())
            continue;
        if (any)
            text += kSeparator;
        text += row.words;
        any = true;
    }
    return text;
}

std::uint64_t MeaningCharacters(ChunkView bytes)
{
    const Widths& widths = TheWidths();
    if (bytes.size() == 3) {
        const std::uint8_t wrong = WrongTags(bytes);
        return wrong == 0 ? widths.codegram : widths.wrongTags[wrong];
    }
    if (bytes.size() < 3)
        return widths.shortLine;
    // n codegrams have n - 1 separators: two give 2 * 33 + 2 = 68.
    if (const std::size_t n = MergedCodegrams(bytes))
        return n * widths.codegram + (n - 1) * kSeparator.size();
    return widths.longLine;
}

std::uint64_t MeaningRowAt(const LineMeaning& meaning, std::uint64_t character)
{
    std::uint64_t row = 0;
    // A separator counts with the row before it: characters 33 and 34 are row 0, 35 is row 1.
    // Empty rows are never chosen.
    for (std::uint64_t k = 1; k < meaning.rows.size(); ++k)
        if (!meaning.rows[k].words.empty() && meaning.rows[k].at <= character)
            row = k;
    return row;
}

std::uint64_t CharactersOf(std::string_view utf8)
{
    std::uint64_t count = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // Continuation bytes (10xxxxxx) add nothing; a lead byte from 0xF0 starts a four-byte
        // sequence, a surrogate pair in UTF-16.
        if ((byte & 0xC0) != 0x80)
            count += byte >= 0xF0 ? 2 : 1;
    }
    return count;
}

std::string_view CharactersBetween(std::string_view utf8, std::uint64_t from, std::uint64_t to)
{
    // utf8.size() also means "not reached yet", so a from past the end yields an empty view.
    std::size_t begin = utf8.size(), end = utf8.size();
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if ((byte & 0xC0) == 0x80)
            continue;
        if (count >= from && begin == utf8.size())
            begin = i;
        if (count >= to) {
            end = i;
            break;
        }
        count += byte >= 0xF0 ? 2 : 1;
    }
    // Happens when to is less than from; without it the length would wrap round.
    if (begin > end)
        begin = end;
    return utf8.substr(begin, end - begin);
}

}  // namespace morvenal::reception
