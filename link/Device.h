#pragma once

// One serial device, taken for exclusive use with raw line settings and left
// as it was found when it goes: the opening of a serial port (SerialPorts).
// This is the only part of the serial-port object that differs between
// systems:
//   Device_linux.cpp  termios, flock and TIOCEXCL, judged by KernelView
//                     first; read with poll() on the device beside an
//                     eventfd for the stop, then one read() per delivery
//   Device_win.cpp    the Win32 communications API on an overlapped handle;
//                     read with WaitCommEvent for EV_RXCHAR beside an event
//                     for the stop, then one ReadFile of what ClearCommError
//                     says is waiting
// Everything above it (settings, hand-over, events, link control) is shared.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "LineErrors.h"
#include "LineSettings.h"
#include "Port.h"
#include "PortErrors.h"
#include "SystemView.h"

namespace morvenal::link {

#ifdef _WIN32
using NativeHandle = void*;  // HANDLE, opened overlapped
#else
using NativeHandle = int;  // a blocking descriptor once opened
#endif

class Device final : public Opening {
public:
    // Opens the device at path (a name already mapped by PortNameMap) and
    // applies setup; raises EComPort with the user's text, leaving nothing
    // open and the device as it was.
    Device(std::string path, const DeviceSetup& setup, const SystemView& system);
    // Settings back as found, exclusive use given up, the device closed.
    ~Device() override;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Opening
    const std::string& Path() const override { return path_; }
    void ApplyLineSettings(const LineSettings& line) override;
    void LowerLinesAndPurge() override;
    long Read(DeliveryTaker& taker) override;
    void ReadWaiting(DeliveryTaker& taker, std::size_t limit) override;
    void Interrupt() override;
    std::string EndReason(long code) const override;
    bool CountsLineErrors() const override { return countsErrors_; }

    // Writes some of data, waiting as a blocking write does; returns how many
    // bytes went, 0 when a signal interrupted the wait.  For the simulator,
    // which plays the device's side of a line.
    std::size_t Write(const std::uint8_t* data, std::size_t size);

    NativeHandle Handle() const { return handle_; }

    // Puts every device still open back as found.  For ways out that do not
    // unwind: exit() on a lost display, the end of a Windows session.
    static void LeaveAllAsFound();

private:
    // The settings the device had, in the system's own form.
    struct Found;

    // Only the settings and our exclusive mode; the device stays open.
    void LeaveAsFound();
    void Register();
    void Unregister();

    std::string path_;
    NativeHandle handle_;
    std::unique_ptr<Found> found_;
    // What Interrupt sets, which Read waits on beside the device: an
    // eventfd on Linux, an event on Windows.
    NativeHandle stop_;
    // Whether the driver tells the line's errors, and (Linux) its counts
    // when last asked.
    bool countsErrors_ = false;
    KernelErrorCounts errorCounts_;
};

}  // namespace morvenal::link
