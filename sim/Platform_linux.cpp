/*
 * Paces by the monotonic clock, stops on end requests, and opens the two kinds of line a device
 * can be played on besides a real port. The pseudo-terminal is set raw, its other end opened and
 * closed once, and packet mode turned on last; the waiting methods rely on that state, reading
 * hang-ups and flushes from it. Both Write methods make one system call and may take less than
 * they are given, so the caller must send the rest.
 */
#include "Platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "base/EndRequests.h"
#include "base/PtyUnread_linux.h"
#include "link/RawLine_linux.h"

namespace morvenal::sim {

double Now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool SleepUntil(double when)
{
    timespec at{};
    // The deadline is split into whole seconds and nanoseconds: 12.25 gives 12 and 250000000. It
    // is absolute, on the clock Now() reads, so a sleep that a signal broke off resumes towards
    // the same moment and does not grow longer.
    at.tv_sec = static_cast<time_t>(when);
    at.tv_nsec = static_cast<long>((when - static_cast<double>(at.tv_sec)) * 1e9);
    while (!base::EndRequested()) {
        const int r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
        if (r == 0)
            return !base::EndRequested();
        if (r != EINTR)
            return false;
    }
    return false;
}

void StopOnSignals()
{
    // A sleep or a write in progress returns at once.
    base::CatchEndRequests({}, true);
    // Without this, writing to a line whose reader has gone could end the process; ignored, the
    // write fails with EPIPE and raises its reason.
    std::signal(SIGPIPE, SIG_IGN);
}

bool StopRequested()
{
    return base::EndRequested();
}

bool StderrIsTerminal()
{
    return ::isatty(STDERR_FILENO);
}

PseudoTerminal::PseudoTerminal()
{
    const auto fail = [this] {
        // The reason is taken before close, which may change errno. The descriptor is closed here
        // because a constructor that throws never gets its destructor run.
        const std::string reason = SystemReason();
        if (fd_ >= 0)
            ::close(fd_);
        throw std::runtime_error("cannot make a pseudo-terminal: " + reason);
    };
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0 || ::grantpt(fd_) < 0 || ::unlockpt(fd_) < 0)
        fail();
    const char* name = ::ptsname(fd_);
    if (!name)
        fail();
    path_ = name;
    // The other end's settings are set through this one.
    termios tio{};
    if (::tcgetattr(fd_, &tio) < 0)
        fail();
    if (!link::MakeRawLine(tio) || ::tcsetattr(fd_, TCSANOW, &tio) < 0)
        fail();
    // Opened and closed once, the other end reads as hung up until someone
    // opens it: that is how its opening is seen.
    const int other = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (other < 0)
        fail();
    ::close(other);
    // Packet mode: this end hears when the other end flushes its input.
    // Nothing else is ever read here.
    const int on = 1;
    if (::ioctl(fd_, TIOCPKT, &on) < 0)
        fail();
}

void PseudoTerminal::WaitUntilTaken(double until)
{
    for (;;) {
        std::uint8_t packet[256];
        pollfd p{fd_, POLLIN | POLLPRI, 0};
        // The poll waits at most 10 ms, so a stop, the deadline or a closed other end is noticed
        // soon even when no packet comes.
        if (::poll(&p, 1, 10) > 0 && (p.revents & (POLLIN | POLLPRI))) {
            const ssize_t n = ::read(fd_, packet, sizeof packet);
            // In packet mode the first byte of each read is a control byte: TIOCPKT_DATA for plain
            // data, else flags, of which only the flush of the other end's input ends the wait.
            if (n > 0 && packet[0] != TIOCPKT_DATA && (packet[0] & TIOCPKT_FLUSHREAD))
                return;
        }
        if (StopRequested() || Now() >= until || !OtherEndOpen())
            return;
    }
}

PseudoTerminal::~PseudoTerminal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool PseudoTerminal::OtherEndOpen() const
{
    pollfd p{fd_, POLLOUT, 0};
    return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

void PseudoTerminal::WaitUntilRead(double until) const
{
    std::optional<std::size_t> unread;
    // Looks every 5 ms until nothing is unread. An empty result means the count could not be had,
    // which is not the same as 0: only then does the fixed wait below apply, at most 0.3 s and
    // never past the deadline.
    while ((unread = base::UnreadByOtherEnd(fd_)) && *unread > 0 && OtherEndOpen())
        if (Now() >= until || !SleepUntil(Now() + 0.005))
            return;
    if (!unread)
        SleepUntil(std::min(until, Now() + 0.3));
}

std::size_t PseudoTerminal::Write(const std::uint8_t* data, std::size_t size)
{
    const ssize_t n = ::write(fd_, data, size);
    if (n < 0 && errno == EINTR)
        return 0;
    if (n < 0)
        throw std::runtime_error(SystemReason());
    return static_cast<std::size_t>(n);
}

ServedLine::ServedLine(const std::string& host, std::uint16_t port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (error != 0)
        throw std::runtime_error("no such host: " + std::string(::gai_strerror(error)));
    std::string why = "no address";
    for (const addrinfo* at = found; at && socket_ < 0; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0)
            continue;
        if (::connect(fd, at->ai_addr, at->ai_addrlen) == 0) {
            socket_ = fd;
            break;
        }
        // Holds the failure of the latest address tried, read before close can change errno; it is
        // what the user is told if no address connects.
        why = SystemReason();
        ::close(fd);
    }
    ::freeaddrinfo(found);
    if (socket_ < 0)
        throw std::runtime_error(why);
}

ServedLine::~ServedLine()
{
    if (socket_ >= 0)
        ::close(static_cast<int>(socket_));
}

std::size_t ServedLine::Write(const std::uint8_t* data, std::size_t size)
{
    const ssize_t n = ::send(static_cast<int>(socket_), data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
        return 0;
    if (n < 0)
        throw std::runtime_error(SystemReason());
    return static_cast<std::size_t>(n);
}

}  // namespace morvenal::sim
