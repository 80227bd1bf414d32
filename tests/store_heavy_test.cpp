// The store at the sizes a week's run reaches: gigabytes, and a hundred
// million lines.  Heavy in memory and time, so they have a label of their
// own and stay out of the quick loop.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "reception/ChunkStore.h"
#include "reception/HexFormat.h"
#include "StoreTimes.h"

using namespace morvenal;
using reception::ChunkStore;
using Bytes = std::vector<std::uint8_t>;

namespace {

TEST(ChunkStore, StaysRightPastFourGiB)
{
    // Offsets that were 32-bit would wrap here.
    ChunkStore store;
    Bytes chunk(1 << 16);
    const std::uint64_t lines = (std::uint64_t{1} << 32) / chunk.size() + 2;
    for (std::uint64_t i = 0; i < lines; ++i) {
        chunk.front() = static_cast<std::uint8_t>(i);
        chunk.back() = static_cast<std::uint8_t>(i >> 8);
        store.Append(chunk);
    }
    ASSERT_GT(store.ByteCount(), std::uint64_t{1} << 32);
    const std::uint64_t last = lines - 1;
    EXPECT_EQ(store.LineStart(last), last * chunk.size());
    EXPECT_EQ(store.LineLength(last), chunk.size());
    EXPECT_EQ(store.ByteAt(store.LineStart(last)), static_cast<std::uint8_t>(last));
    EXPECT_EQ(store.ByteAt(store.ByteCount() - 1), static_cast<std::uint8_t>(last >> 8));
    std::string hex;
    store.AppendHex(last, 0, 1, hex);
    EXPECT_EQ(hex, reception::BytesToHex(Bytes{static_cast<std::uint8_t>(last)}));

    // Short lines past 4 GiB, whose starts are sums within their group.
    const std::uint64_t end = store.ByteCount();
    for (std::uint8_t i = 0; i < ChunkStore::kGroup + 2; ++i)
        store.Append(Bytes{i, 0x00, 0x07});
    for (const std::uint64_t i : {std::uint64_t{0}, std::uint64_t{5}, std::uint64_t{ChunkStore::kGroup + 1}}) {
        EXPECT_EQ(store.LineStart(lines + i), end + 3 * i);
        EXPECT_EQ(store.LineLength(lines + i), 3u);
        EXPECT_EQ(store.ByteAt(store.LineStart(lines + i)), static_cast<std::uint8_t>(i));
    }
}

TEST(ChunkStoreTimes, AHundredMillionLines)
{
    constexpr std::uint64_t kLines = 100'000'000;
    const auto timeOf = [](std::uint64_t i) -> std::int64_t {
        std::int64_t us = static_cast<std::int64_t>(i) * 1562 + static_cast<std::int64_t>(i * 7919 % 400);
        us += static_cast<std::int64_t>(i / 10'000'000) * 3'600'000'000LL;  // a wait of an hour now and then
        if (i % 33'333'333 == 7)
            us -= 2'000'000;  // a line stamped two seconds back
        return us;
    };
    ChunkStore store(kStart);
    const Bytes chunk{0x04, 0x05, 0x06};
    for (std::uint64_t i = 0; i < kLines; ++i)
        store.Append(chunk, At(timeOf(i)));
    std::uint64_t wrong = 0;
    store.ForEachTime(0, kLines, [&](std::uint64_t line, ChunkStore::Ticks ticks) {
        wrong += ticks != TicksOfUs(timeOf(line));
        return false;
    });
    EXPECT_EQ(wrong, 0u);
    for (const std::uint64_t line : {std::uint64_t{0}, std::uint64_t{31}, std::uint64_t{32}, std::uint64_t{33'333'340},
                                     std::uint64_t{10'000'000}, kLines - 1})
        EXPECT_EQ(store.LineTicks(line), TicksOfUs(timeOf(line))) << "line " << line;
    EXPECT_EQ(store.FirstLineAtOrAfter(TicksOfUs(timeOf(50'000'000))), 50'000'000u);
    // The store's own cost of the times: a byte a line and a share of a
    // full time, in whole blocks.
    EXPECT_LE(store.ReservedBytes(),
              kLines * 11 / 2 + ChunkStore::kByteBlock + 2 * ChunkStore::kLengthBlock
                  + 16 * reception::GroupColumn<std::uint64_t>::kBlock);
}

}  // namespace
