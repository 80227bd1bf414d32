#pragma once

// The Windows device registry's view of serial ports (SetupAPI, the Ports
// class): which adapter stands behind a COM name, for the port list's
// tooltips.  The source of records is a parameter, so tests can feed it.

#include <functional>
#include <string>
#include <vector>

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

private:
    Source source_;
};

}  // namespace morvenal::link
