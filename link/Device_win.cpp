#include "Device.h"

#include <windows.h>

#include <vector>

#include <optional>
#include <utility>

#include "base/SystemReason.h"
#include "base/WinText_win.h"

namespace morvenal::link {

struct Device::Found {
    DCB settings;
};

namespace {

// Takes the code as a parameter so that callers read GetLastError straight after the failed call,
// before a clean-up call can overwrite it.
EComPort Win32Failure(PortError kind, const std::string& path, DWORD code)
{
    return EComPort(kind, path, base::Win32Reason(code), static_cast<long>(code));
}

DWORD BaudOf(TBaudRate rate)
{
    switch (rate) {
    case br110:
        return CBR_110;
    case br300:
        return CBR_300;
    case br600:
        return CBR_600;
    case br1200:
        return CBR_1200;
    case br2400:
        return CBR_2400;
    case br4800:
        return CBR_4800;
    case br9600:
        return CBR_9600;
    case br14400:
        return CBR_14400;
    case br19200:
        return CBR_19200;
    case br38400:
        return CBR_38400;
    case br56000:
        return CBR_56000;
    case br57600:
        return CBR_57600;
    case br115200:
        return CBR_115200;
    }
    // Reached only by a value outside the enumerators; it gives the same rate as the default in
    // LineSettings.
    return CBR_19200;
}

BYTE ParityOf(TParity parity)
{
    switch (parity) {
    case paNone:
        return NOPARITY;
    case paOdd:
        return ODDPARITY;
    case paEven:
        return EVENPARITY;
    case paMark:
        return MARKPARITY;
    case paSpace:
        return SPACEPARITY;
    }
    return NOPARITY;
}

BYTE StopBitsOf(TStopBits stopBits)
{
    switch (stopBits) {
    case sb1:
        return ONESTOPBIT;
    case sb1_5:
        return ONE5STOPBITS;
    case sb2:
        return TWOSTOPBITS;
    }
    return ONESTOPBIT;
}

void ApplyLineSettingsTo(HANDLE handle, const LineSettings& line, const std::string& path)
{
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // The DCB is filled from the driver first, so members not set below, such as the XON and XOFF
    // characters, keep the values the driver reported.
    if (!::GetCommState(handle, &dcb))
        throw Win32Failure(PortError::SettingsRefused, path, ::GetLastError());
    dcb.BaudRate = BaudOf(line.baudRate);
    // The enumerators count up from bs5 = 0, so bs7 (2) gives 5 + 2 = 7 data bits. This depends on
    // the order in TByteSize.
    dcb.ByteSize = static_cast<BYTE>(5 + static_cast<int>(line.byteSize));
    dcb.Parity = ParityOf(line.parity);
    dcb.StopBits = StopBitsOf(line.stopBits);
    // Binary, every byte passed as it is, no flow control of either kind,
    // DTR and RTS raised and left so.
    dcb.fBinary = TRUE;
    dcb.fParity = line.parity != paNone;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    // With this on, a line error would stop all reading and writing until ClearCommError is
    // called.
    dcb.fAbortOnError = FALSE;
    if (!::SetCommState(handle, &dcb))
        throw Win32Failure(PortError::SettingsRefused, path, ::GetLastError());
}

DWORD Milliseconds(int value)
{
    // Any negative value becomes MAXDWORD, so a ReadInterval of -1 turns into the special interval
    // Windows knows, while 1000 stays 1000.
    return value < 0 ? MAXDWORD : static_cast<DWORD>(value);
}

void ApplyTimeoutsTo(HANDLE handle, const TComTimeouts& timeouts, const std::string& path)
{
    // The default, {MAXDWORD, 0, 0}, makes a read return what is there at
    // once; the reader only ever asks for what ClearCommError counted.
    COMMTIMEOUTS values{};
    values.ReadIntervalTimeout = Milliseconds(timeouts.ReadInterval);
    values.ReadTotalTimeoutMultiplier = Milliseconds(timeouts.ReadTotalMultiplier);
    values.ReadTotalTimeoutConstant = Milliseconds(timeouts.ReadTotalConstant);
    // The multiplier counts per byte: with the defaults, a write of 10 bytes may take 100 * 10 +
    // 1000 = 2000 ms before it ends with what has gone so far.
    values.WriteTotalTimeoutMultiplier = Milliseconds(timeouts.WriteTotalMultiplier);
    values.WriteTotalTimeoutConstant = Milliseconds(timeouts.WriteTotalConstant);
    if (!::SetCommTimeouts(handle, &values))
        throw Win32Failure(PortError::TimeoutsRefused, path, ::GetLastError());
}

// Closes a half-opened device unless released, its settings back as found.
class OpeningGuard {
public:
    explicit OpeningGuard(HANDLE handle) : handle_(handle) {}
    ~OpeningGuard()
    {
        if (handle_ == INVALID_HANDLE_VALUE)
            return;
        // Before MarkFound there is nothing to put back, and the handle is just closed.
        if (found_)
            ::SetCommState(handle_, &*found_);
        ::CloseHandle(handle_);
    }
    OpeningGuard(const OpeningGuard&) = delete;
    OpeningGuard& operator=(const OpeningGuard&) = delete;

