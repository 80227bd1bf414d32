#include "BComPort.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace morvenal::link {

EComPort::EComPort(const char* text, std::string path, std::string reason, int err)
    : std::runtime_error(text), path_(std::move(path)), reason_(std::move(reason)), errno_(err)
{
}

EComPort EComPort::FromErrno(const char* text, std::string path, int err)
{
    return EComPort(text, std::move(path), std::strerror(err), err);
}

std::string EComPort::Detail() const
{
    std::string detail = what();
    if (!path_.empty())
        detail += ": " + path_;
    if (!reason_.empty())
        detail += ": " + reason_;
    return detail;
}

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

// Settings back as they were found (when they are known), then our exclusive
// mode off: on a pseudo-terminal the flag outlives the descriptor and would
// lock out every later non-root opener.  Best effort: a device that went
// away takes its settings with it.
void LeaveAsFound(int fd, const termios* found, bool exclusive)
{
    if (found)
        ::tcsetattr(fd, TCSANOW, found);
    if (exclusive)
        ::ioctl(fd, TIOCNXCL);
}

// Ports still open when the process ends without unwinding (exit() from a
// lost display connection, say).  Their settings and, on a pseudo-terminal,
// their exclusive mode would outlive the process and lock others out.
class OpenPorts {
public:
    static void Add(int fd, const termios& found)
    {
        std::lock_guard lock(Mutex());
        static const bool registered = std::atexit(&ReleaseAll) == 0;
        (void)registered;
        Entries().push_back({fd, found});
    }
    static void Remove(int fd)
    {
        std::lock_guard lock(Mutex());
        auto& entries = Entries();
        entries.erase(std::remove_if(entries.begin(), entries.end(), [fd](const Entry& e) { return e.fd == fd; }),
                      entries.end());
    }

private:
    struct Entry {
        int fd;
        termios found;
    };
    // Never destroyed: exit() may run ReleaseAll after static destructors.
    static std::mutex& Mutex()
    {
        static auto* mutex = new std::mutex;
        return *mutex;
    }
    static std::vector<Entry>& Entries()
    {
        static auto* entries = new std::vector<Entry>;
        return *entries;
    }
    static void ReleaseAll()
    {
        std::lock_guard lock(Mutex());
        for (const Entry& e : Entries())
            LeaveAsFound(e.fd, &e.found, true);
        Entries().clear();
    }
};

// Closes a half-opened device unless released, left as it was found; only an
// exclusive mode of our own is undone.
class OpeningGuard {
public:
    explicit OpeningGuard(int fd) : fd_(fd) {}
    ~OpeningGuard()
    {
        if (fd_ < 0)
            return;
        LeaveAsFound(fd_, found_ ? &*found_ : nullptr, exclusive_);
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

// One hand-over a frame at most: the window repaints no faster.
constexpr int kFrameMs = 33;

}  // namespace

TBComPort::TBComPort(PortNameMap names, KernelView kernel)
    : names_(std::move(names)),
      kernel_(std::move(kernel)),
      mailbox_(std::make_unique<QObject>()),
      frame_(std::make_unique<QTimer>()),
      sinceHandOver_(std::make_unique<QElapsedTimer>()),
      reraise_(std::make_unique<QTimer>())
{
    frame_->setSingleShot(true);
    frame_->setTimerType(Qt::PreciseTimer);
    QObject::connect(frame_.get(), &QTimer::timeout, mailbox_.get(), [this] { DeliverWaiting(); });
    reraise_->setSingleShot(true);
    reraise_->setInterval(0);
    QObject::connect(reraise_.get(), &QTimer::timeout, mailbox_.get(), [this] { RaiseRxChar(); });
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
}

void TBComPort::ApplyLineSettings(int fd) const
{
    termios tio{};
    if (::tcgetattr(fd, &tio) < 0)
        throw EComPort::FromErrno(kSetCommStateFailed, devicePath_, errno);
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
    if (speed == B0)
        throw EComPort(kSetCommStateFailed, devicePath_, "no such speed on this system");
    if (::cfsetispeed(&tio, speed) < 0 || ::cfsetospeed(&tio, speed) < 0 || ::tcsetattr(fd, TCSANOW, &tio) < 0)
        throw EComPort::FromErrno(kSetCommStateFailed, devicePath_, errno);
}

void TBComPort::ApplyTimeouts(int fd) const
{
    termios tio{};
    if (::tcgetattr(fd, &tio) < 0)
        throw EComPort::FromErrno(kSetCommTimeoutsFailed, devicePath_, errno);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &tio) < 0)
        throw EComPort::FromErrno(kSetCommTimeoutsFailed, devicePath_, errno);
}

