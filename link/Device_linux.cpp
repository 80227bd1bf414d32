#include "Device.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/serial.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "RawLine_linux.h"

namespace morvenal::link {

struct Device::Found {
    termios settings;
};

namespace {

// Devices without modem lines (pseudo-terminals, some virtual ttys) answer
// the modem ioctls with ENOTTY, or EINVAL on older kernels.
bool NoModemLines(int err)
{
    return err == ENOTTY || err == EINVAL;
}

// EIO and friends after a hang-up: the device, and its lines, are gone.
bool DeviceGone(int err)
{
    return err == EIO || err == ENXIO || err == ENODEV;
}

// Settings back as they were found (when they are known), then our exclusive
// mode off: on a pseudo-terminal the flag outlives the descriptor and would
// lock out every later non-root opener.  Best effort: a device that went
// away takes its settings with it.
void RestoreSettings(int fd, const termios* found, bool exclusive)
{
    if (found)
        ::tcsetattr(fd, TCSANOW, found);
    if (exclusive)
        ::ioctl(fd, TIOCNXCL);
}

// Closes a half-opened device unless released, left as it was found; only an
// exclusive mode of our own is undone.
class OpeningGuard {
public:
    explicit OpeningGuard(int fd) : fd_(fd) {}
    ~OpeningGuard()
    {
        if (fd_ < 0)
            return;
        RestoreSettings(fd_, found_ ? &*found_ : nullptr, exclusive_);
        ::close(fd_);
    }
    OpeningGuard(const OpeningGuard&) = delete;
    OpeningGuard& operator=(const OpeningGuard&) = delete;

    void MarkExclusive() { exclusive_ = true; }
    void MarkFound(const termios& found) { found_ = found; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
    bool exclusive_ = false;
    std::optional<termios> found_;
};

// Raises unless the kernel says the device may be taken.
void CheckDevice(const KernelView& kernel, dev_t device, const std::string& path)
{
    const Judgement judged = Judge(kernel.Inspect(device));
    switch (judged.verdict) {
    case DeviceVerdict::Usable:
        return;
    case DeviceVerdict::NoDevice:
        throw EComPort(PortError::NoSuchPort, path, judged.reason);
    case DeviceVerdict::InUse:
        throw EComPort(PortError::Busy, path, judged.reason);
    }
}

void ApplyLineSettingsTo(int fd, const LineSettings& line, const std::string& path)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) < 0)
        throw EComPort::FromErrno(PortError::SettingsRefused, path, errno);
    if (!MakeRawLine(tio, line))
        throw EComPort(PortError::SettingsRefused, path, "no such speed on this system");
    // Our lines go down when we let go, as the device sees a port closed.
    tio.c_cflag |= HUPCL;
    if (::tcsetattr(fd, TCSANOW, &tio) < 0)
        throw EComPort::FromErrno(PortError::SettingsRefused, path, errno);
}

// VMIN 1, VTIME 0: a read returns as soon as anything is there, with all of
// it.  The timeouts' own values have nothing to say on Linux.
void ApplyTimeoutsTo(int fd, const std::string& path)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) < 0)
        throw EComPort::FromErrno(PortError::TimeoutsRefused, path, errno);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) < 0)
        throw EComPort::FromErrno(PortError::TimeoutsRefused, path, errno);
}

// The driver's error counts now; nothing when it does not keep them.
std::optional<KernelErrorCounts> ErrorCountsOf(int fd)
{
    serial_icounter_struct counts{};
    if (::ioctl(fd, TIOCGICOUNT, &counts) < 0)
        return std::nullopt;
    return KernelErrorCounts{static_cast<std::uint32_t>(counts.frame), static_cast<std::uint32_t>(counts.overrun),
                             static_cast<std::uint32_t>(counts.parity), static_cast<std::uint32_t>(counts.brk),
                             static_cast<std::uint32_t>(counts.buf_overrun)};
}

// Tells what the counts grew by since last asked.  Asked before each read:
// a UART hands over the byte it found wrong, so what grew is of the bytes
// the read takes (or of bytes an overrun lost).
void TellLineErrors(int fd, KernelErrorCounts& counted, DeliveryTaker& taker)
{
    const std::optional<KernelErrorCounts> now = ErrorCountsOf(fd);
    if (!now)
        return;
    const LineErrors grown = Grown(counted, *now);
    counted = *now;
    if (grown.Any())
        taker.LineErrorsSeen(grown);
}

// exit() does not unwind: a port still open would keep our settings and, on
// a pseudo-terminal, our exclusive mode, locking others out.
void LeaveAllAsFoundAtExit()
{
    static const bool registered = std::atexit([] { Device::LeaveAllAsFound(); }) == 0;
    (void)registered;
}

}  // namespace

