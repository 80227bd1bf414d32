#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "reception/Codegram.h"
#include "reception/HexFormat.h"
#include "reception/LineFormat.h"
#include "reception/Receiver.h"
#include "reception/ChunkStore.h"
#include "reception/Run.h"

using namespace morvenal;

using reception::CodegramDecoder;
using Bytes = std::vector<std::uint8_t>;

namespace {

struct Step {
    Bytes chunk;
    bool assembled;
    std::int32_t code;  // AzimuthCode after the chunk
};

struct DecoderCase {
    const char* name;
    std::vector<Step> steps;
};

const DecoderCase kDecoderCases[] = {
    {"codegram 04 05 06", {{{0x04, 0x05, 0x06}, true, 4161}}},
    {"all bits set", {{{0xFC, 0xFD, 0xFE}, true, 16383}}},
    {"all bits clear", {{{0x00, 0x01, 0x02}, true, 0}}},
    {"wrong first tag keeps earlier low bits", {{{0xFC, 0xFD, 0xFE}, true, 16383}, {{0x01, 0x01, 0x02}, true, 63}}},
    {"short chunk rewrites bits but keeps the code", {{{0xFC, 0xFD, 0xFE}, true, 16383}, {{0xFC, 0xFD}, false, 16383}}},
    {"one byte stores bit 0 that a later chunk completes", {{{0x04}, false, 0}, {{0x01, 0x01, 0x02}, true, 1}}},
    {"trailing bytes ignored", {{{0xFC, 0xFD, 0xFE, 0x00, 0x00}, true, 16383}}},
    {"third byte F2: high nibble ignored", {{{0x00, 0x01, 0xF2}, true, 0}}},
    {"third byte FF: wrong tag", {{{0x00, 0x01, 0xFF}, false, 0}}},
    {"empty chunk", {{{}, false, 0}}},
    // Each azimuth bit alone, so a shifted or mirrored bit order shows.
    {"bit order, first byte", {{{0x04, 0x01, 0x02}, true, 1 << 0}, {{0x80, 0x01, 0x02}, true, 1 << 5}}},
    {"bit order, second byte", {{{0x00, 0x05, 0x02}, true, 1 << 6}, {{0x00, 0x81, 0x02}, true, 1 << 11}}},
    {"bit order, third byte", {{{0x00, 0x01, 0x06}, true, 1 << 12}, {{0x00, 0x01, 0x0A}, true, 1 << 13}}},
    // A decoder that reset between chunks would give 0x1040 / 4096 here.
    {"no reset between chunks: wrong first and second tags",
     {{{0x04, 0x05, 0x06}, true, 4161}, {{0x03, 0x03, 0x06}, true, 4161}, {{0x03, 0x00, 0x02}, true, 65}}},
    {"wrong tags store nothing",
     {{{0x00, 0x01, 0x02}, true, 0}, {{0xFF, 0xFE, 0x01}, false, 0}, {{0x03, 0x03, 0x02}, true, 0}}},
    {"second byte with tag 3 is wrong", {{{0x00, 0xFF, 0x02}, true, 0}}},
    {"third byte tag 3 is wrong", {{{0x04, 0x05, 0x07}, false, 0}}},
};

TEST(CodegramDecoder, ChunkSequences)
{
    for (const DecoderCase& c : kDecoderCases) {
        SCOPED_TRACE(c.name);
        CodegramDecoder decoder;
        int index = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("chunk " + std::to_string(index++));
            EXPECT_EQ(decoder.DecodeCodegram(step.chunk), step.assembled);
            EXPECT_EQ(decoder.AzimuthCode, step.code);
        }
    }
}

TEST(CodegramDecoder, StoresBitsFromAShortChunk)
{
    CodegramDecoder decoder;
    decoder.DecodeCodegram(Bytes{0x04});
    EXPECT_TRUE(decoder.AzimuthBits[0]);
    for (std::size_t i = 1; i < decoder.AzimuthBits.size(); ++i)
        EXPECT_FALSE(decoder.AzimuthBits[i]) << "bit " << i;
}