void TBComPort::CheckDevice(dev_t device) const
{
    const DeviceFacts facts = kernel_.Inspect(device);
    switch (Judge(facts)) {
    case DeviceVerdict::Usable:
        return;
    case DeviceVerdict::NoDevice:
        throw EComPort(kNoSuchPort, devicePath_, VerdictReason(facts));
    case DeviceVerdict::InUse:
        throw EComPort(kBusy, devicePath_, VerdictReason(facts));
    }
}

bool TBComPort::Open()
{
    if (IsOpen())
        return true;

    const auto path = names_.DevicePath(port_);
    devicePath_ = path ? *path : port_;
    if (!path)
        throw EComPort(kNoSuchPort, port_, "names no port");

    // Judged before it is opened: opening a terminal in use is already a
    // change to it (a UART raises its modem lines at the first open).
    struct stat named{};
    if (::stat(path->c_str(), &named) < 0)
        throw EComPort::FromErrno(OpenErrorText(errno), devicePath_, errno);
    if (S_ISCHR(named.st_mode))
        CheckDevice(named.st_rdev);

    const int fd = ::open(path->c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw EComPort::FromErrno(OpenErrorText(errno), devicePath_, errno);
    OpeningGuard guard(fd);
    // The name may have been pointed elsewhere between the look and the open.
    struct stat opened{};
    if (::fstat(fd, &opened) < 0)
        throw EComPort::FromErrno(kSetupCommFailed, devicePath_, errno);
    if (S_ISCHR(opened.st_mode) && (!S_ISCHR(named.st_mode) || opened.st_rdev != named.st_rdev))
        CheckDevice(opened.st_rdev);

    if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
        if (errno == EWOULDBLOCK)
            throw EComPort(kBusy, devicePath_, "locked by another program");
        throw EComPort::FromErrno(kSetupCommFailed, devicePath_, errno);
    }
    // Root gets past another opener's TIOCEXCL; ask whether one is set.
    int exclusive = 0;
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive)
        throw EComPort(kBusy, devicePath_, "in exclusive use by another program");
    if (::ioctl(fd, TIOCEXCL) == 0)
        guard.MarkExclusive();
    else if (!NoModemLines(errno))
        throw EComPort::FromErrno(kSetupCommFailed, devicePath_, errno);

    termios found{};
    if (::tcgetattr(fd, &found) < 0)
        throw EComPort::FromErrno(kSetCommStateFailed, devicePath_, errno);
    guard.MarkFound(found);

    ApplyLineSettings(fd);
    ApplyTimeouts(fd);
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd, TIOCMBIS, &lines) < 0 && !NoModemLines(errno))
        throw EComPort::FromErrno(kSetCommStateFailed, devicePath_, errno);

    // The reader waits in read(); Read() itself never touches the device.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0)
        throw EComPort::FromErrno(kSetupCommFailed, devicePath_, errno);

    fd_ = guard.Release();
    found_ = std::make_unique<termios>(found);
    OpenPorts::Add(fd_, found);
    StartReading();
    return true;
}

void TBComPort::Close()
{
    if (!IsOpen())
        return;
    // Before anything else touches the descriptor, and long before it is
    // closed and its number can be reused.
    StopReading();

    std::optional<EComPort> failure;
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (::ioctl(fd_, TIOCMBIC, &lines) < 0 && !NoModemLines(errno) && !DeviceGone(errno))
        failure = EComPort::FromErrno(kEscapeCommFunctionFailed, devicePath_, errno);
    if (::tcflush(fd_, TCIOFLUSH) < 0 && !DeviceGone(errno) && !failure)
        failure = EComPort::FromErrno(kPurgeCommFailed, devicePath_, errno);
    ReleaseDevice();
    if (failure)
        throw *failure;
}

