#pragma once

#include <cstdint>
#include <string>

#include "Codegram.h"

namespace morvenal::reception {

// The digits every hex text of a byte is made of, the log's included.
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// Two uppercase hex digits and one space per byte ("0C 5D 8A "); empty for an
// empty chunk.
std::string BytesToHex(ChunkView chunk);

// Appends BytesToHex(chunk) to out; lets a caller reuse one buffer per line.
void AppendBytesToHex(std::string& out, ChunkView chunk);

// The readout's code text: uppercase hex, then the decimal in parentheses,
// "1041 (4161)".
std::string CodeText(std::int32_t code);

// The readout's count text: plain decimal.
std::string CountText(std::int64_t count);

}  // namespace morvenal::reception