TEST(CodegramDecoder, EveryCodeRoundTrips)
{
    // Builds the codegram for every 14-bit value and expects it back,
    // each after a different predecessor so no stale bit survives.  The
    // simulator's encoder must build the same bytes.
    CodegramDecoder decoder;
    for (int value = 0; value <= 0x3FFF; ++value) {
        const Bytes chunk{static_cast<std::uint8_t>((value & 0x3F) << 2),
                          static_cast<std::uint8_t>(((value >> 6) & 0x3F) << 2 | 1),
                          static_cast<std::uint8_t>(((value >> 12) & 0x3) << 2 | 2)};
        const auto encoded = reception::EncodeCodegram(value);
        ASSERT_EQ(Bytes(encoded.begin(), encoded.end()), chunk) << value;
        ASSERT_TRUE(decoder.DecodeCodegram(encoded));
        ASSERT_EQ(decoder.AzimuthCode, value);
        ASSERT_EQ(reception::CheckCodegram(encoded).code, value);
    }
    // Only the low 14 bits are carried.
    EXPECT_EQ(reception::EncodeCodegram(0x4000 | 0x1041), reception::EncodeCodegram(0x1041));
}

// The strict rule: three bytes, each tag right, or a fault by its length or
// by each wrong tag; never a code from an earlier chunk's bits.
TEST(CheckCodegram, WholeOrAFaultByLengthOrTag)
{
    using Length = reception::CodegramCheck::Length;
    const struct {
        Bytes chunk;
        Length length;
        std::uint8_t wrongTags;
        std::optional<std::int32_t> code;
    } cases[] = {
        {{0x04, 0x05, 0x06}, Length::Whole, 0, 4161},
        {{0xFC, 0xFD, 0xFE}, Length::Whole, 0, 16383},
        {{0x00, 0x01, 0xF2}, Length::Whole, 0, 0},  // bits 4..7 of the third byte carry nothing
        {{0x01, 0x01, 0x02}, Length::Whole, 0b001, std::nullopt},
        {{0x00, 0x00, 0x02}, Length::Whole, 0b010, std::nullopt},
        {{0x00, 0x01, 0xFF}, Length::Whole, 0b100, std::nullopt},
        {{0x03, 0x03, 0x03}, Length::Whole, 0b111, std::nullopt},
        {{}, Length::Short, 0, std::nullopt},
        {{0x04, 0x05}, Length::Short, 0, std::nullopt},
        {{0xFC, 0xFD, 0xFE, 0x00}, Length::Long, 0, std::nullopt},
        {{0x04, 0x05, 0x06, 0x04, 0x05, 0x06}, Length::Long, 0, std::nullopt},  // two codegrams in one read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(reception::BytesToHex(c.chunk));
        const reception::CodegramCheck check = reception::CheckCodegram(c.chunk);
        EXPECT_EQ(check.length, c.length);
        EXPECT_EQ(check.wrongTags, c.wrongTags);
        EXPECT_EQ(check.code, c.code);
    }
}

TEST(BitHelpers, SetAndTest)
{
    EXPECT_TRUE(reception::TestBit(0x80, 7));
    EXPECT_FALSE(reception::TestBit(0x7F, 7));
    EXPECT_EQ(reception::SetBit(0, 13, true), 0x2000);
    EXPECT_EQ(reception::SetBit(0x3FFF, 0, false), 0x3FFE);
    EXPECT_EQ(reception::SetBit(0x3FFF, 0, true), 0x3FFF);
    EXPECT_EQ(reception::SetBit(0, 31, true), INT32_MIN);
}

