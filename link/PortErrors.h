#pragma once

// What can go wrong with a port, as a closed set of kinds, the text the user
// sees for each, and the error that carries them.  Every decision of which
// system answer (an errno, a Win32 error code) gives which kind is made here,
// as plain tables, so that both systems' tables can be checked anywhere.
// Which call gives which kind is the port's own: see BComPort.h.

#include <stdexcept>
#include <string>

namespace morvenal::link {

inline constexpr const char* kNoSuchPort = "Попытка открыть несуществующий COM-порт";
inline constexpr const char* kBusy = "Порт занят другой программой";
inline constexpr const char* kSetupCommFailed = "Ошибка функции SetupComm";
inline constexpr const char* kSetCommStateFailed = "Ошибка функции SetCommState";
inline constexpr const char* kSetCommTimeoutsFailed = "Ошибка функции SetCommTimeouts";
inline constexpr const char* kEscapeCommFunctionFailed = "Ошибка функции EscapeCommFunction";
inline constexpr const char* kPurgeCommFailed = "Ошибка функции PurgeComm";
inline constexpr const char* kReadFailed = "Ошибка чтения из порта";
inline constexpr const char* kPropertyWhileOpen = "Нельзя менять свойство, пока порт открыт";

// Callers tell errors apart by their kind, never by their text.
enum class PortError {
    NoSuchPort,         // no device behind the name
    Busy,               // in use by another program, or a terminal in use
    SetupFailed,        // any other failure to open or take the device
    SettingsRefused,    // line settings refused: not a serial port
    TimeoutsRefused,    // read timeouts refused
    LinesNotLowered,    // lowering DTR/RTS at Close failed
    PurgeFailed,        // discarding the queues at Close failed
    ReadFailed,         // Read on a closed or lost port
    PropertyWhileOpen,  // Port changed while open
};

// The text the user sees for each kind.
const char* PortErrorText(PortError kind);

// what() is the exact text the user sees; the device and the system's reason
// travel beside it, for a terminal or a log.
class EComPort : public std::runtime_error {
public:
    // error is the system's own code: an errno on Linux, a Win32 error code
    // on Windows; 0 when the verdict is ours.
    explicit EComPort(PortError kind, std::string path = {}, std::string reason = {}, long error = 0);
    // The reason is the system's text for an errno.
    static EComPort FromErrno(PortError kind, std::string path, int err);

    PortError Kind() const { return kind_; }
    const std::string& Path() const { return path_; }
    const std::string& Reason() const { return reason_; }
    long SystemError() const { return error_; }
    // "/dev/ttyUSB0: Permission denied": the device, made visible
    // (base::Visible), and the system's reason; empty when there is neither.
    std::string Where() const;
    // "Ошибка функции SetupComm: /dev/ttyUSB0: Permission denied": the text,
    // then where and why.
    std::string Detail() const;

private:
    PortError kind_;
    std::string path_;
    std::string reason_;
    long error_;
};

// What helps when the system answers so, on each system; nothing when
// nothing the user can do is known.  On Linux a serial port that may not be
// opened (EACCES) belongs to the group "dialout".
std::string LinuxRemedy(long err);
std::string Win32Remedy(unsigned long error);

// What an error box adds under its text: the device and the system's
// reason, one line, then what helps on this system, if anything.
std::string DetailsOf(const EComPort& error);
// What helps, alone: RemedyOf(e) is the last line of DetailsOf(e), or "".
std::string RemedyOf(const EComPort& error);
// What to check when no serial port could be opened at all, on this system.
std::string NoPortAdvice();

// What Open() raises when looking at or opening the device (stat, open)
// fails with err.
PortError OpenError(int err);

// What Open() raises when taking the lock on the device (flock) fails with
// err: another program's lock is ours to tell, anything else the system's.
EComPort LockFailure(std::string path, int err);

// What Open() raises when CreateFileW fails with a Win32 error code.
PortError Win32OpenError(unsigned long error);

// Whether a Win32 error code from EscapeCommFunction means that the driver
// has no modem lines to raise or lower (a Bluetooth or virtual COM port, Wine
// on a line without modem control): nothing to do, and nothing wrong.
bool Win32NoModemLines(unsigned long error);

// Whether a Win32 error code from a communications call means that the
// device has gone (a pulled USB adapter, the other end of a Wine port
// closed): a close then has no lines to lower and nothing to purge.
bool Win32DeviceGone(unsigned long error);

}  // namespace morvenal::link
