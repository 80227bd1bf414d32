/*
 * Finds out from sysfs and procfs, without opening the device, whether a tty may be taken and
 * which USB adapter stands behind it. Inspect gathers the facts for a device number: the UART
 * type, whether the kernel console runs on it, and whether a process has it as its controlling
 * terminal. Judge turns those facts into a verdict and reads nothing itself. For USB,
 * UsbDeviceFolder climbs from the tty's sysfs folder to the adapter's, where UsbDescription and
 * Identify read their fields. A file that cannot be read leaves its fact out and raises nothing.
 */
#include "KernelView_linux.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fs = std::filesystem;

namespace morvenal::link {

namespace {

// The tty driver's fixed numbers (Documentation/admin-guide/devices.txt).
constexpr unsigned kTtyAuxMajor = 5;
constexpr unsigned kCurrentTtyMinor = 0;  // /dev/tty
constexpr unsigned kConsoleMinor = 1;     // /dev/console
constexpr unsigned kPtmxMinor = 2;        // /dev/ptmx, a new pseudo-terminal at each open

// A small sysfs or procfs file, or nothing when it cannot be read.
std::optional<std::string> ReadSmallFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    // These files hold text without NUL bytes, so reading up to a NUL takes the whole file. An
    // empty file sets failbit but not badbit and gives an empty string, not nullopt.
    std::getline(in, text, '\0');
    if (in.bad())
        return std::nullopt;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    return text;
}

std::optional<long long> ParseNumber(std::string_view text)
{
    long long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "64" passes, while "64 ", "4:64" and an empty text give
    // nullopt.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "4:64" as sysfs writes a device number.
std::optional<dev_t> ParseDeviceNumber(const std::string& text)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    const auto major = ParseNumber(std::string_view(text).substr(0, colon));
    const auto minor = ParseNumber(std::string_view(text).substr(colon + 1));
    // A negative number would wrap to a large one in the casts below.
    if (!major || !minor || *major < 0 || *minor < 0)
        return std::nullopt;
    return makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor));
}

// The controlling terminal field of /proc/PID/stat, in the kernel's
// encoding; nullopt when the file cannot be read.
std::optional<long long> ControllingTerminalOf(const fs::path& statFile)
{
    const auto stat = ReadSmallFile(statFile);
    if (!stat)
        return std::nullopt;
    // The command name in parentheses may hold anything, spaces and
    // parentheses included; the fields after its last ')' are plain.
    const auto close = stat->rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat->substr(close + 1));
    std::string state, ppid, pgrp, session, ttyNr;
    // After ") S 1 900 900 34816" the fifth field is the terminal, 34816, which is 136 << 8 or
    // device 136:0. A value of 0 means the process has none.
    if (!(fields >> state >> ppid >> pgrp >> session >> ttyNr))
        return std::nullopt;
    return ParseNumber(ttyNr);
}

// How /proc/PID/stat writes a device number (the kernel's new_encode_dev).
long long EncodeTty(dev_t device)
{
    const unsigned long long mj = major(device);
    const unsigned long long mn = minor(device);
    // The low 8 bits of the minor stay at the bottom, the major sits above them and the rest of
    // the minor moves up by 12. Device 4:64 gives 64 + 1024 = 1088; 136:300 gives 44 + 34816 +
    // 1048576 = 1083436.
    return static_cast<long long>((mn & 0xffu) | (mj << 8) | ((mn & ~0xffull) << 12));
}

