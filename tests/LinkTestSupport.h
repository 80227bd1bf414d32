#pragma once

// What the serial layer's tests share: the error an action raises, the CPU
// an idle event loop costs, a terminal's settings, and a sysfs and /proc of
// the tests' own.

#include <QTest>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <sys/sysmacros.h>
#include <termios.h>

#include <gtest/gtest.h>

#include "link/BComPort.h"
#include "link/KernelView_linux.h"
#include "PtyFixture.h"

namespace morvenal::link_tests {

using morvenal::link::EComPort;
using morvenal::link::KernelRoots;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What a Read() gave, kept past the handler.
inline Bytes Copy(std::span<const std::uint8_t> bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

// The kind of the EComPort an action raises, nothing when it raises none.
// Kinds are told apart, never texts; which text each kind shows is the
// error table's to check.
template <typename Action>
std::optional<morvenal::link::PortError> ErrorOf(Action&& action)
{
    try {
        action();
    } catch (const EComPort& e) {
        return e.Kind();
    }
    return std::nullopt;
}

// CPU time this process (all threads, the reader's too) uses while the event
// loop runs for ms with nothing to do.
inline double CpuMsWhileIdle(int ms)
{
    const double before = ProcessCpuMs();
    QTest::qWait(ms);
    return ProcessCpuMs() - before;
}

inline termios SettingsOf(int fd)
{
    termios tio{};
    EXPECT_EQ(::tcgetattr(fd, &tio), 0);
    return tio;
}

inline bool SameSettings(const termios& a, const termios& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A sysfs and a /proc of our own making, as the kernel lays them out.
struct FakeKernel {
    FakeKernel()
    {
        fs::create_directories(root.Path() / "sys/dev/char");
        fs::create_directories(root.Path() / "proc/self");
        Write("proc/self/stat", "42 (test) S 1 42 42 0 -1 4194560 0");
    }
    KernelRoots Roots() const { return {(root.Path() / "sys").string(), (root.Path() / "proc").string()}; }
    void Write(const std::string& relative, const std::string& text) const
    {
        fs::create_directories((root.Path() / relative).parent_path());
        std::ofstream(root.Path() / relative) << text;
    }
    // The device's folder under sys/devices, linked from sys/dev/char.
    std::string Device(dev_t device, const std::string& folder) const
    {
        const fs::path path = root.Path() / "sys/devices" / folder;
        fs::create_directories(path);
        fs::create_symlink(path, root.Path() / "sys/dev/char" / NumberOf(device));
        return (fs::path("sys/devices") / folder).string();
    }
    // A USB serial adapter's tty, under the USB device that names it.
    void UsbDevice(dev_t device, const std::string& maker, const std::string& product, const std::string& serial) const
    {
        const std::string usb = "pci0000:00/usb1/1-1";
        Device(device, usb + "/1-1:1.0/ttyUSB0/tty/ttyUSB0");
        Write("sys/devices/" + usb + "/idVendor", "0403\n");
        Write("sys/devices/" + usb + "/manufacturer", maker + "\n");
        Write("sys/devices/" + usb + "/product", product + "\n");
        Write("sys/devices/" + usb + "/serial", serial + "\n");
    }
    static std::string NumberOf(dev_t device)
    {
        return std::to_string(major(device)) + ":" + std::to_string(minor(device));
    }
    static std::string TtyNr(dev_t device)
    {
        return std::to_string((minor(device) & 0xff) | (major(device) << 8) | ((minor(device) & ~0xffu) << 12));
    }
    TempFolder root;
};

}  // namespace morvenal::link_tests
