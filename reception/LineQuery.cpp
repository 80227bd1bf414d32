#include "LineQuery.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>

#include "AzimuthHealth.h"
#include "base/TwoHalves.h"
#include "HexFormat.h"
#include "LineMeaning.h"

namespace morvenal::reception {

namespace {

// The result is a view into the caller's characters and lives no longer than they do. The casts
// matter because isspace is undefined for negative values, which the bytes of Cyrillic letters are
// where char is signed.
std::string_view Trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// "код " or "code " in any case the user types it, and what follows.
std::optional<std::string_view> AfterCodeWord(std::string_view text)
{
    for (const std::string_view word : {"код", "Код", "КОД", "code", "Code", "CODE"}) {
        // The word must end at white space, so "code5" goes on to be read as bytes. Parse trims
        // first, so something other than a space follows and the number is never empty.
        if (text.size() > word.size() && text.substr(0, word.size()) == word
            && std::isspace(static_cast<unsigned char>(text[word.size()])))
            return Trimmed(text.substr(word.size()));
    }
    return std::nullopt;
}

// "??" is spelt "?" "?" here: the compiler warns of it as a trigraph.
constexpr const char* kBytesForm = "байты — по две шестнадцатеричные цифры или ?"
                                   "?, например 68 01 ?"
                                   "? 02; "
                                   "код — \"код N\"";

bool Fail(std::string* error, const char* why)
{
    if (error)
        *error = why;
    return false;
}

// A line of the log is looked at in about a nanosecond.
constexpr std::uint64_t kNsPerLine = 1;
// A step fault decodes every codegram and steps from the one before:
// about 1.8 ns a line eight at a time, three times a plain look.  Told ten,
// a walk of them is shared among more cores than that would be; told two,
// a week's search was no faster here (261-288 ms against 252-297 ms).
constexpr std::uint64_t kNsPerSteppedLine = 10;

// What a line of this query costs, for sharing a walk among cores.
std::uint64_t NsPerLineOf(const LineQuery& query)
{
    return query.NeedsCodeBefore() ? kNsPerSteppedLine : kNsPerLine;
}

// The tags of eight codegrams in a row, 0, 1, 2, 0, 1, 2...: their 24
// bytes as three words, each byte's tag bits and the tag it must have.
constexpr std::uint64_t kTagBits = 0x0101010101010101ULL * kTagMask;
constexpr std::array<std::uint64_t, 3> kTags = [] {
    std::array<std::uint64_t, 3> words{};
    for (unsigned byte = 0; byte < 24; ++byte) {
        const std::uint64_t tag = byte % 3;
        const unsigned shift = std::endian::native == std::endian::little ? 8 * (byte % 8) : 8 * (7 - byte % 8);
        words[byte / 8] |= tag << shift;
    }
    return words;
}();

// Marked lines (the first after each return, or after a line error), met
// in order by a walk from a line on: Is(line) asks of each line in turn,
// going forward.
class MarksFrom {
public:
    MarksFrom(const std::vector<std::uint64_t>& marks, std::uint64_t first)
        : next_(std::lower_bound(marks.begin(), marks.end(), first)),
          end_(marks.end())
    {
    }
    bool Is(std::uint64_t line)
    {
        while (next_ != end_ && *next_ < line)
            ++next_;
        return next_ != end_ && *next_ == line;
    }
    // Whether one of [from, to) is marked.
    bool Within(std::uint64_t from, std::uint64_t to)
    {
        while (next_ != end_ && *next_ < from)
            ++next_;
        return next_ != end_ && *next_ < to;
    }

private:
    std::vector<std::uint64_t>::const_iterator next_;
    std::vector<std::uint64_t>::const_iterator end_;
};

}  // namespace

std::optional<LineQuery> LineQuery::Parse(std::string_view text, std::string* error)
{
    text = Trimmed(text);
    if (text.empty()) {
        Fail(error, "пусто");
        return std::nullopt;
    }
    if (const auto number = AfterCodeWord(text)) {
        // Needs more than the prefix: a bare "0x" is read as decimal, stops at the "x" and is
        // refused below.
        const bool hex = number->size() > 2 && (number->substr(0, 2) == "0x" || number->substr(0, 2) == "0X");
        const std::string_view digits = hex ? number->substr(2) : *number;
        std::int32_t code = -1;
        const auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
        // from_chars stops at the first character it can't use, so the end is compared as well:
        // "12z" is refused. It also accepts a minus sign, hence the check below zero.
        if (problem != std::errc() || end != digits.data() + digits.size() || code < 0 || code > kMaxAzimuthCode) {
            Fail(error, "код — число от 0 до 16383 (или от 0x0 до 0x3FFF)");
            return std::nullopt;
        }
        return Code(code);
    }
    std::string packed;
    // White space is dropped before the digits are paired, so "6 80 1" reads as 68 01, while "68
    // 1" leaves three digits and is refused.
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            packed += c;
    if (packed.size() % 2 != 0) {
        Fail(error, kBytesForm);
        return std::nullopt;
    }
    LineQuery query;
    for (std::size_t at = 0; at < packed.size(); at += 2) {
        if (packed[at] == '?' && packed[at + 1] == '?') {
            // A zero mask with a zero value fits any byte, since any byte & 0 is 0.
            query.value_.push_back(0);
            query.mask_.push_back(0);
            continue;
        }
        const int high = HexDigitValue(packed[at]);
        const int low = HexDigitValue(packed[at + 1]);
        if (high < 0 || low < 0) {
            Fail(error, kBytesForm);
            return std::nullopt;
        }
        query.value_.push_back(static_cast<std::uint8_t>(high << 4 | low));
        query.mask_.push_back(0xFF);
    }
    return query;
}

LineQuery LineQuery::Code(std::int32_t code)
{
    // A whole codegram of that code: the bits the strict check reads, the
    // tags among them; the others may be anything.
    LineQuery query;
    query.kind_ = Kind::Code;
    const auto bytes = EncodeCodegram(code);
    const auto read = CodegramBitsRead();
    // PatternIn masks the line's byte but not value_, so the encoded bytes must have no bit set
    // outside the mask, or the code would never match.
    query.value_.assign(bytes.begin(), bytes.end());
    query.mask_.assign(read.begin(), read.end());
    query.wholeLine_ = true;
    return query;
}

LineQuery LineQuery::Faulty(Fault fault, const FaultLimits& limits)
{
    LineQuery query;
    query.kind_ = Kind::Fault;
    query.fault_ = fault;
    query.limits_ = limits;
    return query;
}

bool LineQuery::PatternIn(ChunkView bytes) const
{
    const std::size_t m = value_.size();
    if (bytes.size() < m || (wholeLine_ && bytes.size() != m))
        return false;
    // Tries each offset where the pattern still fits: 01 02 is found in 68 01 02 at offset 1. For
    // a whole-line query the sizes are equal, so only offset 0 is tried.
    for (std::size_t at = 0; at + m <= bytes.size(); ++at) {
        std::size_t k = 0;
        while (k < m && (bytes[at + k] & mask_[k]) == value_[k])
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

bool LineQuery::Matches(ChunkView bytes) const
{
    if (kind_ != Kind::Fault)
        return PatternIn(bytes);
    switch (fault_) {
    case Fault::Any:
        return HoldsNoWholeCodegram(bytes);
    case Fault::WrongTag1:
        return bytes.size() == 3 && (WrongTags(bytes) & 1U) != 0;
    case Fault::WrongTag2:
        return bytes.size() == 3 && (WrongTags(bytes) & 2U) != 0;
    case Fault::WrongTag3:
        return bytes.size() == 3 && (WrongTags(bytes) & 4U) != 0;
    case Fault::Short:
        return bytes.size() < 3;
    case Fault::Long:
        return bytes.size() > 3 && MergedCodegrams(bytes) == 0;
    case Fault::Gap:
    case Fault::StepOver:
    case Fault::LinkLoss:
    case Fault::LineError:
        return false;
    }
    return false;
}

template <typename Found>
std::uint64_t LineQuery::Scan(const ChunkStore& store, std::uint64_t first, std::uint64_t last, Found found) const
{
    last = std::min(last, store.LineCount());
    if (first >= last)
        return last;
    if (kind_ == Kind::Fault && (fault_ == Fault::LinkLoss || fault_ == Fault::LineError)) {
        const auto& marks = fault_ == Fault::LinkLoss ? store.Returns() : store.LineErrorLines();
        for (auto at = std::lower_bound(marks.begin(), marks.end(), first); at != marks.end() && *at < last; ++at)
            if (found(*at))
                return *at;
        return last;
    }
    if (kind_ == Kind::Fault && IsLineFault(fault_))
        if (const std::vector<std::uint64_t>* faulty = store.FaultyLines())
            return ScanFaulty(store, *faulty, first, last, found);
    MarksFrom returns(store.Returns(), first);
    if (NeedsTimes()) {
        ChunkStore::Ticks before = first > 0 ? store.LineTicks(first - 1) : 0;
        return store.ForEachTime(first, last, [&](std::uint64_t line, ChunkStore::Ticks ticks) {
            const bool gap = line > 0 && limits_.IsGap(ticks - before) && !returns.Is(line);
            before = ticks;
            return gap && found(line);
        });
    }
    if (NeedsCodeBefore()) {
        // -1: no code to step from.
        std::int32_t before = reception::CodeBefore(store, first).value_or(-1);
        const auto stepped = [&](std::uint64_t line, ChunkView bytes) {
            if (returns.Is(line))
                before = -1;
            bool over = false;
            ForEachCode(bytes, [&](std::int32_t code) {
                over = over || (before >= 0 && limits_.IsStepOver(CodeStep(before, code)));
                before = code;
            });
            return over && found(line);
        };
        // Held here: read through this, it would be read again each line.
        const std::int32_t tolerance = limits_.stepTolerance;
        return store.ForEightThreeByteLines(
            first, last,
            [&](std::uint64_t line, const std::uint8_t* p) {
                // The tags of all 24 bytes as three words.
                std::uint64_t tags[3];
                std::memcpy(tags, p, 24);
                const bool whole = before >= 0 && ((tags[0] & kTagBits) ^ kTags[0]) == 0
                    && ((tags[1] & kTagBits) ^ kTags[1]) == 0 && ((tags[2] & kTagBits) ^ kTags[2]) == 0;
                std::array<std::uint32_t, 8> words;
                for (std::size_t k = 0; k < 8; ++k)
                    words[k] = ChunkStore::ThreeBytesAt(p + 3 * k);
                // Eight whole codegrams with a code before them and no
                // return among them, as nearly all of a log is: stepped
                // through at once.
                if (whole && !returns.Within(line, line + 8)) {
                    // Each step from the code before it, as arrays with no
                    // chain between them, for the compiler to do at once.
                    std::array<std::int32_t, 9> codes;
                    codes[0] = before;
                    for (std::size_t k = 0; k < 8; ++k)
                        codes[k + 1] = CodeCarriedByWord(words[k]);
                    unsigned over = 0;
                    for (unsigned k = 0; k < 8; ++k)
                        over |= (StepIsOver(codes[k], codes[k + 1], tolerance) ? 1U : 0U) << k;
                    before = codes[8];
                    for (unsigned k = 0; over != 0; ++k, over >>= 1)
                        if ((over & 1U) != 0 && found(line + k))
                            return static_cast<int>(k);
                    return -1;
                }
                for (unsigned k = 0; k < 8; ++k)
                    if (stepped(line + k, ChunkView(p + 3 * k, 3)))
                        return static_cast<int>(k);
                return -1;
            },
            stepped);
    }
    // The common cases each in a loop of their own, so that each is
    // inlined into the walk.
    if (kind_ != Kind::Fault && value_.size() == 3 && (wholeLine_ || mask_ == std::vector<std::uint8_t>(3, 0xFF))) {
        const std::array<std::uint8_t, 3> value = {value_[0], value_[1], value_[2]};
        const std::array<std::uint8_t, 3> mask = {mask_[0], mask_[1], mask_[2]};
        if (wholeLine_)
            return store.ForEachThreeByteMatch(first, last, value, mask, found, [](ChunkView) { return false; });
        return store.ForEachThreeByteMatch(first, last, value, mask, found,
                                           [this](ChunkView bytes) { return PatternIn(bytes); });
    }
    if (kind_ == Kind::Fault && fault_ == Fault::Any) {
        if (store.Returns().empty() && store.LineErrorLines().empty())
            return store.ForEachLine(first, last, [&](std::uint64_t line, ChunkView bytes) {
                return HoldsNoWholeCodegram(bytes) && found(line);
            });
        MarksFrom lineErrors(store.LineErrorLines(), first);
        return store.ForEachLine(first, last, [&](std::uint64_t line, ChunkView bytes) {
            // Both asked of every line: each walks its own marks forward.
            const bool afterReturn = returns.Is(line);
            const bool afterLineError = lineErrors.Is(line);
            return (HoldsNoWholeCodegram(bytes) || afterReturn || afterLineError) && found(line);
        });
    }
    return store.ForEachLine(first, last,
                             [&](std::uint64_t line, ChunkView bytes) { return Matches(bytes) && found(line); });
}

bool LineQuery::IsLineFault(Fault fault)
{
    switch (fault) {
    case Fault::Any:
    case Fault::WrongTag1:
    case Fault::WrongTag2:
    case Fault::WrongTag3:
    case Fault::Short:
    case Fault::Long:
        return true;
    default:
        return false;
    }
}

template <typename Found>
std::uint64_t LineQuery::ScanFaulty(const ChunkStore& store, const std::vector<std::uint64_t>& faulty,
                                    std::uint64_t first, std::uint64_t last, Found found) const
{
    const auto from = [first](const std::vector<std::uint64_t>& lines) {
        return std::lower_bound(lines.begin(), lines.end(), first);
    };
    if (fault_ == Fault::Any) {
        // The faulty lines and those first after a return or a line error,
        // in order, each once.
        const std::vector<std::uint64_t>* lists[] = {&faulty, &store.Returns(), &store.LineErrorLines()};
        std::vector<std::uint64_t>::const_iterator at[] = {from(faulty), from(store.Returns()),
                                                           from(store.LineErrorLines())};
        for (;;) {
            std::uint64_t next = last;
            for (std::size_t i = 0; i < 3; ++i)
                if (at[i] != lists[i]->end())
                    next = std::min(next, *at[i]);
            if (next >= last)
                return last;
            for (std::size_t i = 0; i < 3; ++i)
                if (at[i] != lists[i]->end() && *at[i] == next)
                    ++at[i];
            if (found(next))
                return next;
        }
    }
    for (auto at = from(faulty); at != faulty.end() && *at < last; ++at) {
        bool matches = false;
        store.ForEachLine(*at, *at + 1, [&](std::uint64_t, ChunkView bytes) {
            matches = Matches(bytes);
            return true;
        });
        if (matches && found(*at))
            return *at;
    }
    return last;
}

std::uint64_t LineQuery::FindFirst(const ChunkStore& store, std::uint64_t first, std::uint64_t last) const
{
    last = std::min(last, store.LineCount());
    if (first >= last)
        return last;
    const auto pieces = base::InParts(first, last, NsPerLineOf(*this), [&](std::uint64_t from, std::uint64_t to) {
        return Scan(store, from, to, [](std::uint64_t) { return true; });
    });
    for (const auto& piece : pieces)
        if (piece.result < piece.to)
            return piece.result;
    return last;
}

std::optional<std::uint64_t> LineQuery::FindLast(const ChunkStore& store, std::uint64_t first, std::uint64_t last) const
{
    last = std::min(last, store.LineCount());
    if (first >= last)
        return std::nullopt;
    const auto pieces = base::InParts(first, last, NsPerLineOf(*this), [&](std::uint64_t from, std::uint64_t to) {
        std::optional<std::uint64_t> found;
        Scan(store, from, to, [&found](std::uint64_t line) {
            found = line;
            return false;
        });
        return found;
    });
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece)
        if (piece->result)
            return piece->result;
    return std::nullopt;
}

std::uint64_t LineQuery::Count(const ChunkStore& store, std::uint64_t first, std::uint64_t last) const
{
    last = std::min(last, store.LineCount());
    if (first >= last)
        return 0;
    const auto pieces = base::InParts(first, last, NsPerLineOf(*this), [&](std::uint64_t from, std::uint64_t to) {
        std::uint64_t count = 0;
        Scan(store, from, to, [&count](std::uint64_t) {
            ++count;
            return false;
        });
        return count;
    });
    std::uint64_t count = 0;
    for (const auto& piece : pieces)
        count += piece.result;
    return count;
}

}  // namespace morvenal::reception
