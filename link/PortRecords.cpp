/*
 * Builds the one-line description of a serial port from a list of records. DescribePort takes the
 * first record whose port name matches, starts from its friendly name, and adds the maker and the
 * serial number, which UsbSerialNumber cuts out of an instance id. An empty part is left out
 * together with its comma.
 */
#include "PortRecords.h"

#include <algorithm>
#include <cctype>

namespace morvenal::link {

namespace {

bool SameLetters(std::string_view a, std::string_view b)
{
    // The sizes come first because this std::equal reads b for as long as a lasts. The casts keep
    // toupper from getting a negative char, which is undefined.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && SameLetters(text.substr(0, prefix.size()), prefix);
}

bool Contains(std::string_view text, std::string_view part)
{
    if (part.empty())
        return true;
    // The sum avoids a subtraction that would wrap when part is longer than text.
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (SameLetters(text.substr(i, part.size()), part))
            return true;
    }
    return false;
}

}  // namespace

std::string UsbSerialNumber(std::string_view instanceId)
{
    // USB\VID_0403&PID_6001\A50285BI: the third part, as the device gave it.
    if (StartsWith(instanceId, "USB\\")) {
        const auto last = instanceId.rfind('\\');
        const std::string_view serial = instanceId.substr(last + 1);
        // last is 3 when the only backslash is the prefix's own, so there is no third part.
        if (last <= 3 || serial.empty() || serial.find('&') != std::string_view::npos)
            return {};
        return std::string(serial);
    }
    // FTDI's own driver: FTDIBUS\VID_0403+PID_6001+A50285BIA\0000, the
    // serial number followed by the port's letter.
    if (StartsWith(instanceId, "FTDIBUS\\")) {
        const std::string_view rest = instanceId.substr(8);
        const auto end = rest.find('\\');
        const std::string_view ids = rest.substr(0, end);
        const auto plus = ids.rfind('+');
        if (plus == std::string_view::npos || ids.size() - plus < 3)
            return {};
        // From +A50285BIA, ten characters with the plus, this takes eight: A50285BI.
        const std::string_view serial = ids.substr(plus + 1, ids.size() - plus - 2);
        return std::string(serial);
    }
    return {};
}

std::string DescribePort(const std::vector<PortRecord>& records, std::string_view device)
{
    std::string_view name = device;
    if (name.substr(0, 4) == R"(\\.\)")
        name.remove_prefix(4);
    const auto record = std::find_if(records.begin(), records.end(),
                                     [&](const PortRecord& r) { return SameLetters(r.portName, name); });
    if (record == records.end())
        return {};
    std::string text = record->friendlyName;
    const auto add = [&text](const std::string& part) {
        if (!part.empty())
            text += (text.empty() ? "" : ", ") + part;
    };
    // Many a friendly name already starts with its maker's name.
    if (!Contains(text, record->maker))
        add(record->maker);
    const std::string serial = UsbSerialNumber(record->instanceId);
    // The device above is asked only when the port's own id gives nothing.
    add(serial.empty() ? UsbSerialNumber(record->parentInstanceId) : serial);
    return text;
}

}  // namespace morvenal::link
