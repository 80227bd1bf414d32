#pragma once

// The texts the user sees when a port cannot be used, and the error that
// carries them.  Which system answer gives which text is decided here, as
// plain tables, so that both systems' tables can be checked anywhere.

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

// what() is the exact text the user sees; the device and the system's reason
// travel beside it, for a terminal or a log.
class EComPort : public std::runtime_error {
public:
    // error is the system's own code: an errno on Linux, a Win32 error code
    // on Windows; 0 when the verdict is ours.
    explicit EComPort(const char* text, std::string path = {}, std::string reason = {}, long error = 0);
    // The reason is the system's text for an errno.
    static EComPort FromErrno(const char* text, std::string path, int err);

    const std::string& Path() const { return path_; }
    const std::string& Reason() const { return reason_; }
    long SystemError() const { return error_; }
    // "Ошибка функции SetupComm: /dev/ttyUSB0: Permission denied", with the
    // name made visible (see Visible).
    std::string Detail() const;

private:
    std::string path_;
    std::string reason_;
    long error_;
};

// A name as typed, made visible for a terminal line: "" for an empty name,
// and \0, \n, \t, \x1b and the like for control characters, so that a line
// is never cut, split or turned into a terminal command by what a user typed.
// Backslashes stay as they are: Windows names are full of them.
std::string Visible(const std::string& name);

// The text Open() raises when open(2) itself fails with err.
const char* OpenErrorText(int err);

// The text Open() raises when CreateFileW fails with a Win32 error code.
const char* Win32OpenErrorText(unsigned long error);

// Whether a Win32 error code from a communications call means that the
// device has gone (a pulled USB adapter, the other end of a Wine port
// closed): a close then has no lines to lower and nothing to purge.
bool Win32DeviceGone(unsigned long error);

}  // namespace morvenal::link