void TBComPort::ReleaseDevice()
{
    StopReading();
    ++opening_;
    pending_.clear();
    pendingHead_ = 0;
    taken_.Clear();
    frame_->stop();
    reraise_->stop();
    LeaveAsFound(fd_, found_.get(), true);
    found_.reset();
    ::flock(fd_, LOCK_UN);
    OpenPorts::Remove(fd_);
    ::close(fd_);
    fd_ = -1;
}

Chunk TBComPort::Read(int count)
{
    if (!Connected())
        throw EComPort(kReadFailed, devicePath_, "the port is closed");
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t n = std::min(wanted, pending_.size() - pendingHead_);
    const auto from = pending_.begin() + static_cast<std::ptrdiff_t>(pendingHead_);
    Chunk chunk(from, from + static_cast<std::ptrdiff_t>(n));
    pendingHead_ += n;
    return chunk;
}

void TBComPort::StartReading()
{
    ++opening_;
    sinceHandOver_->invalidate();
    QObject* mailbox = mailbox_.get();
    // Posted to the owner's thread; the reader never calls into it.
    reader_ = std::make_unique<Reader>(fd_, [mailbox, this] {
        QMetaObject::invokeMethod(mailbox, [this] { OnDeliveriesWaiting(); }, Qt::QueuedConnection);
    });
}

void TBComPort::StopReading()
{
    if (reader_)
        reader_->Stop();
    reader_.reset();
}

void TBComPort::OnDeliveriesWaiting()
{
    if (!reader_ || frame_->isActive())
        return;
    const qint64 since = sinceHandOver_->isValid() ? sinceHandOver_->elapsed() : kFrameMs;
    if (since < kFrameMs) {
        frame_->start(static_cast<int>(kFrameMs - since));
        return;
    }
    DeliverWaiting();
}

void TBComPort::DeliverWaiting()
{
    frame_->stop();
    if (!reader_)
        return;
    sinceHandOver_->start();
    // A handler may close the port, and so clear taken_, under this loop.
    Deliveries batch;
    std::swap(batch, taken_);
    // While deliveries flow, the next hand-over is a frame away and the
    // reader need not wake this thread in between: one wake-up a frame.
    reader_->Take(batch, true);
    if (!batch.sizes.empty() && !batch.ended)
        frame_->start(kFrameMs);
    const unsigned opening = opening_;
    std::size_t at = 0;
    for (const std::uint32_t size : batch.sizes) {
        if (pendingHead_ == pending_.size()) {
            pending_.clear();
            pendingHead_ = 0;
        }
        const auto from = batch.bytes.begin() + static_cast<std::ptrdiff_t>(at);
        pending_.insert(pending_.end(), from, from + size);
        at += size;
        RaiseRxChar();
        if (opening != opening_)
            return;  // the handler closed the port: the rest is purged
    }
    const bool ended = batch.ended;
    std::swap(batch, taken_);  // its memory serves the next hand-over
    if (ended)
        ReleaseDevice();  // the device is lost: let go of it at once
}

void TBComPort::RaiseRxChar()
{
    const std::size_t waiting = pending_.size() - pendingHead_;
    if (waiting == 0 || !Connected() || !onRxChar_)
        return;
    const std::size_t head = pendingHead_;
    const unsigned opening = opening_;
    try {
        onRxChar_(this, static_cast<int>(std::min<std::size_t>(waiting, INT_MAX)));
    } catch (const EComPort&) {
        // Read fails only on a closed port; nothing to show.
    }
    // What the handler left is reported again, as new bytes would be; a
    // handler that took nothing hears again only when more bytes come.
    if (opening == opening_ && pendingHead_ > head && pendingHead_ < pending_.size())
        reraise_->start();
}

}  // namespace morvenal::link
