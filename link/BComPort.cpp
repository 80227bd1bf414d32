#include "BComPort.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace comlink {

const char* OpenErrorText(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EIO:
        return kNoSuchPort;
    case EBUSY:
        return kBusy;
    default:
        return kSetupCommFailed;
    }
}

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

speed_t SpeedOf(TBaudRate rate)
{
    switch (rate) {
    case br110: return B110;
    case br300: return B300;
    case br600: return B600;
    case br1200: return B1200;
    case br2400: return B2400;
    case br4800: return B4800;
    case br9600: return B9600;
    case br19200: return B19200;
    case br38400: return B38400;
    case br57600: return B57600;
    case br115200: return B115200;
    case br14400:
    case br56000:
        break;  // no such speed on termios
    }
    return B0;
}

tcflag_t SizeOf(TByteSize size)
{
    switch (size) {
    case bs5: return CS5;
    case bs6: return CS6;
    case bs7: return CS7;
    case bs8: break;
    }
    return CS8;
}

// The kernel keeps ttyS nodes for UARTs that are not there; they open fine
// and then fail every transfer.
bool IsPlaceholderUart(int fd)
{
    serial_struct info{};
    return ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
}

// Closes a half-opened device unless released; undoes TIOCEXCL first, since
// on a pseudo-terminal the flag outlives the descriptor and would lock out
// every later non-root opener.
class OpeningGuard {
public:
    explicit OpeningGuard(int fd) : fd_(fd) {}
    ~OpeningGuard()
    {
        if (fd_ < 0)
            return;
        if (exclusive_)
            ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    OpeningGuard(const OpeningGuard&) = delete;
    OpeningGuard& operator=(const OpeningGuard&) = delete;

    void MarkExclusive() { exclusive_ = true; }
    int Release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
    bool exclusive_ = false;
};

}  // namespace

TBComPort::TBComPort(PortNameMap names) : names_(std::move(names)), reraise_(std::make_unique<QTimer>())
{
    reraise_->setSingleShot(true);
    reraise_->setInterval(0);
    QObject::connect(reraise_.get(), &QTimer::timeout, reraise_.get(), [this] { RaiseRxChar(); });
}

TBComPort::~TBComPort()
{
    try {
        Close();
    } catch (const EComPort&) {
        // The device is released either way; nobody is left to tell.
    }
}

void TBComPort::SetPort(const std::string& port)
{
    if (port == port_)
        return;
    if (IsOpen())
        throw EComPort(kPropertyWhileOpen);
    port_ = port;
}

template <typename Setting>
void TBComPort::ChangeLineSetting(Setting& setting, Setting value)
{
    if (value == setting)
        return;
    setting = value;
    if (IsOpen())
        ApplyLineSettings(fd_);
}

void TBComPort::SetBaudRate(TBaudRate value)
{
    ChangeLineSetting(baudRate_, value);
}

void TBComPort::SetByteSize(TByteSize value)
{
    ChangeLineSetting(byteSize_, value);
}

void TBComPort::SetParity(TParity value)
{
    ChangeLineSetting(parity_, value);
}

void TBComPort::SetStopBits(TStopBits value)
{
    ChangeLineSetting(stopBits_, value);
}

void TBComPort::SetTimeouts(const TComTimeouts& value)
{
    if (value == timeouts_)
        return;
    timeouts_ = value;
    if (IsOpen())
        ApplyTimeouts(fd_);
}

void TBComPort::SetOnRxChar(TRxCharEvent handler)
{
    onRxChar_ = std::move(handler);
    if (notifier_)
        notifier_->setEnabled(static_cast<bool>(onRxChar_));
}

void TBComPort::ApplyLineSettings(int fd) const
{
    termios tio{};
    if (::tcgetattr(fd, &tio) < 0)
        throw EComPort(kSetCommStateFailed);
    // Raw: in canonical mode 0x04 is end-of-file and a codegram would vanish.
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CREAD | CLOCAL | HUPCL | SizeOf(byteSize_);
    switch (parity_) {
    case paNone: break;
    case paOdd: tio.c_cflag |= PARENB | PARODD; break;
    case paEven: tio.c_cflag |= PARENB; break;
    case paMark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case paSpace: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    if (stopBits_ != sb1)
        tio.c_cflag |= CSTOPB;
    const speed_t speed = SpeedOf(baudRate_);
    if (speed == B0 || ::cfsetispeed(&tio, speed) < 0 || ::cfsetospeed(&tio, speed) < 0
        || ::tcsetattr(fd, TCSANOW, &tio) < 0)
        throw EComPort(kSetCommStateFailed);
}

void TBComPort::ApplyTimeouts(int fd) const
{
    termios tio{};
    if (::tcgetattr(fd, &tio) < 0)
        throw EComPort(kSetCommTimeoutsFailed);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) < 0)
        throw EComPort(kSetCommTimeoutsFailed);
}

