#pragma once

// Which adapter a port name stands for, and whether a device that came back
// is the one that went.  A USB-serial adapter that is pulled and plugged
// back, power-cycled with its board or reset by a reprogrammed FPGA often
// returns under another name (ttyUSB0 as ttyUSB1); what stays is what its
// USB descriptors say.  Plain text in, a name out, so the decision is tested
// as a table on any system; where the identity comes from is the system's
// (SystemView::Identify).

#include <optional>
#include <string>
#include <vector>

namespace morvenal::link {

struct DeviceIdentity {
    std::string vendor;   // the USB vendor id, "0403"
    std::string product;  // the USB product id, "6001"
    std::string serial;   // the adapter's serial number; empty when it has none
    // Where it is plugged in ("1-1.2"): the only thing that tells two
    // adapters without serial numbers apart.
    std::string usbPort;
    bool operator==(const DeviceIdentity&) const = default;
};

// Whether found is the adapter that went.  One with a serial number is
// followed to any USB socket; one without is taken as the same only in the
// socket it went from, since its twin in another socket would match too.
bool SameDevice(const DeviceIdentity& went, const DeviceIdentity& found);

// A name the device may have come back under, and who stands behind it now
// (nothing when the system knows no identity for it: not USB, or the node
// is not there).
struct PresentPort {
    std::string name;
    std::optional<DeviceIdentity> identity;
};

// The name to open for the device that went away from name, or nothing:
// - with an identity, the first present port whose device is the same
//   (SameDevice), whatever its name; never one without an identity or with
//   another, so a different adapter that took the old name is left alone;
// - without one, the same name only, when a device there is the same by its
//   name (byName: a built-in UART, any port on Windows, whose COM names stay
//   with their adapters), and only while no identity says another device
//   stands behind it.  A pseudo-terminal is not: the kernel gives its
//   number to the next one made, which is another program's.
// Present ports are looked at in the order given: the name that went first.
std::optional<std::string> ReturnedAs(const std::string& name, const std::optional<DeviceIdentity>& identity,
                                      bool byName, const std::vector<PresentPort>& present);

}  // namespace morvenal::link
