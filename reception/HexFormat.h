#pragma once

#include <cstdint>
#include <string>

#include "Codegram.h"

namespace morvenal::reception {

// The digits every hex text of a byte is made of, the log's included.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of a hex digit, either case; -1 for any other character.
constexpr int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Two uppercase hex digits and one space per byte ("0C 5D 8A "); empty for an
// empty chunk.
std::string BytesToHex(ChunkView chunk);

// Writes BytesToHex(chunk) at out, which has room for 3 bytes a byte;
// returns where it ended.  Every writer of the log's hex goes through here.
char* WriteBytesToHex(ChunkView chunk, char* out);

// Appends BytesToHex(chunk) to out; lets a caller reuse one buffer per line.
void AppendBytesToHex(std::string& out, ChunkView chunk);

// The readout's code text: uppercase hex, then the decimal in parentheses,
// "1041 (4161)".
std::string CodeText(std::int32_t code);

// The readout's count text: plain decimal.
std::string CountText(std::int64_t count);

}  // namespace morvenal::reception