TEST(Formatting, BytesToHex)
{
    EXPECT_EQ(reception::BytesToHex(Bytes{}), "");
    EXPECT_EQ(reception::BytesToHex(Bytes{0x0C, 0x5D, 0x8A}), "0C 5D 8A ");
    EXPECT_EQ(reception::BytesToHex(Bytes{0x00, 0xFF, 0xab}), "00 FF AB ");
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const std::string line = reception::BytesToHex(all);
    ASSERT_EQ(line.size(), 768u);
    EXPECT_EQ(line.substr(0, 9), "00 01 02 ");
    EXPECT_EQ(line.substr(759), "FD FE FF ");
}

TEST(Formatting, CodeAndCountTexts)
{
    EXPECT_EQ(reception::CodeText(4161), "1041 (4161)");
    EXPECT_EQ(reception::CodeText(0), "0 (0)");
    EXPECT_EQ(reception::CodeText(16383), "3FFF (16383)");
    EXPECT_EQ(reception::CodeText(10), "A (10)");
    EXPECT_EQ(reception::CountText(0), "0");
    EXPECT_EQ(reception::CountText(2147483648LL), "2147483648");
}

// Records every write of the receive step, in order.
class Recorder : public reception::ReceiveOutputs {
public:
    void AppendLogLine(reception::ChunkView chunk) override
    {
        events.push_back("line:" + reception::BytesToHex(chunk));
    }
    void SetCountText(const std::string& text) override { events.push_back("count:" + text); }
    void SetCodeText(const std::string& text) override { events.push_back("code:" + text); }
    std::vector<std::string> events;
};

// The log's line read back, as saved or as an editor left it; what is not
// one is refused whole.
TEST(LineFormat, LogLinesReadBack)
{
    const struct {
        std::string line;
        std::optional<Bytes> bytes;
    } cases[] = {
        {"04 05 06 ", Bytes{0x04, 0x05, 0x06}},
        {"04 05 06", Bytes{0x04, 0x05, 0x06}},  // the last space trimmed
        {"fc fd fe ", Bytes{0xFC, 0xFD, 0xFE}},
        {"7F ", Bytes{0x7F}},
        {"", std::nullopt},
        {"04  05 ", std::nullopt},
        {"0405 ", std::nullopt},
        {"4 05 ", std::nullopt},
        {"0G ", std::nullopt},
        {"04 05 0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.line + "\"");
        EXPECT_EQ(reception::ParseLogLine(c.line), c.bytes);
    }
    for (const Bytes& chunk : {Bytes{0x00}, Bytes{0x04, 0x05, 0x06}, Bytes(300, 0xA5)})
        EXPECT_EQ(reception::ParseLogLine(reception::BytesToHex(chunk)), chunk);
}

