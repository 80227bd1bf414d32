/*
 * Turns bytes and numbers into readout text. The byte writers share one loop over a table of digit
 * pairs: the string forms size their buffer, then let the raw-pointer form fill it.
 */
#include "HexFormat.h"

#include <array>
#include <cstdio>

namespace morvenal::reception {

namespace {

// Each byte's two digits, looked up at once.
const std::array<std::array<char, 2>, 256>& DigitPairs()
{
    // Built once, on the first call, even if threads race for it.
    static const auto pairs = [] {
        std::array<std::array<char, 2>, 256> table{};
        for (std::size_t byte = 0; byte < table.size(); ++byte)
            table[byte] = {kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
        return table;
    }();
    return pairs;
}

}  // namespace

char* WriteBytesToHex(ChunkView chunk, char* out)
{
    const auto& pairs = DigitPairs();
    for (const std::uint8_t byte : chunk) {
        out[0] = pairs[byte][0];
        out[1] = pairs[byte][1];
        out[2] = ' ';
        out += 3;
    }
    return out;
}

void AppendBytesToHex(std::string& out, ChunkView chunk)
{
    const std::size_t start = out.size();
    // Grown before the write, which checks no bounds itself; earlier text in out stays.
    out.resize(start + 3 * chunk.size());
    WriteBytesToHex(chunk, out.data() + start);
}

std::string BytesToHex(ChunkView chunk)
{
    std::string line;
    AppendBytesToHex(line, chunk);
    return line;
}

std::string CodeText(std::int32_t code)
{
    char text[32];
    // A negative code shows its two's complement in hex: -1 gives FFFFFFFF (-1).
    std::snprintf(text, sizeof text, "%X (%d)", static_cast<unsigned>(code), code);
    return text;
}

std::string CountText(std::int64_t count)
{
    return std::to_string(count);
}

}  // namespace morvenal::reception
