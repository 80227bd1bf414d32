/*
 * Turns a port name into a device path through names_ and asks system_ about that path. Describe,
 * Look, Named and Open each begin with this mapping. A name that maps to nothing gives the bare
 * name, a Presence without a path, false, or a NoSuchPort error, in that order.
 */
#include "SerialPorts.h"

#include "Device.h"

#include <filesystem>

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
    // With the default Linux map, COM5 begins as "COM5 — /dev/ttyUSB0".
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
        presence.byName = system_.ComesBackByName(*presence.path) || IsLinkTheUserNamed(name, *presence.path);
    }
    return presence;
}

namespace {

// A path typed in, not a COM name the program maps.
bool IsTypedPath(const std::string& name, const std::string& path)
{
    // The map leaves a "/..." name unchanged, so the two are equal; COM1 becomes a different
    // string and fails here.
    return path == name && !name.empty() && name.front() == '/';
}

}  // namespace

bool SerialPorts::Named(const std::string& name) const
{
    const auto path = names_.DevicePath(name);
    std::error_code error;
    // With an error_code, a lookup that fails counts as absent instead of throwing.
    return path && IsTypedPath(name, *path) && std::filesystem::exists(name, error);
}

bool IsLinkTheUserNamed(const std::string& name, const std::string& path)
{
    std::error_code error;
    // Looks at the link itself, so one whose target has gone still counts, while the exists() in
    // Named follows it.
    return IsTypedPath(name, path) && std::filesystem::is_symlink(path, error);
}

std::unique_ptr<Opening> SerialPorts::Open(const std::string& name, const DeviceSetup& setup) const
{
    const auto path = names_.DevicePath(name);
    if (!path)
        throw EComPort(PortError::NoSuchPort, name, "names no port");
    return std::make_unique<Device>(*path, setup, system_);
}

}  // namespace morvenal::link
