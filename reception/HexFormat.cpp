#include "HexFormat.h"

#include <cstdio>

namespace morvenal::reception {

void AppendBytesToHex(std::string& out, ChunkView chunk)
{
    const std::size_t start = out.size();
    out.resize(start + 3 * chunk.size());
    char* p = out.data() + start;
    for (const std::uint8_t byte : chunk) {
        *p++ = kHexDigits[byte >> 4];
        *p++ = kHexDigits[byte & 0x0F];
        *p++ = ' ';
    }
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
    std::snprintf(text, sizeof text, "%X (%d)", static_cast<unsigned>(code), code);
    return text;
}

std::string CountText(std::int64_t count)
{
    return std::to_string(count);
}

}  // namespace morvenal::reception