bool AllDigits(const std::string& name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Judgement Judge(const DeviceFacts& facts)
{
    // These nodes are judged by number first, because each stands for something other than a line
    // of its own; other minors of this major go on to the general checks.
    if (facts.major == kTtyAuxMajor) {
        switch (facts.minor) {
        case kPtmxMinor:
            return {DeviceVerdict::NoDevice, "the pseudo-terminal multiplexer, not a port"};
        case kCurrentTtyMinor:
            // Without a controlling terminal, opening /dev/tty fails, so it counts as no device.
            return facts.hasControllingTerminal ? Judgement{DeviceVerdict::InUse, "this program's own terminal"}
                                                : Judgement{DeviceVerdict::NoDevice, "no controlling terminal"};
        case kConsoleMinor:
            return {DeviceVerdict::InUse, "the system console"};
        default:
            break;
        }
    }
    if (facts.isActiveConsole)
        return {DeviceVerdict::InUse, "the system console"};
    if (facts.isSessionTerminal)
        return {DeviceVerdict::InUse, "the terminal of a session in use"};
    // PORT_UNKNOWN: the serial core keeps a node for a UART that is not there.
    if (facts.serialCoreType == 0)
        return {DeviceVerdict::NoDevice, "no UART behind this port (serial type 0, unknown)"};
    return {DeviceVerdict::Usable, "usable"};
}

bool IsPseudoTerminal(unsigned major)
{
    // UNIX98_PTY_SLAVE_MAJOR and the majors after it that the kernel takes
    // as more are made (Documentation/admin-guide/devices.txt).
    constexpr unsigned kFirst = 136, kLast = 143;
    return major >= kFirst && major <= kLast;
}

KernelView::KernelView(KernelRoots roots) : roots_(std::move(roots)) {}

std::string KernelView::CharDeviceFolder(dev_t device) const
{
    return roots_.sysfs + "/dev/char/" + std::to_string(major(device)) + ":" + std::to_string(minor(device));
}

DeviceFacts KernelView::Inspect(dev_t device) const
{
    DeviceFacts facts;
    facts.major = major(device);
    facts.minor = minor(device);
    // Drivers outside the serial core have no type file; the fact then stays unset and Judge does
    // not take the port for a missing UART.
    if (const auto type = ReadSmallFile(CharDeviceFolder(device) + "/type")) {
        if (const auto value = ParseNumber(*type))
            facts.serialCoreType = static_cast<int>(*value);
    }
    facts.isActiveConsole = IsActiveConsole(device);
    ReadSessions(device, facts);
    return facts;
}

bool KernelView::IsActiveConsole(dev_t device) const
{
    const auto active = ReadSmallFile(roots_.sysfs + "/class/tty/console/active");
    if (!active)
        return false;
    std::istringstream names(*active);
    std::string name;
    while (names >> name) {
        // A name becomes part of a path below, so one that would lead out of class/tty is passed
        // over.
        if (name.find('/') != std::string::npos || name == "." || name == "..")
            continue;
        const auto number = ReadSmallFile(roots_.sysfs + "/class/tty/" + name + "/dev");
        // The file lists names, "tty0 ttyS0" for example, so each is turned into its number
        // through its dev file; an unreadable number equals no device.
        if (number && ParseDeviceNumber(*number) == device)
            return true;
    }
    return false;
}

void KernelView::ReadSessions(dev_t device, DeviceFacts& facts) const
{
    const auto own = ControllingTerminalOf(roots_.proc + "/self/stat");
    facts.hasControllingTerminal = own && *own != 0;
    const long long wanted = EncodeTty(device);
    // Our own terminal is looked at first, which spares the walk through all processes.
    if (own && *own == wanted) {
        facts.isSessionTerminal = true;
        return;
    }
    std::error_code error;
    // The error_code forms keep the walk from throwing; on an error it ends with what it has seen
    // so far.
    for (fs::directory_iterator it(roots_.proc, error), end; !error && it != end; it.increment(error)) {
        if (!AllDigits(it->path().filename().string()))
            continue;
        // A process may end between the listing and the read: skip it.
        const auto tty = ControllingTerminalOf(it->path() / "stat");
        if (tty && *tty == wanted) {
            facts.isSessionTerminal = true;
            return;
        }
    }
}

std::optional<fs::path> KernelView::UsbDeviceFolder(dev_t device) const
{
    std::error_code error;
    const fs::path top = fs::canonical(roots_.sysfs, error);
    if (error)
        return std::nullopt;
    // The dev/char entry is a symbolic link; only its resolved path has the adapter's folder among
    // its parents.
    fs::path at = fs::canonical(CharDeviceFolder(device), error);
    if (error)
        return std::nullopt;
    // Goes up from the tty and stops at the first folder with idVendor. From
    // .../1-1/1-1.2/1-1.2:1.0/ttyUSB0/tty/ttyUSB0 that is 1-1.2, the adapter, and not the hub 1-1
    // above it, which has an idVendor too.
    for (; at != top && at.has_relative_path() && at != at.parent_path(); at = at.parent_path()) {
        if (fs::exists(at / "idVendor", error))
            return at;
    }
    return std::nullopt;
}

std::string KernelView::UsbDescription(dev_t device) const
{
    const auto usb = UsbDeviceFolder(device);
    if (!usb)
        return {};
    std::string text;
    // Fields that are missing or empty leave no stray separator: maker, product and serial give
    // "maker product, serial", and a serial alone stands without the comma.
    for (const char* field : {"manufacturer", "product"}) {
        const auto value = ReadSmallFile(*usb / field);
        if (value && !value->empty())
            text += (text.empty() ? "" : " ") + *value;
    }
    const auto serial = ReadSmallFile(*usb / "serial");
    if (serial && !serial->empty())
        text += (text.empty() ? "" : ", ") + *serial;
    return text;
}

std::string KernelView::DescribeDevice(const std::string& path) const
{
    struct stat device {};
    // stat follows symbolic links, so a link to a tty is described like the tty itself.
    if (::stat(path.c_str(), &device) < 0 || !S_ISCHR(device.st_mode))
        return {};
    return UsbDescription(device.st_rdev);
}

bool KernelView::ComesBackByName(const std::string& path) const
{
    struct stat device {};
    // A path that is gone or is no character device gives true, so a pseudo-terminal is recognised
    // only while its node exists.
    if (::stat(path.c_str(), &device) < 0 || !S_ISCHR(device.st_mode))
        return true;
    return !IsPseudoTerminal(major(device.st_rdev));
}

std::optional<DeviceIdentity> KernelView::Identify(const std::string& path) const
{
    struct stat device {};
    if (::stat(path.c_str(), &device) < 0 || !S_ISCHR(device.st_mode))
        return std::nullopt;
    const auto usb = UsbDeviceFolder(device.st_rdev);
    if (!usb)
        return std::nullopt;
    DeviceIdentity identity;
    identity.vendor = ReadSmallFile(*usb / "idVendor").value_or("");
    identity.product = ReadSmallFile(*usb / "idProduct").value_or("");
    // An empty serial matters to SameDevice, which then compares usbPort, the folder's name such
    // as "1-1.2".
    identity.serial = ReadSmallFile(*usb / "serial").value_or("");
    identity.usbPort = usb->filename().string();
    return identity;
}

}  // namespace morvenal::link
