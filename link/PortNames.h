#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace morvenal::link {

// The names the port scan tries, in the order they are listed.
inline constexpr std::array<const char*, 14> PortNames = {
    "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM10", "COM11", "COM12", "COM13", "COM14",
};

// Maps the port names the user sees onto devices.
//
// On Linux:
//   COM1..COM4   -> ttyS0..ttyS3     (the PC's own UARTs)
//   COM5..COM9   -> ttyUSB0..ttyUSB4 (USB-serial bridges)
//   COM10..COM14 -> ttyACM0..ttyACM4 (USB CDC-ACM devices)
//   COMn, n>=15  -> ttyS(n-1)
//   "/..."       -> that path, as it stands
// The device folder is a parameter so that tests can stand a folder of links
// to pseudo-terminals in for /dev.
//
// On Windows:
//   COMn, n>=1   -> \\.\COMn (the device namespace: COM10 and up need it)
//   "\\.\..."    -> that name, as it stands
//
// "COM" is matched in any case, n has no sign, padding or leading zero;
// anything else, and any name holding a NUL, names no device.
class PortNameMap {
public:
    enum class Scheme { Linux, Windows };
#ifdef _WIN32
    static constexpr Scheme kNative = Scheme::Windows;
#else
    static constexpr Scheme kNative = Scheme::Linux;
#endif

    explicit PortNameMap(std::string deviceFolder = "/dev", Scheme scheme = kNative);
    static PortNameMap Windows()
    {
        return PortNameMap({}, Scheme::Windows);
    }

    std::optional<std::string> DevicePath(std::string_view name) const;

private:
    std::string deviceFolder_;
    Scheme scheme_;
};

}  // namespace morvenal::link
