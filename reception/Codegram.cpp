#include "Codegram.h"

namespace morvenal::reception {

bool TestBit(std::uint8_t value, int n)
{
    return (value >> n) & 1U;
}

std::int32_t SetBit(std::int32_t value, int n, bool on)
{
    const auto mask = static_cast<std::uint32_t>(1) << n;
    const auto bits = static_cast<std::uint32_t>(value);
    return static_cast<std::int32_t>(on ? (bits | mask) : (bits & ~mask));
}

void CodegramDecoder::StoreBits(std::uint8_t byte, int fromBit, int toBit, int firstAzimuthBit)
{
    for (int bit = fromBit; bit <= toBit; ++bit)
        AzimuthBits[static_cast<std::size_t>(firstAzimuthBit + bit - fromBit)] = TestBit(byte, bit);
}

bool CodegramDecoder::DecodeCodegram(ChunkView chunk)
{
    const auto at = [&chunk](std::size_t i) -> std::uint8_t { return i < chunk.size() ? chunk[i] : 0; };
    const std::uint8_t first = at(0);
    const std::uint8_t second = at(1);
    const std::uint8_t third = at(2);

    if (!TestBit(first, 0) && !TestBit(first, 1))
        StoreBits(first, 2, 7, 0);
    if (TestBit(second, 0) && !TestBit(second, 1))
        StoreBits(second, 2, 7, 6);
    if (TestBit(third, 0) || !TestBit(third, 1))
        return false;
    StoreBits(third, 2, 3, 12);

    for (int i = 0; i < kAzimuthBitCount; ++i)
        AzimuthCode = SetBit(AzimuthCode, i, AzimuthBits[static_cast<std::size_t>(i)]);
    return true;
}

std::array<std::uint8_t, 3> EncodeCodegram(std::int32_t code)
{
    const auto bits = static_cast<std::uint32_t>(code) & kMaxAzimuthCode;
    return {static_cast<std::uint8_t>((bits & 0x3F) << 2 | 0),
            static_cast<std::uint8_t>(((bits >> 6) & 0x3F) << 2 | 1),
            static_cast<std::uint8_t>(((bits >> 12) & 0x3) << 2 | 2)};
}

}  // namespace morvenal::reception
