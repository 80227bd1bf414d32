#pragma once

// One serial device, taken for exclusive use with raw line settings and left
// as it was found when it goes.  This is the only part of the serial-port
// object that differs between systems:
//   Device_linux.cpp  termios, flock and TIOCEXCL, judged by KernelView first
//   Device_win.cpp    the Win32 communications API on an overlapped handle
// Everything above it (settings, hand-over, events, link control) is shared.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "PortErrors.h"
#include "SystemView.h"

namespace morvenal::link {

enum TBaudRate {
    br110,
    br300,
    br600,
    br1200,
    br2400,
    br4800,
    br9600,
    br14400,
    br19200,
    br38400,
    br56000,
    br57600,
    br115200
};
enum TByteSize { bs5, bs6, bs7, bs8 };
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopBits { sb1, sb1_5, sb2 };

// Milliseconds; ReadInterval -1 is "return what is there at once".
struct TComTimeouts {
    int ReadInterval = -1;
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100;
    int WriteTotalConstant = 1000;
    bool operator==(const TComTimeouts&) const = default;
};

struct LineSettings {
    TBaudRate baudRate = br19200;
    TByteSize byteSize = bs8;
    TParity parity = paNone;
    TStopBits stopBits = sb1;
};

// What an opening applies.  Linux gives a tty queues of its own size, and its
// reader waits in poll() whatever the timeouts say, so only Windows uses the
// queue sizes and the timeouts.
struct DeviceSetup {
    LineSettings line;
    int inBufSize = 2048;
    int outBufSize = 2048;
    TComTimeouts timeouts;
};

#ifdef _WIN32
using NativeHandle = void*;  // HANDLE, opened overlapped
#else
using NativeHandle = int;  // a blocking descriptor once opened
#endif

class Device {
public:
    // Opens the device at path (a name already mapped by PortNameMap) and
    // applies setup; raises EComPort with the user's text, leaving nothing
    // open and the device as it was.
    Device(std::string path, const DeviceSetup& setup, const SystemView& system);
    // Settings back as found, exclusive use given up, the device closed.
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    void ApplyLineSettings(const LineSettings& line);
    // What a close does before it lets go: DTR and RTS down, both queues
    // discarded.  Raises the first failure; a device that is already gone
    // raises nothing.
    void LowerLinesAndPurge();
    // Writes some of data, waiting as a blocking write does; returns how many
    // bytes went, 0 when a signal interrupted the wait.  For the simulator,
    // which plays the device's side of a line.
    std::size_t Write(const std::uint8_t* data, std::size_t size);

    const std::string& Path() const { return path_; }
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
};

}  // namespace morvenal::link
