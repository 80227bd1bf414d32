/*
 * Moves a 14-bit code into three tagged bytes and back, all by the one table kCarried. The decoder
 * works in two stages over state it keeps: bytes fill AzimuthBits, and a right third tag then
 * copies those bits into AzimuthCode, so the result depends on the order chunks are fed in. The
 * strict check keeps no state and judges length first, then tags, then reads the code.
 */
#include "Codegram.h"

namespace morvenal::reception {

bool TestBit(std::uint8_t value, int n)
{
    return (value >> n) & 1U;
}

std::int32_t SetBit(std::int32_t value, int n, bool on)
{
    // Worked in unsigned, so bit 31 is handled like the others; n must lie in 0..31.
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
    // The first two bytes store their bits whenever their own tag is right;
    // the third, right or not, decides whether the code is assembled.
    for (std::size_t i = 0; i < 2; ++i)
        if (TagIsRight(at(i), i))
            StoreBits(at(i), kCarried[i].fromBit, kCarried[i].toBit, kCarried[i].firstAzimuthBit);
    // A missing third byte reads as 0, whose tag is not 2, so a short chunk stops here.
    // AzimuthCode then keeps its earlier value, though AzimuthBits may have changed.
    if (!TagIsRight(at(2), 2))
        return false;
    StoreBits(at(2), kCarried[2].fromBit, kCarried[2].toBit, kCarried[2].firstAzimuthBit);

    for (int i = 0; i < kAzimuthBitCount; ++i)
        AzimuthCode = SetBit(AzimuthCode, i, AzimuthBits[static_cast<std::size_t>(i)]);
    return true;
}

std::array<std::uint8_t, 3> EncodeCodegram(std::int32_t code)
{
    // Code 4161 (0x1041) splits into the fields 1, 1 and 1, which gives the bytes 04 05 06.
    const auto bits = static_cast<std::uint32_t>(code) & kMaxAzimuthCode;
    std::array<std::uint8_t, 3> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const CarriedBits& c = kCarried[i];
        const std::uint32_t field = (bits >> c.firstAzimuthBit) & c.Mask();
        bytes[i] = static_cast<std::uint8_t>(field << c.fromBit | i);
    }
    return bytes;
}

std::array<std::uint8_t, 3> CodegramBitsRead()
{
    std::array<std::uint8_t, 3> read{};
    for (std::size_t i = 0; i < read.size(); ++i) {
        const CarriedBits& c = kCarried[i];
        // Gives FF FF 0F: the high four bits of the third byte carry nothing.
        read[i] = static_cast<std::uint8_t>(c.Mask() << c.fromBit | kTagMask);
    }
    return read;
}

CodegramCheck CheckCodegram(ChunkView chunk)
{
    CodegramCheck check;
    // The length must be settled first, since WrongTags and CodeCarriedBy index three bytes
    // without a check.
    if (chunk.size() != 3) {
        check.length = chunk.size() < 3 ? CodegramCheck::Length::Short : CodegramCheck::Length::Long;
        return check;
    }
    check.wrongTags = WrongTags(chunk);
    if (check.wrongTags == 0)
        check.code = CodeCarriedBy(chunk);
    return check;
}

}  // namespace morvenal::reception