    void MarkFound(const DCB& found) { found_ = found; }
    // Leaves INVALID_HANDLE_VALUE behind, which the destructor takes as nothing to do, so the
    // handle has one owner at a time.
    HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

private:
    HANDLE handle_;
    std::optional<DCB> found_;
};

}  // namespace

// CreateFileW            -> as Win32OpenError decides
// SetupComm              -> SetupFailed
// GetCommState, SetCommState -> SettingsRefused
// SetCommTimeouts        -> TimeoutsRefused
Device::Device(std::string path, const DeviceSetup& setup, const SystemView&)
    : path_(std::move(path)),
      handle_(INVALID_HANDLE_VALUE),
      stop_(nullptr)
{
    // A COM port is exclusive by nature: no sharing, a second opener fails.
    HANDLE handle = ::CreateFileW(base::Widen(path_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        throw Win32Failure(Win32OpenError(code), path_, code);
    }
    OpeningGuard guard(handle);
    if (!::SetupComm(handle, static_cast<DWORD>(setup.inBufSize), static_cast<DWORD>(setup.outBufSize)))
        throw Win32Failure(PortError::SetupFailed, path_, ::GetLastError());
    // What reached the line while nobody (or another port of ours) had it
    // open is old: the log starts with what comes after the opening.  A
    // failure leaves old bytes, nothing worse.
    ::PurgeComm(handle, PURGE_RXCLEAR);
    DCB found{};
    found.DCBlength = sizeof found;
    if (!::GetCommState(handle, &found))
        throw Win32Failure(PortError::SettingsRefused, path_, ::GetLastError());
    guard.MarkFound(found);
    // Every COM port's driver keeps its error flags; those from before the
    // opening are not of this stream.
    DWORD before = 0;
    countsErrors_ = ::ClearCommError(handle, &before, nullptr) != 0;
    ApplyLineSettingsTo(handle, setup.line, path_);
    ApplyTimeoutsTo(handle, setup.timeouts, path_);

    stop_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop_)
        throw Win32Failure(PortError::SetupFailed, path_, ::GetLastError());
    handle_ = guard.Release();
    found_ = std::make_unique<Found>(Found{found});
    Register();
}

Device::~Device()
{
    Unregister();
    LeaveAsFound();
    ::CloseHandle(handle_);
    ::CloseHandle(stop_);
}

namespace {

// One overlapped operation and the event it signals.
struct Operation {
    Operation() { overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Operation() { ::CloseHandle(overlapped.hEvent); }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    OVERLAPPED overlapped{};
};

// ClearCommError's flags since it was last called.
void TellLineErrors(DWORD flags, DeliveryTaker& taker)
{
    const LineErrors errors = OfCommErrors(flags);
    if (errors.Any())
        taker.LineErrorsSeen(errors);
}

}  // namespace

void Device::Interrupt()
{
    ::SetEvent(stop_);
}

void Device::ReadWaiting(DeliveryTaker& taker, std::size_t limit)
{
    Operation reading;
    std::vector<std::uint8_t> buffer;
    std::size_t taken = 0;
    while (taken < limit) {
        // Only what the driver counts now; a read of that much does not wait.
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(handle_, &errors, &status))
            return;
        TellLineErrors(errors, taker);
        if (status.cbInQue == 0)
            return;
        buffer.resize(status.cbInQue);
        DWORD got = 0;
        if (!::ReadFile(handle_, buffer.data(), status.cbInQue, nullptr, &reading.overlapped)
            && ::GetLastError() != ERROR_IO_PENDING)
            return;
        if (!::GetOverlappedResult(handle_, &reading.overlapped, &got, TRUE) || got == 0)
            return;
        taker.Deliver(buffer.data(), got);
        taken += got;
    }
}

// The component's own way: wait for EV_RXCHAR, then take what ClearCommError
// counts with one ReadFile, as one delivery.  A failure of any of them that
// is not our stop means the device has gone.
long Device::Read(DeliveryTaker& taker)
{
    const HANDLE handle = handle_;
    Operation waiting, reading;
    std::vector<std::uint8_t> buffer;
    long error = 0;

    // Waits for op, or for a stop; after a stop the operation is ended, and
    // the system is done with it before it goes out of scope.
    const auto await = [&](Operation& op, DWORD& transferred) {
        const HANDLE events[2] = {op.overlapped.hEvent, stop_};
        if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
            // A wait on the line ends with mask 0 when the mask changes.
            ::SetCommMask(handle, 0);
            ::CancelIoEx(handle, &op.overlapped);
            ::GetOverlappedResult(handle, &op.overlapped, &transferred, TRUE);
            return false;
        }
        if (!::GetOverlappedResult(handle, &op.overlapped, &transferred, FALSE)) {
            error = static_cast<long>(::GetLastError());
            return false;
        }
        return true;
    };

