/*
 * Checks how received lines of bytes are put into words: a row per codegram with its code, angle
 * and step, or a fault message in place of them. Hand-written cases fix the exact wording, and
 * generated lines check that the text's length can be had from the bytes alone. A chunk store
 * filled in a set order then shows which earlier code a step is counted from. The last test pins
 * the character counting that the row positions rest on.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "reception/ChunkStore.h"
#include "reception/LineMeaning.h"

using namespace morvenal::reception;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Packs the codes end to end, three bytes each, as one line holding several codegrams run
// together.
Bytes Codegrams(std::initializer_list<std::int32_t> codes)
{
    Bytes bytes;
    for (const std::int32_t code : codes) {
        const auto three = EncodeCodegram(code);
        bytes.insert(bytes.end(), three.begin(), three.end());
    }
    return bytes;
}

std::vector<std::string> RowsOf(const LineMeaning& meaning)
{
    std::vector<std::string> rows;
    for (const auto& row : meaning.rows)
        rows.push_back(row.words);
    return rows;
}

TEST(LineMeaning, EachKindOfLineInItsOwnWords)
{
    // Steps take the short way round a dial of 16384 codes: from 2 to 16383 is 16381, less a whole
    // turn, so -3. Exactly half a turn counts as negative, hence -8192 from 8192 to 0. The angle
    // is code * 360 / 16384, so 4161 gives 91.43. Faulty lines show no step even though a code
    // before is given.
    const struct {
        const char* what;
        Bytes bytes;
        std::optional<std::int32_t> before;
        std::vector<std::string> rows;
        bool faulty;
    } cases[] = {
        {"a codegram, with nothing to step from",
         Codegrams({4161}),
         std::nullopt,
         {"0x1041   4161   91.43°  шаг     —"},
         false},
        {"a step forward", Codegrams({4161}), 4158, {"0x1041   4161   91.43°  шаг    +3"}, false},
        {"a step back over the dial's zero", Codegrams({16383}), 2, {"0x3FFF  16383  359.98°  шаг    -3"}, false},
        {"the least code, a step of half a turn", Codegrams({0}), 8192, {"0x0000      0    0.00°  шаг -8192"}, false},
        {"codegrams run together, a codegram a row, each stepped from the one before",
         Codegrams({10, 13, 16}),
         9,
         {"0x000A     10    0.22°  шаг    +1", "0x000D     13    0.29°  шаг    +3",
          "0x0010     16    0.35°  шаг    +3"},
         false},
        {"a wrong tag", {0x04, 0x06, 0x06}, 1, {"неверный признак, байт 2"}, true},
        {"two wrong tags", {0x05, 0x05, 0x05}, 1, {"неверный признак, байты 1, 3"}, true},
        {"short", {0x68, 0x41}, 1, {"короче 3 байт"}, true},
        {"empty", {}, 1, {"короче 3 байт"}, true},
        {"long, not codegrams: the words in its first row", {0x04, 0x05, 0x06, 0x11}, 1, {"длиннее 3 байт", ""}, true},
        {"six bytes, the second three out of order",
         {0x04, 0x05, 0x06, 0x05, 0x05, 0x06},
         1,
         {"длиннее 3 байт", ""},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const LineMeaning meaning = MeanLine(c.bytes, c.before);
        EXPECT_EQ(RowsOf(meaning), c.rows);
        EXPECT_EQ(meaning.faulty, c.faulty);
    }
    // The text joins rows with "; ", so the second row starts two characters after the first one
    // ends.
    const LineMeaning merged = MeanLine(Codegrams({1, 2}), std::nullopt);
    EXPECT_EQ(MeaningText(merged), merged.rows[0].words + "; " + merged.rows[1].words);
    EXPECT_EQ(merged.rows[1].at, CharactersOf(merged.rows[0].words) + 2);
    EXPECT_EQ(MeaningRowAt(merged, merged.rows[1].at - 1), 0U) << "the separator ends the row before";
    EXPECT_EQ(MeaningRowAt(merged, merged.rows[1].at), 1U);
}

// Where a line's text begins is reckoned from MeaningCharacters alone: it
// must be what the words come to, whatever the bytes and the code before.
TEST(LineMeaning, ItsLengthFollowsFromTheBytesAlone)
{
    // A fixed seed gives the same lines on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<Bytes> lines = {Codegrams({0}), Codegrams({16383}), Codegrams({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})};
    for (int i = 0; i < 3000; ++i) {
        const int kind = static_cast<int>(random() % 4);
        // Kind 0 is 0 to 12 arbitrary bytes, the empty line included; kinds 1 to 3 are that many
        // valid codegrams.
        if (kind == 0) {
            Bytes bytes(random() % 13);
            for (auto& byte : bytes)
                byte = static_cast<std::uint8_t>(random());
            lines.push_back(bytes);
        } else {
            Bytes bytes;
            for (int k = 0; k < kind; ++k) {
                const Bytes one = Codegrams({static_cast<std::int32_t>(random() % 16384)});
                bytes.insert(bytes.end(), one.begin(), one.end());
            }
            lines.push_back(bytes);
        }
    }
    // The step column must keep its width whether it holds a dash, +3 or -8192, so each line is
    // tried with no code before and with three different ones.
    for (const Bytes& bytes : lines)
        for (const std::optional<std::int32_t> before :
             {std::optional<std::int32_t>(), std::optional(0), std::optional(9000), std::optional(16383)}) {
            const std::string text = MeaningText(MeanLine(bytes, before));
            ASSERT_EQ(CharactersOf(text), MeaningCharacters(bytes)) << text;
        }
}

TEST(LineMeaning, AStepIsFromTheCodeBeforeNeverPastAReturn)
{
    ChunkStore store;
    store.Append(Codegrams({100}));         // 0
    store.Append(Bytes{0x68});              // 1: short
    store.Append(Bytes{0x04, 0x06, 0x06});  // 2: wrong tag
    store.Append(Codegrams({105}));         // 3: from 100, past two faults
    store.Append(Codegrams({200, 210}));    // 4
    store.Append(Codegrams({215}));         // 5: from the run's last
    store.MarkReturn();
    store.Append(Codegrams({7000}));  // 6: the first after a return
    store.Append(Codegrams({7001}));  // 7
    for (int i = 0; i < 5000; ++i)
        store.Append(Bytes{0x01});    // 8..5007: a long run of faults
    store.Append(Codegrams({7005}));  // 5008: too far to look back

    const struct {
        std::uint64_t line;
        std::optional<std::int32_t> before;
    } cases[] = {{0, std::nullopt}, {3, 100}, {5, 210}, {6, std::nullopt}, {7, 7000}, {5008, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(CodeBefore(store, c.line), c.before);
    }
    EXPECT_EQ(MeanLine(store, 4).rows[1].words, "0x00D2    210    4.61°  шаг   +10");
}

TEST(LineMeaning, CharactersAreCountedAsTheViewCountsThem)
{
    // Ten bytes of UTF-8 but six characters, as each Cyrillic letter and the degree sign take two
    // bytes.
    EXPECT_EQ(CharactersOf("шаг 1°"), 6U);
    EXPECT_EQ(CharactersOf("\xF0\x9F\x98\x80"), 2U) << "beyond the first plane, two units";
    // The end is exclusive: 1 to 5 takes characters 1 through 4. An end past the text is cut to
    // its length, and a start past it gives an empty string.
    EXPECT_EQ(CharactersBetween("шаг 1°", 1, 5), "аг 1");
    EXPECT_EQ(CharactersBetween("шаг 1°", 4, 99), "1°");
    EXPECT_EQ(CharactersBetween("шаг", 5, 9), "");
}

}  // namespace