// A capture's lines as written and as read back: the same times (to a
// tenth of a ms), log lines and words.
// The times of a file's chunks as they follow one another: a log's times
// of day roll over at midnight, and nothing lies past what the store and
// the health can count.
TEST(LineFormat, FileTimesInOrderAcrossMidnightsAndWithinTheLongestSpan)
{
    using Kind = reception::FileTimes::Placed::Kind;
    constexpr double kDay = 24 * 3600 * 1000.0;
    const struct {
        const char* what;
        std::vector<std::pair<double, bool>> times;  // ms, and whether a time of day
        std::vector<std::pair<Kind, double>> placed;
    } cases[] = {
        {"a capture's times",
         {{0, false}, {20.5, false}, {20.5, false}},
         {{Kind::InOrder, 0}, {Kind::InOrder, 20.5}, {Kind::InOrder, 20.5}}},
        {"a capture that goes back",
         {{50, false}, {20, false}, {60, false}},
         {{Kind::InOrder, 50}, {Kind::GoesBack, 20}, {Kind::InOrder, 60}}},
        {"a log across midnight",
         {{kDay - 10, true}, {10, true}, {kDay / 2, true}},
         {{Kind::InOrder, kDay - 10}, {Kind::InOrder, kDay + 10}, {Kind::InOrder, kDay + kDay / 2}}},
        {"a log back by less than half a day",
         {{kDay / 2 + 10, true}, {20, true}},
         {{Kind::InOrder, kDay / 2 + 10}, {Kind::GoesBack, 20}}},
        {"a capture at the longest span, and past it",
         {{reception::kLongestFileMs, false}, {reception::kLongestFileMs + 0.1, false}},
         {{Kind::InOrder, reception::kLongestFileMs}, {Kind::TooLate, reception::kLongestFileMs + 0.1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reception::FileTimes times;
        ASSERT_EQ(c.times.size(), c.placed.size());
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            const auto placed = times.Place(c.times[i].first, c.times[i].second);
            EXPECT_EQ(placed.kind, c.placed[i].first) << "time " << i;
            EXPECT_DOUBLE_EQ(placed.ms, c.placed[i].second) << "time " << i;
            if (placed.kind == Kind::InOrder)
                times.Accept(placed.ms);
        }
    }

    // A log whose times pass midnight after midnight: its lines are refused
    // from the first past the longest span.
    reception::FileTimes days;
    std::uint64_t line = 0;
    for (; line < 300000; ++line) {
        const auto placed = days.Place(line % 2 ? 12.5 * 3600 * 1000 : 0, true);
        if (placed.kind != Kind::InOrder) {
            EXPECT_EQ(placed.kind, Kind::TooLate);
            break;
        }
        days.Accept(placed.ms);
    }
    EXPECT_EQ(line, 23149u) << "the 11574th day's noon is past 10^12 ms";
    EXPECT_EQ(days.Place(12.5 * 3600 * 1000 + 1, true).kind, Kind::TooLate);
}

TEST(LineFormat, CaptureLinesReadBackAsWritten)
{
    using Kind = reception::CaptureLine::Kind;
    std::string written;
    reception::AppendCaptureChunk(written, 20.34, Bytes{0x68, 0x01, 0x02});
    reception::AppendCaptureNote(written, 1234.56, "port COM6,\nconnected");
    // Read before the capture began (its start held up): its own time, before 0.
    reception::AppendCaptureChunk(written, -1, Bytes{0x7F});
    EXPECT_EQ(written, "20.3\t68 01 02 \n# 1234.6 port COM6, connected\n-1.0\t7F \n");

    const struct {
        std::string line;
        Kind kind;
        std::optional<double> ms;
        std::string text;
    } cases[] = {
        {"20.3\t68 01 02 ", Kind::Chunk, 20.3, "68 01 02 "},
        {"# 1234.6 port COM6, connected", Kind::Note, 1234.6, "port COM6, connected"},
        {"# Morvenal capture, begun 2026-12-15T18:44:20.123+00:00", Kind::Note, std::nullopt,
         "Morvenal capture, begun 2026-12-15T18:44:20.123+00:00"},
        {"04 05 06 ", Kind::Untimed, std::nullopt, "04 05 06 "},
        {"later\t04 05 06 ", Kind::BadTime, std::nullopt, "later"},
        {"-5\t04 05 06 ", Kind::Chunk, -5.0, "04 05 06 "},
        {"--5\t04 05 06 ", Kind::BadTime, std::nullopt, "--5"},
        {"-1e3\t04 05 06 ", Kind::BadTime, std::nullopt, "-1e3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const reception::CaptureLine parsed = reception::ParseCaptureLine(c.line);
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.ms, c.ms);
        EXPECT_EQ(parsed.text, c.text);
    }
}

TEST(Receiver, WritesLineCountAndCodeInOrder)
{
    struct Row {
        Bytes chunk;
        std::vector<std::string> events;
    };
    const Row rows[] = {
        {{0x04, 0x05, 0x06}, {"line:04 05 06 ", "count:1", "code:1041 (4161)"}},
        {{0x01, 0x02, 0x03}, {"line:01 02 03 ", "count:2"}},
        {{0x7F}, {"line:7F ", "count:3"}},
        {{}, {"line:", "count:4"}},
        {{0xFC, 0xFD, 0xFE, 0x04, 0x05, 0x06}, {"line:FC FD FE 04 05 06 ", "count:5", "code:3FFF (16383)"}},
    };
    reception::Receiver receiver;
    for (const Row& row : rows) {
        SCOPED_TRACE(reception::BytesToHex(row.chunk));
        Recorder recorder;
        receiver.Receive(row.chunk, recorder);
        EXPECT_EQ(recorder.events, row.events);
    }
}

TEST(Receiver, CountGoesPast32Bits)
{
    reception::Receiver receiver;
    receiver.ChunkCount = INT32_MAX;
    Recorder recorder;
    receiver.Receive(Bytes{0x00}, recorder);
    EXPECT_EQ(recorder.events.at(1), "count:2147483648");
}

// One run takes every chunk the same way, in the same order: the log, the
// count and the decoder first, then the health, then whoever watches (who
// sees all of those already done), then the capture.
TEST(Run, EveryChunkReachesEachPartInOrder)
{
    // Built for both systems: a file of the system's temporary folder, gone
    // at the end.
    const std::filesystem::path capture = std::filesystem::temp_directory_path()
        / ("morvenal-run-" + std::to_string(std::random_device{}()) + ".txt");
    struct Gone {
        const std::filesystem::path& path;
        ~Gone()
        {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    } gone{capture};
    reception::Run run;
    run.Trace().SetOn(true);
    std::vector<std::string> seen;
    const auto began = reception::MonotonicClock::now();
    run.StartCapture(capture, "# first", began, nullptr);
    const Bytes chunks[] = {{0x04, 0x05, 0x06}, {0x01, 0x01, 0x02}, {0x7F}};
    const reception::AzimuthTrace& trace = run.Trace().All()[0];
    const auto at = began + std::chrono::milliseconds(10);
    for (const Bytes& chunk : chunks) {
        run.Receive(chunk, at);
        const reception::AzimuthTrace::Bin* bin = trace.Find(trace.BinIndex(at));
        seen.push_back(std::to_string(run.Log()->LineCount()) + " lines, count " + run.CountText() + ", health "
                       + std::to_string(run.Health().Chunks()) + ", code "
                       + (bin ? std::to_string(bin->last) : std::string("none")) + ", readout " + run.CodeText());
    }
    run.StopCapture();
    // The stop returns at once; the capture's writer finishes on its own.
    ASSERT_TRUE(reception::Capture::WaitForWriters(std::chrono::seconds(10)));
    EXPECT_EQ(seen,
              (std::vector<std::string>{
                  "1 lines, count 1, health 1, code 4161, readout 1041 (4161)",
                  // The forgiving decoder assembles from kept bits; the
                  // health, and the trace it feeds, do not.
                  "2 lines, count 2, health 2, code 4161, readout 1 (1)",
                  "3 lines, count 3, health 3, code 4161, readout 1 (1)",
              }));
    std::ifstream file(capture, std::ios::binary);
    const std::string captured((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(captured, "# first\n10.0\t04 05 06 \n10.0\t01 01 02 \n10.0\t7F \n");

    // A new log for the next port; who held the old one keeps it as it was,
    // and the count and the health go on.
    const std::shared_ptr<const reception::ChunkStore> old = run.Log();
    run.ClearLog();
    EXPECT_EQ(old->LineCount(), 3u);
    EXPECT_EQ(run.Log()->LineCount(), 0u);
    run.Receive(Bytes{0x00, 0x01, 0x02}, began);
    EXPECT_EQ(run.Log()->LineCount(), 1u);
    EXPECT_EQ(old->LineCount(), 3u);
    EXPECT_EQ(run.ChunkCount(), 4);
    EXPECT_EQ(run.Health().Chunks(), 4u);

    run.Health().Reset();
    EXPECT_EQ(run.Health().Chunks(), 0u);
    EXPECT_EQ(run.ChunkCount(), 4) << "the count is never reset";
}

}  // namespace

// ---- the chunk store -----------------------------------------------------

namespace {

using reception::ChunkStore;

TEST(ChunkStore, KeepsEveryChunkAsItCame)
{
    Bytes long300(300);
    for (std::size_t i = 0; i < long300.size(); ++i)
        long300[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<Bytes> chunks = {{0x04, 0x05, 0x06}, {}, {0x7F}, long300, {}, {0x00, 0xFF}};
    ChunkStore store;
    for (const Bytes& chunk : chunks)
        store.Append(chunk);
    ASSERT_EQ(store.LineCount(), chunks.size());
    std::uint64_t start = 0;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i));
        EXPECT_EQ(store.LineStart(i), start);
        EXPECT_EQ(store.LineLength(i), chunks[i].size());
        std::string hex;
        store.AppendHex(i, 0, store.LineLength(i), hex);
        EXPECT_EQ(hex, reception::BytesToHex(chunks[i]));
        start += chunks[i].size();
    }
    EXPECT_EQ(store.ByteCount(), start);
    std::string part;
    store.AppendHex(3, 2, 4, part);
    EXPECT_EQ(part, "0E 15 ");

    store.Clear();
    EXPECT_EQ(store.LineCount(), 0u);
    EXPECT_EQ(store.ByteCount(), 0u);
    EXPECT_EQ(store.ReservedBytes(), 0u);
}

TEST(ChunkStore, ChunksAcrossBlockBoundaries)
{
    ChunkStore store;
    const Bytes filler(ChunkStore::kByteBlock - 2, 0xAA);
    store.Append(filler);
    const Bytes straddling{0x01, 0x02, 0x03, 0x04, 0x05};
    store.Append(straddling);
    std::string hex;
    store.AppendHex(1, 0, 5, hex);
    EXPECT_EQ(hex, "01 02 03 04 05 ");
    Bytes copied(5);
    store.CopyBytes(store.LineStart(1), 5, copied.data());
    EXPECT_EQ(copied, straddling);
    EXPECT_EQ(store.ByteAt(ChunkStore::kByteBlock), 0x03);

    // Past the first block of lengths and starts.
    for (std::size_t i = 0; i < ChunkStore::kLengthBlock + 5; ++i)
        store.Append(Bytes{static_cast<std::uint8_t>(i)});
    for (const std::uint64_t line :
         {ChunkStore::kLengthBlock - 1, ChunkStore::kLengthBlock, ChunkStore::kLengthBlock + 3}) {
        EXPECT_EQ(store.LineLength(line), 1u);
        EXPECT_EQ(store.ByteAt(store.LineStart(line)), static_cast<std::uint8_t>(line - 2));
    }
}

// Lines of every kind of length, many groups of them, read back every way the
// log reads them: the start is a sum over the group, and a long line's length
// is kept apart from the others.
TEST(ChunkStore, LineLengthsOfEveryKind)
{
    const std::vector<std::pair<const char*, std::vector<std::size_t>>> cases = {
        {"empty lines", {0}},
        {"one byte", {1}},
        {"codegrams", {3}},
        {"the escape's own length", {255}},
        {"just past it", {256}},
        {"a full read", {4096}},
        {"one below the escape", {254}},
        {"mixed", {3, 0, 255, 1, 3, 4096, 254, 3, 256, 3, 3, 0}},
    };
    for (const auto& [name, pattern] : cases) {
        SCOPED_TRACE(name);
        ChunkStore store;
        std::vector<Bytes> lines;
        // Enough lines to fill several groups and end inside one.
        const std::size_t count = 3 * ChunkStore::kGroup + 7;
        std::uint8_t next = 0;
        for (std::size_t i = 0; i < count; ++i) {
            Bytes line(pattern[i % pattern.size()]);
            for (std::uint8_t& byte : line)
                byte = next++;
            store.Append(line);
            lines.push_back(std::move(line));
        }
        ASSERT_EQ(store.LineCount(), count);
        std::uint64_t start = 0;
        for (std::size_t i = 0; i < count; ++i) {
            SCOPED_TRACE("line " + std::to_string(i));
            ASSERT_EQ(store.LineStart(i), start);
            ASSERT_EQ(store.LineLength(i), lines[i].size());
            Bytes copied(lines[i].size());
            store.CopyBytes(start, copied.size(), copied.data());
            ASSERT_EQ(copied, lines[i]);
            std::string hex;
            store.AppendHex(i, 0, lines[i].size(), hex);
            ASSERT_EQ(hex, reception::BytesToHex(lines[i]));
            start += lines[i].size();
        }
        EXPECT_EQ(store.ByteCount(), start);
    }
}

// The view wraps only lines longer than a row holds, and finds them span by
// span: every answer agrees with a look at each line.
TEST(ChunkStore, FindsTheNextLineLongerThanALength)
{
    ChunkStore store;
    // Codegrams, with a long line here and there: in the first span, at a
    // span's last line and its next one's first, and far on; none in between.
    const std::uint64_t span = ChunkStore::kSpan;
    const std::map<std::uint64_t, std::size_t> longer = {
        {5, 10}, {span - 1, 4}, {span, 300}, {5 * span + 17, 40}, {9 * span + 3, 0}};
    const std::uint64_t count = 9 * span + 100;
    for (std::uint64_t line = 0; line < count; ++line) {
        const auto found = longer.find(line);
        store.Append(Bytes(found == longer.end() ? 3 : found->second, 0x04));
    }
    const auto byLooking = [&](std::uint64_t from, std::uint64_t length) {
        for (std::uint64_t line = from; line < count; ++line)
            if (store.LineLength(line) > length)
                return line;
        return count;
    };
    for (const std::uint64_t from : {std::uint64_t{0}, std::uint64_t{6}, span - 1, span, span + 1, 5 * span + 17,
                                     5 * span + 18, count - 1, count}) {
        for (const std::uint64_t length : {0, 2, 3, 4, 9, 39, 299, 300}) {
            SCOPED_TRACE("from " + std::to_string(from) + ", longer than " + std::to_string(length));
            EXPECT_EQ(store.NextLongerThan(from, length), byLooking(from, length));
        }
    }
    store.Clear();
    EXPECT_EQ(store.NextLongerThan(0, 0), 0u) << "an empty store has none";
}

TEST(ChunkStore, GrowsInBlocksNotPerLine)
{
    ChunkStore store;
    store.Append(Bytes{0x04, 0x05, 0x06});
    const std::uint64_t first = store.ReservedBytes();
    for (int i = 0; i < 100000; ++i)
        store.Append(Bytes{0x04, 0x05, 0x06});
    EXPECT_EQ(store.ReservedBytes(), first);
    for (int i = 0; i < 1000000; ++i)
        store.Append(Bytes{0x04, 0x05, 0x06});
    // 3 bytes of data, 1 of length, 1 of time and a share of a start and
    // of a full time per line, in whole blocks: at most 5.5 bytes a
    // codegram for a long run.
    EXPECT_LE(store.ReservedBytes(),
              store.LineCount() * 11 / 2 + ChunkStore::kByteBlock + 2 * ChunkStore::kLengthBlock
                  + 16 * reception::GroupColumn<std::uint64_t>::kBlock);
}

}  // namespace

// A capture's time is read in one pass, as the same double from_chars reads
// from its digits: every form the program writes, and longer ones.
TEST(LineFormat, TimesReadAsFromCharsReadsThem)
{
    std::mt19937_64 random(11);
    const auto same = [](const std::string& text) {
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        const reception::CaptureLine parsed = reception::ParseCaptureLine(text + "\t04 05 06 ");
        ASSERT_EQ(parsed.kind, reception::CaptureLine::Kind::Chunk) << text;
        EXPECT_EQ(*parsed.ms, expected) << text;
    };
    for (int i = 0; i < 200000; ++i) {
        const double ms = std::uniform_real_distribution<double>(0, i % 2 ? 1e6 : 1e12)(random);
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", static_cast<int>(i % 8), ms);
        same(text);
    }
    for (const char* text : {"0", "0.0", "999999999999.9", "123456789012.123456", "1000000000000.0", "0.1", "0.000001",
                             "000000000000000000001.5", "0.1234567890123"})
        same(text);
    // Past the longest a capture can last, however it is written.
    for (const char* text : {"1000000000000.1", "999999999999999", "4503599627370497.5"})
        EXPECT_EQ(reception::ParseCaptureLine(std::string(text) + "\t04 05 06 ").kind,
                  reception::CaptureLine::Kind::BadTime)
            << text;
}

// The wall clock as each system answers it, read to the microsecond and
// shown as the capture's first line shows it, past the year 2262 where
// 64-bit nanoseconds since 1970 run out (std::chrono::system_clock read
// "1678-06-12" there).
TEST(WallClock, EachSystemsAnswerIsTheTimeItSays)
{
    using base::WallClock;
    constexpr std::uint64_t k1601To1970 = 116'444'736'000'000'000;
    const struct {
        std::int64_t seconds;
        std::int64_t nanoseconds;
        const char* shown;
    } cases[] = {
        {0, 0, "1970-01-01T00:00:00.000+00:00"},
        {1798983191, 123456789, "2027-01-03T13:33:11.123+00:00"},
        {9223372037, 0, "2262-04-11T23:47:17.000+00:00"},
        {9256593600, 500000000, "2263-05-01T12:00:00.500+00:00"},
        {253402300799, 999999999, "9999-12-31T23:59:59.999+00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const WallClock::time_point posix = WallClock::FromTimespec(c.seconds, c.nanoseconds);
        const WallClock::time_point windows = WallClock::FromFileTime(static_cast<std::uint64_t>(c.seconds) * 10'000'000
                                                                      + static_cast<std::uint64_t>(c.nanoseconds / 100)
                                                                      + k1601To1970);
        EXPECT_EQ(posix, windows);
        EXPECT_EQ(posix.time_since_epoch().count(), c.seconds * 1'000'000 + c.nanoseconds / 1000);
        EXPECT_EQ(WallClock::to_time_t(posix), static_cast<std::time_t>(c.seconds));
        EXPECT_EQ(reception::CaptureBeganText(posix, 0), c.shown);
    }
    EXPECT_EQ(reception::CaptureBeganText(WallClock::FromTimespec(9256593600, 0), 3 * 3600),
              "2263-05-01T15:00:00.000+03:00");
    EXPECT_EQ(WallClock::to_time_t(WallClock::FromTimespec(-1, 999999999)), -1) << "rounded down before 1970";
    // And the system's own clock is read as the C library reads it (to a
    // second: the library's may be a coarser clock, a tick behind).
    const std::time_t before = std::time(nullptr);
    const std::time_t now = WallClock::to_time_t(WallClock::now());
    const std::time_t after = std::time(nullptr);
    EXPECT_LE(before, now + 1);
    EXPECT_LE(now, after + 1);
    // Run with the clock set to a day (by libfaketime), the first line of a
    // capture begun now says that day.
    if (const char* day = std::getenv("MORVENAL_WALL_DAY")) {
        const std::string first = reception::CaptureFirstLine(WallClock::now(), "COM5");
        EXPECT_EQ(first.substr(0, 36), std::string("# Morvenal capture, begun ") + day) << first;
    }
}
