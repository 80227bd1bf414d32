/*
 * Turns a port name into a device path by text work alone, without checking that the device
 * exists. DevicePath turns away a NUL first, lets a full device name through unchanged, and leaves
 * the rest to ComNumber, whose number picks the node.
 */
#include "PortNames.h"

#include <algorithm>
#include <cctype>

namespace morvenal::link {

namespace {

// n of "COMn", or nothing.
std::optional<int> ComNumber(std::string_view name)
{
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    // At least four characters, so digits below is never empty and front() is valid.
    if (name.size() < 4 || lower(name[0]) != 'c' || lower(name[1]) != 'o' || lower(name[2]) != 'm')
        return std::nullopt;
    const std::string_view digits = name.substr(3);
    // Few enough digits to fit an int.
    if (digits.size() > 6 || digits.front() == '0'
        || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // At most 999999 here, so stoi cannot throw.
    return std::stoi(std::string(digits));
}

}  // namespace

PortNameMap::PortNameMap(std::string deviceFolder, Scheme scheme)
    : deviceFolder_(std::move(deviceFolder)),
      scheme_(scheme)
{
}

std::optional<std::string> PortNameMap::DevicePath(std::string_view name) const
{
    // A C path ends at its first NUL: "/dev/ttyS2\0junk" would open ttyS2.
    if (name.find('\0') != std::string_view::npos)
        return std::nullopt;

    if (scheme_ == Scheme::Windows) {
        if (name.substr(0, 4) == R"(\\.\)")
            return std::string(name);
        if (const auto n = ComNumber(name))
            return R"(\\.\COM)" + std::to_string(*n);
        return std::nullopt;
    }

    if (!name.empty() && name.front() == '/')
        return std::string(name);
    const auto n = ComNumber(name);
    if (!n)
        return std::nullopt;
    std::string node;
    // n is at least 1, so n - 1 is never negative. COM9 gives ttyUSB4 and COM15 gives ttyS14;
    // ttyS4 to ttyS13 are reached only by full path.
    if (*n <= 4 || *n >= 15)
        node = "ttyS" + std::to_string(*n - 1);
    else if (*n <= 9)
        node = "ttyUSB" + std::to_string(*n - 5);
    else
        node = "ttyACM" + std::to_string(*n - 10);
    return deviceFolder_ + "/" + node;
}

}  // namespace morvenal::link
