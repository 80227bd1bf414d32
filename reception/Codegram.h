#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace morvenal::reception {

using ChunkView = std::span<const std::uint8_t>;

// True when bit n (0 = least significant) of the byte is set.
bool TestBit(std::uint8_t value, int n);

// The value with bit n set when on is true, cleared otherwise.
std::int32_t SetBit(std::int32_t value, int n, bool on);

// Turns chunks into the device's 14-bit azimuth code.
//
// A codegram is three bytes; the two low bits of each byte are its position tag
// (0, 1, 2) and the bits above carry azimuth bits, least significant first:
// byte 0 bits 2..7 -> azimuth 0..5, byte 1 bits 2..7 -> 6..11,
// byte 2 bits 2..3 -> 12..13.  Every chunk is taken to start at byte 0 of a
// codegram.  The tag tests are independent, and stored bits outlive the chunk
// that brought them: a chunk with a wrong first tag but a right third tag
// re-assembles the code from bits an earlier chunk stored.
// The device's side of it: the codegram that carries code, whose low 14 bits
// are taken.  Each byte carries its position tag, so DecodeCodegram of the
// three bytes gives the code back.
inline constexpr std::int32_t kMaxAzimuthCode = 0x3FFF;
std::array<std::uint8_t, 3> EncodeCodegram(std::int32_t code);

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