bool TBComPort::Open()
{
    if (IsOpen())
        return true;

    const auto path = names_.DevicePath(port_);
    if (!path)
        throw EComPort(kNoSuchPort);
    const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw EComPort(OpenErrorText(errno));
    OpeningGuard guard(fd);

    if (::flock(fd, LOCK_EX | LOCK_NB) < 0)
        throw EComPort(errno == EWOULDBLOCK ? kBusy : kSetupCommFailed);
    // Root gets past another opener's TIOCEXCL; ask whether one is set.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        throw EComPort(kBusy);
    if (::ioctl(fd, TIOCEXCL) == 0)
        guard.MarkExclusive();
    else if (!NoModemLines(errno))
        throw EComPort(kSetupCommFailed);
    if (IsPlaceholderUart(fd))
        throw EComPort(kNoSuchPort);

    ApplyLineSettings(fd);
    ApplyTimeouts(fd);
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIS, &lines) < 0 && !NoModemLines(errno))
        throw EComPort(kSetCommStateFailed);

    fd_ = guard.Release();
    lost_ = false;
    Watch();
    return true;
}

void TBComPort::Close()
{
    if (!IsOpen())
        return;
    StopWatching();

    const char* failure = nullptr;
    if (!lost_) {
        int lines = TIOCM_DTR | TIOCM_RTS;
        if (::ioctl(fd_, TIOCMBIC, &lines) < 0 && !NoModemLines(errno) && !DeviceGone(errno))
            failure = kEscapeCommFunctionFailed;
        if (::tcflush(fd_, TCIOFLUSH) < 0 && !DeviceGone(errno) && !failure)
            failure = kPurgeCommFailed;
    }
    queue_.clear();
    queueHead_ = 0;
    reraise_->stop();
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    lost_ = false;
    if (failure)
        throw EComPort(failure);
}

Chunk TBComPort::Read(int count)
{
    if (!Connected())
        throw EComPort(kReadFailed);
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (wanted == 0)
        return {};
    if (queueHead_ < queue_.size()) {
        const std::size_t n = std::min(wanted, queue_.size() - queueHead_);
        const auto from = queue_.begin() + static_cast<std::ptrdiff_t>(queueHead_);
        Chunk chunk(from, from + static_cast<std::ptrdiff_t>(n));
        queueHead_ += n;
        return chunk;
    }
    Chunk chunk(wanted);
    const ssize_t got = ReadDevice(chunk.data(), chunk.size());
    chunk.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return chunk;
}

long TBComPort::ReadDevice(std::uint8_t* into, std::size_t size)
{
    ssize_t got;
    do
        got = ::read(fd_, into, size);
    while (got < 0 && errno == EINTR);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    if (got <= 0) {
        // 0 with VMIN 1 on a non-blocking descriptor is a hang-up, not "no data".
        LoseDevice();
        throw EComPort(kReadFailed);
    }
    return got;
}

void TBComPort::Watch()
{
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { HandleReadable(); });
    notifier_->setEnabled(static_cast<bool>(onRxChar_));
}

void TBComPort::StopWatching()
{
    if (!notifier_)
        return;
    notifier_->setEnabled(false);
    // The handler may close the port from inside the notifier's own signal.
    notifier_.release()->deleteLater();
}

void TBComPort::LoseDevice()
{
    lost_ = true;
    StopWatching();
}

void TBComPort::HandleReadable()
{
    // One read takes everything the driver holds and tells us how much it
    // was: at a byte a chunk, asking first would cost a system call more.
    if (queueHead_ == queue_.size()) {
        queue_.clear();
        queueHead_ = 0;
    }
    std::uint8_t buffer[4096];
    try {
        const ssize_t got = ReadDevice(buffer, sizeof buffer);
        queue_.insert(queue_.end(), buffer, buffer + got);
    } catch (const EComPort&) {
        return;  // a hang-up: watching has ended
    }
    RaiseRxChar();
}

void TBComPort::RaiseRxChar()
{
    const std::size_t waiting = queue_.size() - queueHead_;
    if (waiting == 0 || !Connected() || !onRxChar_)
        return;
    const std::size_t head = queueHead_;
    try {
        onRxChar_(this, static_cast<int>(std::min<std::size_t>(waiting, INT_MAX)));
    } catch (const EComPort&) {
        // A failed read has already ended watching; it is not shown.
    }
    // What the handler left is reported again, as new bytes would be; a
    // handler that took nothing hears again only when more bytes come.
    if (IsOpen() && queueHead_ > head && queueHead_ < queue_.size())
        reraise_->start();
}

}  // namespace comlink
