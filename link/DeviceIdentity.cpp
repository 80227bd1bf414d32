/*
 * Decides by comparison alone which present port is the device that went away, ReturnedAs walking
 * the list and leaving the match between adapters to SameDevice.
 */
#include "DeviceIdentity.h"

namespace morvenal::link {

bool SameDevice(const DeviceIdentity& went, const DeviceIdentity& found)
{
    if (went.vendor != found.vendor || went.product != found.product)
        return false;
    if (!went.serial.empty())
        return went.serial == found.serial;
    return found.serial.empty() && went.usbPort == found.usbPort;
}

std::optional<std::string> ReturnedAs(const std::string& name, const std::optional<DeviceIdentity>& identity,
                                      bool byName, const std::vector<PresentPort>& present)
{
    if (!identity && !byName)
        return std::nullopt;
    for (const PresentPort& port : present) {
        if (identity) {
            if (port.identity && SameDevice(*identity, *port.identity))
                return port.name;
        } else if (port.name == name) {
            // The lost device had no USB identity, so an adapter now holding its name is another
            // device, and the search ends there.
            if (port.identity)
                return std::nullopt;
            return port.name;
        }
    }
    return std::nullopt;
}

}  // namespace morvenal::link
