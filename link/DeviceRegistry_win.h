#pragma once

// The Windows device registry's view of serial ports (SetupAPI, the Ports
// class): which adapter stands behind a COM name, for the port list's
// tooltips.  The source of records is a parameter, so tests can feed it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DeviceIdentity.h"
#include "PortRecords.h"

namespace morvenal::link {

// Every present port of the Ports class, as SetupAPI lists it.
std::vector<PortRecord> ReadPortsClass();

class DeviceRegistry {
public:
    using Source = std::function<std::vector<PortRecord>()>;
    explicit DeviceRegistry(Source source = ReadPortsClass) : source_(std::move(source)) {}

    // "USB Serial Port (COM5), FTDI, A50285BI" for \\.\COM5; empty when the
    // registry does not know it.
    std::string DescribeDevice(const std::string& path) const { return DescribePort(source_(), path); }
    // Windows keeps a COM name with its adapter, wherever it is plugged in,
    // so a device that went is looked for under its own name only.
    std::optional<DeviceIdentity> Identify(const std::string&) const { return std::nullopt; }
    bool ComesBackByName(const std::string&) const { return true; }

private:
    Source source_;
};

}  // namespace morvenal::link
