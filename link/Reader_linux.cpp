#include "Reader.h"

#include <sys/eventfd.h>

#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <unistd.h>

#include "PortErrors.h"
#include "ReaderPriority_linux.h"

namespace morvenal::link {

Reader::Reader(Device& device, std::function<void()> wake) : device_(device), wake_(std::move(wake))
{
    stopHandle_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopHandle_ < 0)
        throw EComPort::FromErrno(PortError::SetupFailed, device_.Path(), errno);
    thread_ = std::thread([this] {
        RaiseThisThreadAsAllowed();
        Run();
    });
}

Reader::~Reader()
{
    Stop();
    ::close(stopHandle_);
}

void Reader::Run()
{
    std::uint8_t buffer[4096];
    long error = 0;
    pollfd waits[2] = {{device_.Handle(), POLLIN, 0}, {stopHandle_, POLLIN, 0}};
    while (!Stopping()) {
        // A signal for the process may land on this thread too; it only
        // cuts the wait short.
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            break;
        }
        if (waits[1].revents != 0)
            break;  // our own stop
        if (waits[0].revents == 0)
            continue;
        // Whatever woke the wait, the read says what it was: the bytes there
        // are (VMIN 1: all of them, at once), or a hang-up (0, EIO) or a
        // failure; it does not block after a wake-up.
        const ssize_t got = ::read(device_.Handle(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        Deliver(buffer, static_cast<std::size_t>(got));
    }
    End(error);
}

void Reader::DrainDriver()
{
    std::uint8_t buffer[4096];
    std::size_t taken = 0;
    while (taken < kDrainLimit) {
        // Only what is there now: a wait of nothing.
        pollfd wait{device_.Handle(), POLLIN, 0};
        const int ready = ::poll(&wait, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || (wait.revents & POLLIN) == 0)
            return;
        const ssize_t got = ::read(device_.Handle(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;  // gone meanwhile: what came before it is kept
        // The taker takes these itself, at once: no one to wake.
        Append(buffer, static_cast<std::size_t>(got));
        taken += static_cast<std::size_t>(got);
    }
}

void Reader::Interrupt()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stopHandle_, &one, sizeof one);
}

}  // namespace morvenal::link
