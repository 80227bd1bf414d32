/*
 * Passes text to the stream as it is, with no conversion.
 */
#include "check/Platform.h"

namespace morvenal::check {

void Write(std::FILE* stream, std::string_view utf8)
{
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

}  // namespace morvenal::check
