#include "SerialPorts.h"

#include "Device.h"

namespace morvenal::link {

SerialPorts::SerialPorts(PortNameMap names, SystemView system) : names_(std::move(names)), system_(std::move(system)) {}

std::vector<std::string> SerialPorts::Candidates() const
{
    return {PortNames.begin(), PortNames.end()};
}

std::string SerialPorts::Describe(const std::string& name) const
{
    const auto path = names_.DevicePath(name);
    if (!path)
        return name;
    std::string text = name + " — " + *path;
    const std::string device = system_.DescribeDevice(*path);
    if (!device.empty())
        text += " — " + device;
    return text;
}

Presence SerialPorts::Look(const std::string& name) const
{
    Presence presence;
    presence.path = names_.DevicePath(name);
    if (presence.path) {
        presence.identity = system_.Identify(*presence.path);
        presence.byName = system_.ComesBackByName(*presence.path);
    }
    return presence;
}

std::unique_ptr<Opening> SerialPorts::Open(const std::string& name, const DeviceSetup& setup) const
{
    const auto path = names_.DevicePath(name);
    if (!path)
        throw EComPort(PortError::NoSuchPort, name, "names no port");
    return std::make_unique<Device>(*path, setup, system_);
}

}  // namespace morvenal::link
