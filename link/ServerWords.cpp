/*
 * Compares the start of a connection's data with a few fixed texts, byte by byte, until one is
 * complete or none fits. seen_ lasts between calls, so a text split over two deliveries is still
 * recognised.
 */
#include "ServerWords.h"

#include <array>
#include <string_view>

namespace morvenal::link {

namespace {

struct Words {
    std::string_view text;
    ServerWords::Verdict means;
};

constexpr std::array<Words, 3> kWords = {{
    {"Device open failure:", ServerWords::Verdict::DeviceAway},
    {"Port already in use", ServerWords::Verdict::Busy},
    {"Port's device already in use", ServerWords::Verdict::Busy},
}};

}  // namespace

ServerWords::Verdict ServerWords::Take(const std::uint8_t* bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size && verdict_ == Verdict::Undecided; ++i) {
        seen_.push_back(static_cast<char>(bytes[i]));
        bool beginning = false;
        for (const Words& words : kWords) {
            // "Port" begins two of the texts; a space or an apostrophe next leaves one, and "PX"
            // fits none and means Data.
            if (seen_.size() <= words.text.size() && words.text.substr(0, seen_.size()) == seen_) {
                if (seen_.size() == words.text.size())
                    verdict_ = words.means;
                beginning = true;
            }
        }
        if (!beginning)
            verdict_ = Verdict::Data;
    }
    return verdict_;
}

}  // namespace morvenal::link