    // An error or a break wakes the wait too: a break may come with no
    // byte, and an overrun's count should not wait for the next one.
    if (!::SetCommMask(handle, EV_RXCHAR | EV_ERR | EV_BREAK))
        return static_cast<long>(::GetLastError());
    while (!taker.Stopping()) {
        // What came while nobody waited is taken before the next wait, so a
        // byte that lands between a read and the wait is not left waiting.
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(handle, &errors, &status))
            return static_cast<long>(::GetLastError());
        TellLineErrors(errors, taker);
        if (status.cbInQue > 0) {
            buffer.resize(status.cbInQue);
            DWORD got = 0;
            if (!::ReadFile(handle, buffer.data(), status.cbInQue, nullptr, &reading.overlapped)
                && ::GetLastError() != ERROR_IO_PENDING)
                return static_cast<long>(::GetLastError());
            if (!await(reading, got))
                break;
            if (got > 0)
                taker.Deliver(buffer.data(), got);
            continue;
        }
        DWORD mask = 0, unused = 0;
        if (!::WaitCommEvent(handle, &mask, &waiting.overlapped) && ::GetLastError() != ERROR_IO_PENDING)
            return static_cast<long>(::GetLastError());
        if (!await(waiting, unused))
            break;
    }
    return error;
}

void Device::LeaveAsFound()
{
    // The result is ignored: a device that has been pulled cannot take its settings back, and the
    // destructor must not throw.
    if (found_)
        ::SetCommState(handle_, &found_->settings);
}

void Device::ApplyLineSettings(const LineSettings& line)
{
    ApplyLineSettingsTo(handle_, line, path_);
}

void Device::LowerLinesAndPurge()
{
    // Each step is tried even when an earlier one failed; the first failure is kept and raised at
    // the end.
    std::optional<EComPort> failure;
    for (const DWORD line : {CLRDTR, CLRRTS}) {
        if (!::EscapeCommFunction(handle_, line)) {
            const DWORD code = ::GetLastError();
            if (!Win32DeviceGone(code) && !Win32NoModemLines(code) && !failure)
                failure = Win32Failure(PortError::LinesNotLowered, path_, code);
        }
    }
    // The two abort flags also end reads and writes still pending on the handle, and the clear
    // flags empty the driver's queues.
    if (!::PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR)) {
        const DWORD code = ::GetLastError();
        if (!Win32DeviceGone(code) && !failure)
            failure = Win32Failure(PortError::PurgeFailed, path_, code);
    }
    if (failure)
        throw *failure;
}

std::size_t Device::Write(const std::uint8_t* data, std::size_t size)
{
    OVERLAPPED overlapped{};
    // A manual-reset event of this call's own, so the wait below cannot be ended by another
    // operation on the same handle.
    overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!overlapped.hEvent)
        throw Win32Failure(PortError::SetupFailed, path_, ::GetLastError());
    // At most 65536 bytes go in one call: of 100000 bytes the first call takes 65536, and the
    // caller sends the rest from the count returned.
    const DWORD chunk = size > 65536 ? 65536 : static_cast<DWORD>(size);
    DWORD written = 0;
    BOOL done = ::WriteFile(handle_, data, chunk, nullptr, &overlapped);
    DWORD code = done ? ERROR_SUCCESS : ::GetLastError();
    if (done || code == ERROR_IO_PENDING) {
        // Waits until the write has ended, since overlapped and data must stay valid until then.
        // It is asked after an immediate success too, because WriteFile was given no place for the
        // count.
        done = ::GetOverlappedResult(handle_, &overlapped, &written, TRUE);
        code = done ? ERROR_SUCCESS : ::GetLastError();
    }
    ::CloseHandle(overlapped.hEvent);
    if (!done)
        throw Win32Failure(PortError::SetupFailed, path_, code);
    return written;
}

}  // namespace morvenal::link
