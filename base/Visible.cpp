#include "Visible.h"

#include <cstddef>
#include <string_view>

namespace morvenal::base {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

void Escaped(std::string& out, const char* form, unsigned value, int digits)
{
    out += form;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += kDigits[(value >> shift) & 0xF];
}

// The code point of the well-formed UTF-8 sequence at the front of text,
// and its length; length 0 when the bytes there are none (a lone
// continuation byte, an overlong form, a surrogate, a sequence cut short).
struct Decoded {
    unsigned point = 0;
    std::size_t length = 0;
};

Decoded DecodeUtf8(std::string_view text)
{
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = at(0);
    std::size_t length = 0;
    unsigned point = 0;
    unsigned low = 0x80, high = 0xBF;  // the second byte's range
    if (lead < 0x80)
        return {lead, 1};
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    if (text.size() < length)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned byte = at(i);
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF))
            return {};
        point = point << 6 | (byte & 0x3F);
    }
    return {point, length};
}

}  // namespace

std::string VisibleText(const std::string& from)
{
    std::string text;
    text.reserve(from.size());
    std::string_view rest = from;
    while (!rest.empty()) {
        const Decoded decoded = DecodeUtf8(rest);
        if (decoded.length == 0) {
            // Not UTF-8: the byte as it is, where a terminal or a report
            // reader would take it for a control, or stop reading.
            Escaped(text, "\\x", static_cast<unsigned char>(rest.front()), 2);
            rest.remove_prefix(1);
            continue;
        }
        const unsigned point = decoded.point;
        switch (point) {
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
            if (point < 0x20 || point == 0x7F)
                Escaped(text, "\\x", point, 2);
            else if ((point >= 0x80 && point <= 0x9F) || point == 0xFFFE || point == 0xFFFF)
                // C1 controls: U+009B is a terminal's CSI as surely as ESC [.
                // The two noncharacters have no place in XML.
                Escaped(text, "\\u", point, 4);
            else
                text.append(rest.substr(0, decoded.length));
        }
        rest.remove_prefix(decoded.length);
    }
    return text;
}

std::string Visible(const std::string& name)
{
    return name.empty() ? "\"\"" : VisibleText(name);
}

}  // namespace morvenal::base
