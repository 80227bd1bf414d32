#pragma once

// What the Windows device registry says of a serial port (the Ports class),
// and the description a listed port's tooltip shows.  Plain text in, plain
// text out, so the decision is tested as a table on any system.

#include <string>
#include <string_view>
#include <vector>

namespace morvenal::link {

struct PortRecord {
    std::string portName;          // "COM5", the device's PortName value
    std::string friendlyName;      // "USB Serial Port (COM5)"
    std::string maker;             // "FTDI"
    std::string instanceId;        // "USB\VID_0403&PID_6001\A50285BI"
    std::string parentInstanceId;  // the USB device above an interface's port
};

// The serial number in a USB device's instance id, or empty: Windows makes
// up an id with '&' in it for a device that has no serial number.
std::string UsbSerialNumber(std::string_view instanceId);

// "USB Serial Port (COM5), FTDI, A50285BI" for \\.\COM5 (or COM5); empty
// when no record names the port.
std::string DescribePort(const std::vector<PortRecord>& records, std::string_view device);

}  // namespace morvenal::link
