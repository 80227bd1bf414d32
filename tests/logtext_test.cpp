#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "reception/ChunkStore.h"
#include "reception/HexFormat.h"
#include "reception/LineMeaning.h"
#include "ui/logview/LogMimeData.h"
#include "ui/logview/LineSource.h"

using namespace morvenal;

using namespace morvenal::ui;

namespace {

// A log far too large to store: lines of given byte counts, each byte a
// function of its place.  It shows what 64-bit rows and offsets must hold.
class MadeUpLines final : public HexLines {
public:
    explicit MadeUpLines(std::vector<std::uint64_t> bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t LineCount() const override { return bytes_.size(); }
    std::uint64_t ByteCount(std::uint64_t line) const override { return bytes_[line]; }
    // Adds up the lines before this one, so the cost grows with the line number; the large case
    // has just three lines.
    std::uint64_t ByteStart(std::uint64_t line) const override
    {
        std::uint64_t start = 0;
        for (std::uint64_t i = 0; i < line; ++i)
            start += bytes_[i];
        return start;
    }
    std::uint8_t ByteAt(std::uint64_t line, std::uint64_t index) const override
    {
        return static_cast<std::uint8_t>((line + 7 * index) & 0xFF);
    }

private:
    std::vector<std::uint64_t> bytes_;
};

// Stores one line per chunk, an empty chunk making an empty line. No line count is passed to
// ChunkLines, so the source is not held to a fixed length.
std::shared_ptr<const LineSource> Chunks(const std::vector<std::vector<std::uint8_t>>& chunks)
{
    auto store = std::make_shared<reception::ChunkStore>();
    for (const auto& chunk : chunks)
        store->Append(chunk);
    return std::make_shared<ChunkLines>(store);
}

// The one is widened before the shift, since shifting a 32-bit int by 32 is undefined.
constexpr std::uint64_t k2p31 = std::uint64_t{1} << 31;
constexpr std::uint64_t k2p32 = std::uint64_t{1} << 32;

TEST(LogText, RowsOffsetsAndTextAcrossSources)
{
    struct RowCase {
        std::uint64_t row;
        RowPos at;
    };
    struct OffsetCase {
        TextPos pos;
        std::uint64_t offset;
    };
    // The end is exclusive, and columns count characters, not bytes: "04 05 06 " from column 1 to
    // 4 is "4 0".
    struct TextCase {
        TextPos from, to;
        std::string text;
    };
    // Bytes A0 to B3. At eight to a row they fill rows of 8, 8 and 4, and take 60 characters.
    const std::vector<std::uint8_t> twenty = [] {
        std::vector<std::uint8_t> b(20);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<std::uint8_t>(0xA0 + i);
        return b;
    }();
    // A byte takes three characters, its trailing space included, and a line feed stands between
    // lines but not after the last. The wrapping case has 22 bytes in four lines: 66 + 3 = 69
    // characters. Its rows are 1 + 3 + 1 + 1 = 6, as an empty line still takes a row.
    const struct {
        const char* what;
        std::shared_ptr<const LineSource> source;
        std::uint64_t cellsPerRow;
        std::uint64_t rows;
        std::uint64_t characters;
        std::vector<RowCase> atRows;
        std::vector<OffsetCase> offsets;
        std::vector<TextCase> texts;
    } cases[] = {
        {"empty log",
         Chunks({}),
         8,
         0,
         0,
         {{0, {0, 0}}, {5, {0, 0}}},
         {{{0, 0}, 0}, {{3, 7}, 0}},
         {{{0, 0}, {9, 9}, ""}}},
        {"initial text",
         std::make_shared<PlainLine>(QStringLiteral("тут ответ...")),
         1,
         1,
         12,
         {{0, {0, 0}}},
         {{{0, 4}, 4}, {{0, 99}, 12}},
         {{{0, 0}, {0, 3}, "тут"}, {{0, 4}, {5, 0}, "ответ..."}}},
        {"one line",
         Chunks({{0x04, 0x05, 0x06}}),
         8,
         1,
         9,
         {{0, {0, 0}}},
         {{{0, 9}, 9}},
         {{{0, 0}, {0, 9}, "04 05 06 "}, {{0, 1}, {0, 4}, "4 0"}}},
        {"a long line wraps",
         Chunks({{0x04}, twenty, {}, {0x7F}}),
         8,
         6,
         3 + 1 + 60 + 1 + 0 + 1 + 3,
         {{0, {0, 0}}, {1, {1, 0}}, {3, {1, 2}}, {4, {2, 0}}, {5, {3, 0}}, {99, {3, 0}}},
         {{{1, 0}, 4}, {{1, 60}, 64}, {{2, 0}, 65}, {{3, 2}, 68}},
         {{{0, 2}, {1, 6}, " \nA0 A1 "}, {{1, 57}, {3, 3}, "B3 \n\n7F "}}},
        // Rows and characters past what an int holds, with no gigabytes.
        {"past 2^31 rows",
         std::make_shared<MadeUpLines>(std::vector<std::uint64_t>{k2p32, 5, k2p31 + 1}),
         1,
         k2p32 + 5 + k2p31 + 1,
         3 * (k2p32 + 5 + k2p31 + 1) + 2,
         {{k2p32 - 1, {0, k2p32 - 1}},
          {k2p32, {1, 0}},
          {k2p32 + 4, {1, 4}},
          {k2p32 + 5, {2, 0}},
          {k2p32 + 5 + k2p31, {2, k2p31}}},
         {{{1, 0}, 3 * k2p32 + 1}, {{2, 3 * k2p31}, 3 * (k2p32 + 5) + 2 + 3 * k2p31}},
         {{{0, 3 * k2p32 - 3}, {1, 3}, "F9 \n01 "}, {{2, 3 * k2p31}, {2, 3 * k2p31 + 3}, "02 "}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LineSource& source = *c.source;
        RowIndex rows;
        rows.Reset(&source, c.cellsPerRow);
        EXPECT_EQ(rows.TotalRows(), c.rows);
        EXPECT_EQ(CharacterCount(source), c.characters);
        for (const RowCase& r : c.atRows) {
            EXPECT_EQ(rows.LineAtRow(r.row), r.at) << "row " << r.row;
            if (r.at.row == 0 && source.LineCount() > 0 && r.row < c.rows) {
                EXPECT_EQ(rows.FirstRowOf(r.at.line), r.row) << "line " << r.at.line;
            }
        }
        for (const OffsetCase& o : c.offsets) {
            EXPECT_EQ(OffsetOf(source, o.pos), o.offset) << o.pos.line << ":" << o.pos.column;
            // Positions past the end share an offset with the nearest real one, so the round trip
            // gives the clamped position: column 99 of the twelve-character line comes back as
            // column 12.
            EXPECT_EQ(PosAtOffset(source, o.offset), Clamp(source, o.pos)) << "offset " << o.offset;
        }
        for (const TextCase& t : c.texts) {
            EXPECT_EQ(TextBetween(source, t.from, t.to), t.text);
            // Read a slice at a time, the same text comes out.
            TextReader reader(c.source, t.from, t.to);
            // Next adds to the string, so it must start empty and be kept through the whole loop.
            std::string sliced;
            while (!reader.AtEnd())
                reader.Next(sliced, 4);
            EXPECT_EQ(sliced, t.text);
        }
    }
}

// A paste of a long selection is made in halves, whole lines straight from
// the store; it is the same text, byte for byte, as the slow way reads it,
// whatever part lines it begins and ends with.
TEST(LogText, APasteIsTheTextAsReadWhateverItsSize)
{
    auto store = std::make_shared<reception::ChunkStore>();
    const std::uint64_t lengths[] = {3, 0, 1, 7, 3, 300, 3, 2};
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t line = 0; line < 250000; ++line) {
        chunk.resize(lengths[line % std::size(lengths)]);
        // The buffer is reused, so every byte left after the resize is written again.
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<std::uint8_t>(line * 31 + i);
        store->Append(chunk);
    }
    const auto source = std::make_shared<ChunkLines>(store, store->LineCount());
    const struct {
        TextPos from, to;
    } cases[] = {
        {{}, TextEnd(*source)},  {{1, 0}, {249999, 0}}, {{5, 9}, {249997, 3}},  // a part line at each end
        {{5, 900}, {249998, 2}},                                                // from inside a long line
        {{17, 3}, {17, 6}},                                                     // within one line
        {{100, 0}, {160000, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.line) + ":" + std::to_string(c.from.column) + " .. "
                     + std::to_string(c.to.line) + ":" + std::to_string(c.to.column));
        const QByteArray made = MakeUtf8(source, c.from, c.to);
        // Compares against the text read directly from the same source, and stops the test at the
        // first case that differs.
        ASSERT_EQ(made.toStdString(), TextBetween(*source, c.from, c.to));
    }
}

TEST(LogText, SnapshotKeepsItsLinesWhileTheLogGrows)
{
    auto store = std::make_shared<reception::ChunkStore>();
    store->Append(std::vector<std::uint8_t>{0x04, 0x05, 0x06});
    // The count is taken now, before the next append, and fixes the snapshot at one line although
    // it shares the store.
    const ChunkLines snapshot(store, store->LineCount());
    store->Append(std::vector<std::uint8_t>{0x7F});
    EXPECT_EQ(snapshot.LineCount(), 1u);
    EXPECT_EQ(TextBetween(snapshot, {}, TextEnd(snapshot)), "04 05 06 ");
    RowIndex rows;
    // Given no count, this source sees later appends; the index over it still holds the rows it
    // last worked out.
    const ChunkLines live(store);
    rows.Reset(&live, 8);
    // Seventeen bytes at eight to a row wrap into three rows, so the total goes from 2 to 5, but
    // only once Update has run.
    store->Append(std::vector<std::uint8_t>(17, 0x01));
    EXPECT_EQ(rows.TotalRows(), 2u) << "until told";
    rows.Update();
    EXPECT_EQ(rows.TotalRows(), 5u);
}

// Lines that end in their meaning: every line's text is its bytes, a tab
// and its words, and where each begins (which a copy, a save and an
// assistive tool go by) is the sum of all before it, across the blocks
// the sums are kept in.
TEST(LogText, LinesWithTheirMeaningsAreTheirBytesAndWords)
{
    auto store = std::make_shared<reception::ChunkStore>();
    std::vector<std::vector<std::uint8_t>> lines;
    for (std::uint64_t line = 0; line < 3 * MeaningOffsets::kBlock + 100; ++line) {
        const auto one = reception::EncodeCodegram(static_cast<std::int32_t>(line % 16384));
        std::vector<std::uint8_t> chunk(one.begin(), one.end());
        if (line % 97 == 5)
            chunk.resize(1);  // short
        if (line % 89 == 7)
            chunk.insert(chunk.end(), one.begin(), one.end());  // two run together
        if (line % 83 == 9)
            chunk.push_back(0x11);  // long
        if (line % 79 == 11)
            chunk[1] ^= 0x03;  // a wrong tag
        lines.push_back(chunk);
        store->Append(chunk);
        if (line == 2000)
            store->MarkReturn();
    }
    const auto meanings = std::make_shared<MeaningOffsets>(store);
    const auto source = std::make_shared<ChunkLines>(store, store->LineCount(),
                                                     ChunkLines::Shown{true, false, meanings});
    EXPECT_FALSE(source->OneBytePerCharacter());

    std::string expected;
    std::uint64_t offset = 0;
    for (std::uint64_t line = 0; line < lines.size(); ++line) {
        const std::string words = reception::MeaningText(reception::MeanLine(*store, line));
        std::string text;
        source->AppendPrefix(line, text);
        text += reception::BytesToHex(lines[line]) + '\t' + words;
        ASSERT_EQ(source->LineOffset(line), offset) << "line " << line;
        ASSERT_EQ(source->LineLength(line), reception::CharactersOf(text)) << "line " << line;
        offset += reception::CharactersOf(text) + 1;
        expected += text + '\n';
    }
    expected.pop_back();
    // Whole, in slices, and from a part of a word to a part of a word:
    // made the way a paste makes it, and as the text reads.
    EXPECT_EQ(TextBetween(*source, {}, TextEnd(*source)), expected);
    EXPECT_EQ(MakeUtf8(source, {}, TextEnd(*source)).toStdString(), expected);
    const TextPos inWords{7, source->HexEnd(7) + 3}, inOtherWords{9000, source->HexEnd(9000) + 30};
    const std::uint64_t from = OffsetOf(*source, inWords), to = OffsetOf(*source, inOtherWords);
    EXPECT_EQ(QString::fromUtf8(MakeUtf8(source, inWords, inOtherWords)),
              QString::fromUtf8(expected.data(), static_cast<qsizetype>(expected.size()))
                  .mid(static_cast<qsizetype>(from), static_cast<qsizetype>(to - from)));
    for (const TextPos pos : {inWords, inOtherWords, TextPos{8000, 2}})
        EXPECT_EQ(PosAtOffset(*source, OffsetOf(*source, pos)), pos);

    // Two codegrams run together take a row each, the second's words
    // beside the second's bytes.
    const std::uint64_t merged = 7;
    ASSERT_EQ(source->ByteCount(merged), 6U);
    const reception::LineMeaning meaning = reception::MeanLine(*store, merged);
    const std::uint64_t secondWords = source->HexEnd(merged) + 1 + meaning.rows[1].at;
    EXPECT_EQ(source->RowsOf(merged, 3), 2U);
    EXPECT_EQ(source->RowInLine({merged, source->HexEnd(merged) + 2}, 3), 0U);
    EXPECT_EQ(source->RowInLine({merged, secondWords + 1}, 3), 1U);
    EXPECT_EQ(source->WordAt({merged, secondWords + 1}),
              (std::pair{TextPos{merged, secondWords}, TextPos{merged, secondWords + 6}}))
        << "a word of the meaning, \"0x....\"";

    // A snapshot taken later shares the sums, and a line that came since
    // is counted on from them.
    store->Append(std::vector<std::uint8_t>{0x68});
    const ChunkLines later(store, store->LineCount(), ChunkLines::Shown{true, false, meanings});
    EXPECT_EQ(later.LineOffset(lines.size()), offset);
}

// Marks of the stream stand between the chunks, each a line of its own:
// the chunks keep their numbers for the search, the text reads the marks
// in their places, and a note after the last chunk is shown at the end.
TEST(LogText, MarksStandBetweenTheChunksAsLinesOfTheirOwn)
{
    auto store = std::make_shared<reception::ChunkStore>();
    const auto at = [&](int ms) { return store->Started().monotonic + std::chrono::milliseconds(ms); };
    const auto chunk = [&](int ms) { store->Append(std::vector<std::uint8_t>{0x04, 0x05, 0x06}, at(ms)); };
    store->AddNote("port COM3, connected", at(0));  // before chunk 0
    chunk(10);
    chunk(20);
    store->AddNote(reception::LinkLostNote("COM3", "unplugged"), at(25));
    store->MarkReturn();
    store->AddNote(reception::LinkBackNote("COM3"), at(3025));
    chunk(3030);
    const ChunkLines snapshot(store, store->LineCount(), ChunkLines::Shown{false, true, nullptr});
    store->AddNote(reception::LinkLostNote("COM3", "unplugged again"), at(3040));  // after the last chunk
    const ChunkLines live(store, std::nullopt, ChunkLines::Shown{false, true, nullptr});

    const std::vector<std::string> lines = {"# port COM3, connected",
                                            "04 05 06 ",
                                            "04 05 06 ",
                                            "# link lost: COM3: unplugged",
                                            "# link back: COM3, away 3.000 s",
                                            "04 05 06 ",
                                            "# link lost: COM3: unplugged again"};
    ASSERT_EQ(live.LineCount(), lines.size());
    EXPECT_EQ(snapshot.LineCount(), lines.size() - 1) << "a later note stays out of a snapshot";
    std::string whole;
    for (std::uint64_t line = 0; line < lines.size(); ++line) {
        SCOPED_TRACE(line);
        EXPECT_EQ(TextBetween(live, {line, 0}, {line, live.LineLength(line)}), lines[line]);
        EXPECT_EQ(live.IsMark(line), lines[line][0] == '#');
        EXPECT_EQ(live.LineOffset(line), whole.size());
        whole += lines[line] + '\n';
    }
    whole.pop_back();
    EXPECT_EQ(TextBetween(live, {}, TextEnd(live)), whole);
    std::string appended;
    live.AppendLines(0, live.LineCount(), 4, appended);
    EXPECT_EQ(appended.substr(0, lines[0].size() + 1), lines[0] + '\n') << "a mark alone is a line at least";
    appended.clear();
    for (std::uint64_t line = 0; line < live.LineCount();)
        line = live.AppendLines(line, live.LineCount(), 1 << 20, appended);
    EXPECT_EQ(appended, whole + '\n');
    const struct {
        std::uint64_t chunk, line;
    } places[] = {{0, 1}, {1, 2}, {2, 5}, {3, 7}};
    for (const auto& p : places) {
        EXPECT_EQ(live.LineOfChunk(p.chunk), p.line);
        EXPECT_EQ(live.ChunkOfLine(p.line), p.chunk);
    }
    EXPECT_EQ(live.ChunkOfLine(3), 2U) << "a mark shows the chunk after it";
    EXPECT_EQ(live.ByteCount(3), 0U);
    EXPECT_EQ(live.WordAt({4, 8}), (std::pair{TextPos{4, 7}, TextPos{4, 12}})) << "\"back:\"";

    // With times, a mark's time stands after its "#".
    const ChunkLines timed(store, std::nullopt, ChunkLines::Shown{true, true, nullptr});
    const std::string back = TextBetween(timed, {4, 0}, {4, 99});
    EXPECT_EQ(back.substr(0, 2), "# ");
    EXPECT_EQ(back.substr(15), "link back: COM3, away 3.000 s");
    std::string time;
    timed.AppendPrefix(5, time);
    EXPECT_EQ(time.substr(0, 8), back.substr(2, 8)) << "the time of day of the line after it, to the second";
}

}  // namespace
