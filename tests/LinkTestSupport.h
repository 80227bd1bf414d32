#pragma once

// What the serial layer's tests share: the error an action raises, the CPU
// an idle event loop costs, a terminal's settings, and a sysfs and /proc of
// the tests' own.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>
#include <sys/stat.h>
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

// Built for ThreadSanitizer, whose own memory and time are no measure of the
// program's.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderThreadSanitizer = true;
#else
inline constexpr bool kUnderThreadSanitizer = false;
#endif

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

// Threads of this process.
inline int ThreadCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// A joined thread's task can outlive pthread_join for a moment: the kernel
// wakes the joiner before it reaps the task.  Wait for the count, not a time.
inline bool ThreadCountBecomes(int expected)
{
    return QTest::qWaitFor([&] { return ThreadCount() == expected; }, 5000);
}

inline int DescriptorCount()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// Runs the event loop until done() holds, waking for each event rather than
// every ten milliseconds as QTest::qWaitFor does, so a loop of a thousand
// rounds takes what its events take; false after ten seconds.
template <typename Done>
bool WaitForEvents(Done done)
{
    QElapsedTimer waited;
    waited.start();
    // Wakes the wait now and then, for a state no event announces.
    QTimer nudge;
    nudge.start(20);
    while (!done()) {
        if (waited.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The device number of a tty, as the kernel's sysfs files it.
inline dev_t DeviceNumberOf(const std::string& path)
{
    struct stat node {};
    EXPECT_EQ(::stat(path.c_str(), &node), 0) << path;
    return node.st_rdev;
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
    // A USB adapter with the ids and serial number given, plugged in at
    // socket ("1-1"), whose tty is device; a device number the kernel gave
    // out before is taken over, as the kernel does.
    void UsbAdapter(dev_t device, const std::string& socket, const std::string& vendor, const std::string& product,
                    const std::string& serial) const
    {
        const std::string usb = "pci0000:00/usb1/" + socket;
        const fs::path link = root.Path() / "sys/dev/char" / NumberOf(device);
        std::error_code ignored;
        fs::remove(link, ignored);
        Device(device, usb + "/" + socket + ":1.0/tty/" + NumberOf(device));
        Write("sys/devices/" + usb + "/idVendor", vendor + "\n");
        Write("sys/devices/" + usb + "/idProduct", product + "\n");
        Write("sys/devices/" + usb + "/serial", serial + "\n");
    }
    // The device is gone: the kernel takes its entry away, and its number
    // may go to another program's pseudo-terminal.
    void Unplug(dev_t device) const
    {
        std::error_code ignored;
        fs::remove(root.Path() / "sys/dev/char" / NumberOf(device), ignored);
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
