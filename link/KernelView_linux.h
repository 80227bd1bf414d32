#pragma once

// What the kernel tells about a character device before we touch it: whether
// anything stands behind it, and whether a person or the system is using it
// as a terminal.  Real hardware and pseudo-terminals answer differently here,
// so the gathering (sysfs, /proc) is kept apart from the decision, which is a
// plain function of the facts.

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

#include "DeviceIdentity.h"

namespace morvenal::link {

// Where the kernel's views are mounted; tests point them at temp folders.
struct KernelRoots {
    std::string sysfs = "/sys";
    std::string proc = "/proc";
};

struct DeviceFacts {
    unsigned major = 0;
    unsigned minor = 0;
    // The serial core's own `type` attribute (the UART type TIOCGSERIAL would
    // report).  Only ports of the serial core have one; USB-serial and
    // CDC-ACM ports do not, and their TIOCGSERIAL answer of 0 means nothing.
    std::optional<int> serialCoreType;
    // Whether this process has a controlling terminal (/dev/tty names it).
    bool hasControllingTerminal = false;
    // Named in the console's `active` list.
    bool isActiveConsole = false;
    // The controlling terminal of some process on the machine, ours included.
    bool isSessionTerminal = false;
};

enum class DeviceVerdict {
    Usable,
    NoDevice,  // nothing behind it, or not a port at all (/dev/ptmx)
    InUse,     // a terminal someone uses: leave it untouched
};

// The verdict, and why, for the error's side channel.
struct Judgement {
    DeviceVerdict verdict;
    const char* reason;
};
Judgement Judge(const DeviceFacts& facts);

// The slave side of a Unix 98 pseudo-terminal (/dev/pts/N), by its major.
bool IsPseudoTerminal(unsigned major);

class KernelView {
public:
    explicit KernelView(KernelRoots roots = KernelRoots());

    DeviceFacts Inspect(dev_t device) const;
    // "FTDI FT232R USB UART, A50285BI" for a port on a USB device, from the
    // device's own descriptors; empty when there is none.
    std::string UsbDescription(dev_t device) const;
    // The same for the device a path names.
    std::string DescribeDevice(const std::string& path) const;
    // The USB adapter behind the device a path names, from its descriptors
    // and its place on the bus; nothing for a device that is not on USB or
    // a path with no device behind it now.
    std::optional<DeviceIdentity> Identify(const std::string& path) const;
    // Whether a device that went from path and is there again is the same
    // by its name alone: not for a pseudo-terminal, whose number the kernel
    // gives to the next one made, whoever makes it.
    bool ComesBackByName(const std::string& path) const;

    const KernelRoots& Roots() const { return roots_; }

private:
    std::string CharDeviceFolder(dev_t device) const;
    // The USB device a tty belongs to: the first folder up from it with a
    // vendor id (the interface and the port in between have none).
    std::optional<std::filesystem::path> UsbDeviceFolder(dev_t device) const;
    bool IsActiveConsole(dev_t device) const;
    // Reads the controlling terminal of every process in one pass.
    void ReadSessions(dev_t device, DeviceFacts& facts) const;

    KernelRoots roots_;
};

}  // namespace morvenal::link
