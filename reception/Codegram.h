#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace morvenal::reception {

using ChunkView = std::span<const std::uint8_t>;

// True when bit n (0 = least significant) of the byte is set.
bool TestBit(std::uint8_t value, int n);

// The value with bit n set when on is true, cleared otherwise.
std::int32_t SetBit(std::int32_t value, int n, bool on);

// A codegram is three bytes; the two low bits of each byte are its position
// tag (0, 1, 2) and the bits above carry azimuth bits, least significant
// first: byte 0 bits 2..7 -> azimuth 0..5, byte 1 bits 2..7 -> 6..11,
// byte 2 bits 2..3 -> 12..13.  That layout is written here once: the
// decoder, the strict check and the encoder below all read it from
// Codegram.cpp.
inline constexpr std::int32_t kMaxAzimuthCode = 0x3FFF;

// Which bits of byte n of a codegram carry which azimuth bits.
struct CarriedBits {
    int fromBit;
    int toBit;
    int firstAzimuthBit;
    // The field's bits, shifted down to bit 0.
    constexpr std::uint32_t Mask() const { return (1U << (toBit - fromBit + 1)) - 1; }
};
inline constexpr std::array<CarriedBits, 3> kCarried = {{{2, 7, 0}, {2, 7, 6}, {2, 3, 12}}};

// The device's side of it: the codegram that carries code, whose low 14 bits
// are taken.  Each byte carries its position tag, so both DecodeCodegram and
// CheckCodegram of the three bytes give the code back.
std::array<std::uint8_t, 3> EncodeCodegram(std::int32_t code);

// How a chunk measures up to a whole codegram, strictly: exactly three
// bytes, each with its own position tag, and nothing kept from an earlier
// chunk.  The rule by which the line's health counts faults.
struct CodegramCheck {
    enum class Length { Short, Whole, Long };
    Length length = Length::Whole;
    // Bit n set: byte n's tag is wrong.  Told of three-byte chunks only; a
    // shorter or longer one is a fault by its length alone.
    std::uint8_t wrongTags = 0;
    // The code, when the chunk is a whole codegram.
    std::optional<std::int32_t> code;
};
CodegramCheck CheckCodegram(ChunkView chunk);
// The code three bytes carry, their tags unread: for a chunk already known
// to be a whole codegram.  Inline, as a scan through many lines asks it of
// every line.
// The fields one by one, each of constants: a loop over kCarried is not
// unrolled, and would read the table and shift by what it reads.
template <std::size_t kByte>
constexpr std::uint32_t CarriedField(std::uint32_t byte)
{
    constexpr CarriedBits c = kCarried[kByte];
    return ((byte >> c.fromBit) & c.Mask()) << c.firstAzimuthBit;
}
inline std::int32_t CodeCarriedBy(ChunkView three)
{
    return static_cast<std::int32_t>(CarriedField<0>(three[0]) | CarriedField<1>(three[1]) | CarriedField<2>(three[2]));
}

// The position tag: byte n of a codegram has (byte & kTagMask) == n.  Inline,
// as a scan through many lines asks it of every line.
inline constexpr std::uint8_t kTagMask = 0x03;
inline constexpr bool TagIsRight(std::uint8_t byte, std::size_t n)
{
    return (byte & kTagMask) == n;
}
// The same of three bytes read as one word, b0 | b1 << 8 | b2 << 16
// (ChunkStore::ThreeBytesAt): a scan of eight lines at once decodes them so.
inline constexpr std::uint32_t kTagsOfWord = kTagMask | kTagMask << 8 | kTagMask << 16;
inline constexpr std::uint32_t kRightTagsOfWord = 0U | 1U << 8 | 2U << 16;
inline constexpr bool TagsAreRight(std::uint32_t word)
{
    return (word & kTagsOfWord) == kRightTagsOfWord;
}
inline constexpr std::int32_t CodeCarriedByWord(std::uint32_t word)
{
    return static_cast<std::int32_t>(CarriedField<0>(word & 0xFF) | CarriedField<1>((word >> 8) & 0xFF)
                                     | CarriedField<2>((word >> 16) & 0xFF));
}
// Bit n set: byte n of a three-byte chunk has a wrong tag.
inline constexpr std::uint8_t WrongTags(ChunkView three)
{
    return static_cast<std::uint8_t>((TagIsRight(three[0], 0) ? 0U : 1U) | (TagIsRight(three[1], 1) ? 0U : 2U)
                                     | (TagIsRight(three[2], 2) ? 0U : 4U));
}

// A delivery of several whole codegrams run together on their way: a USB
// adapter hands over what it gathered in its latency time (16 ms on the
// most common chips, ten codegrams at the device's rate), and a loaded
// machine reads what waits in one go.  Six bytes or more, a multiple of
// three, every three in tag order: how many codegrams; 0 for anything else,
// which stays a fault by its length.
inline std::size_t MergedCodegrams(ChunkView chunk)
{
    if (chunk.size() < 6 || chunk.size() % 3 != 0)
        return 0;
    for (std::size_t at = 0; at < chunk.size(); at += 3)
        if (WrongTags(chunk.subspan(at, 3)) != 0)
            return 0;
    return chunk.size() / 3;
}

// Neither a whole codegram nor whole codegrams run together: a wrong length
// or a wrong tag, what the next-fault key stops at.
inline bool HoldsNoWholeCodegram(ChunkView chunk)
{
    return chunk.size() == 3 ? WrongTags(chunk) != 0 : MergedCodegrams(chunk) == 0;
}

// The bits CheckCodegram reads of byte n are read[n], the tag's among them,
// and a codegram of code c has (byte & read[n]) == EncodeCodegram(c)[n]: a
// scan can match a code as masked bytes.
std::array<std::uint8_t, 3> CodegramBitsRead();

// Turns chunks into the device's 14-bit azimuth code, forgivingly: every
// chunk is taken to start at byte 0 of a codegram, the tag tests are
// independent, and stored bits outlive the chunk that brought them: a chunk
// with a wrong first tag but a right third tag re-assembles the code from
// bits an earlier chunk stored.
class CodegramDecoder {
public:
    static constexpr int kAzimuthBitCount = 14;

    // Feeds one chunk; bytes past the third are never looked at and missing
    // ones read as 0.  Returns true when AzimuthCode was re-assembled.
    bool DecodeCodegram(ChunkView chunk);

    std::array<bool, kAzimuthBitCount> AzimuthBits{};
    std::int32_t AzimuthCode = 0;

private:
    void StoreBits(std::uint8_t byte, int fromBit, int toBit, int firstAzimuthBit);
};

}  // namespace morvenal::reception
