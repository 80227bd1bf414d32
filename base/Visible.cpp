/*
 * Copies text byte by byte, replacing control characters with escapes and leaving the rest alone.
 */
#include "Visible.h"

namespace morvenal::base {

std::string VisibleText(const std::string& from)
{
    std::string text;
    for (const char c : from) {
        // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative, pass for control
        // characters and get escaped.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\0':
            text += "\\0";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                static const char digits[] = "0123456789abcdef";
                text += "\\x";
                // One hex digit for each half of the byte: 0x1B gives 1 and b, so "\x1b".
                text += digits[byte >> 4];
                text += digits[byte & 0xF];
            } else {
                text += c;
            }
        }
    }
    return text;
}

std::string Visible(const std::string& name)
{
    return name.empty() ? "\"\"" : VisibleText(name);
}

}  // namespace morvenal::base