Device::Device(std::string path, const DeviceSetup& setup, const SystemView& system)
    : path_(std::move(path)),
      handle_(-1),
      stop_(-1)
{
    // Judged before it is opened: opening a terminal in use is already a
    // change to it (a UART raises its modem lines at the first open).
    struct stat named {};
    if (::stat(path_.c_str(), &named) < 0)
        throw EComPort::FromErrno(OpenError(errno), path_, errno);
    if (S_ISCHR(named.st_mode))
        CheckDevice(system, named.st_rdev, path_);

    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw EComPort::FromErrno(OpenError(errno), path_, errno);
    OpeningGuard guard(fd);
    // The name may have been pointed elsewhere between the look and the open.
    struct stat opened {};
    if (::fstat(fd, &opened) < 0)
        throw EComPort::FromErrno(PortError::SetupFailed, path_, errno);
    if (S_ISCHR(opened.st_mode) && (!S_ISCHR(named.st_mode) || opened.st_rdev != named.st_rdev))
        CheckDevice(system, opened.st_rdev, path_);

    // flock holds against root, which TIOCEXCL does not stop.
    if (::flock(fd, LOCK_EX | LOCK_NB) < 0)
        throw LockFailure(path_, errno);
    // Root gets past another opener's TIOCEXCL; ask whether one is set.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        throw EComPort(PortError::Busy, path_, "in exclusive use by another program");
    if (::ioctl(fd, TIOCEXCL) == 0)
        guard.MarkExclusive();
    else if (!NoModemLines(errno))
        throw EComPort::FromErrno(PortError::SetupFailed, path_, errno);
    // What reached the line while nobody (or another port of ours) had it
    // open is old: the log starts with what comes after the opening.  Only
    // now, with the device ours; a failure leaves old bytes, nothing worse.
    ::tcflush(fd, TCIFLUSH);

    termios found{};
    if (::tcgetattr(fd, &found) < 0)
        throw EComPort::FromErrno(PortError::SettingsRefused, path_, errno);
    guard.MarkFound(found);

    ApplyLineSettingsTo(fd, setup.line, path_);
    ApplyTimeoutsTo(fd, path_);
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIS, &lines) < 0 && !NoModemLines(errno))
        throw EComPort::FromErrno(PortError::SettingsRefused, path_, errno);

    // The reader waits in read(); a write waits too.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        throw EComPort::FromErrno(PortError::SetupFailed, path_, errno);

    // Errors before the opening are not of this stream.
    if (const std::optional<KernelErrorCounts> counts = ErrorCountsOf(fd)) {
        countsErrors_ = true;
        errorCounts_ = *counts;
    }

    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_ < 0)
        throw EComPort::FromErrno(PortError::SetupFailed, path_, errno);
    handle_ = guard.Release();
    found_ = std::make_unique<Found>(Found{found});
    LeaveAllAsFoundAtExit();
    Register();
}

Device::~Device()
{
    Unregister();
    LeaveAsFound();
    ::flock(handle_, LOCK_UN);
    ::close(handle_);
    ::close(stop_);
}

long Device::Read(DeliveryTaker& taker)
{
    std::uint8_t buffer[4096];
    pollfd waits[2] = {{handle_, POLLIN, 0}, {stop_, POLLIN, 0}};
    while (!taker.Stopping()) {
        // A signal for the process may land on this thread too; it only
        // cuts the wait short.
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (waits[1].revents != 0)
            return 0;  // our own stop
        if (waits[0].revents == 0)
            continue;
        // Whatever woke the wait, the read says what it was: the bytes there
        // are (VMIN 1: all of them, at once), or a hang-up (0, EIO) or a
        // failure; it does not block after a wake-up.
        if (countsErrors_)
            TellLineErrors(handle_, errorCounts_, taker);
        const ssize_t got = ::read(handle_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got < 0 ? errno : 0;
        taker.Deliver(buffer, static_cast<std::size_t>(got));
    }
    return 0;
}

void Device::ReadWaiting(DeliveryTaker& taker, std::size_t limit)
{
    std::uint8_t buffer[4096];
    std::size_t taken = 0;
    while (taken < limit) {
        // Only what is there now: a wait of nothing.
        pollfd wait{handle_, POLLIN, 0};
        const int ready = ::poll(&wait, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (wait.revents & POLLIN) == 0)
            return;
        if (countsErrors_)
            TellLineErrors(handle_, errorCounts_, taker);
        const ssize_t got = ::read(handle_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;  // gone meanwhile: what came before it is kept
        taker.Deliver(buffer, static_cast<std::size_t>(got));
        taken += static_cast<std::size_t>(got);
    }
}

void Device::Interrupt()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_, &one, sizeof one);
}

void Device::LeaveAsFound()
{
    RestoreSettings(handle_, found_ ? &found_->settings : nullptr, true);
}

void Device::ApplyLineSettings(const LineSettings& line)
{
    ApplyLineSettingsTo(handle_, line, path_);
}

void Device::LowerLinesAndPurge()
{
    std::optional<EComPort> failure;
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(handle_, TIOCMBIC, &lines) < 0 && !NoModemLines(errno) && !DeviceGone(errno))
        failure = EComPort::FromErrno(PortError::LinesNotLowered, path_, errno);
    if (::tcflush(handle_, TCIOFLUSH) < 0 && !DeviceGone(errno) && !failure)
        failure = EComPort::FromErrno(PortError::PurgeFailed, path_, errno);
    if (failure)
        throw *failure;
}

std::size_t Device::Write(const std::uint8_t* data, std::size_t size)
{
    const ssize_t n = ::write(handle_, data, size);
    if (n < 0 && errno == EINTR)
        return 0;
    if (n < 0)
        throw EComPort::FromErrno(PortError::SetupFailed, path_, errno);
    return static_cast<std::size_t>(n);
}

}  // namespace morvenal::link
