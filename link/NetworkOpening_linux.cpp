/*
 * Runs one network opening on Linux: Read resolves the host, connects, then feeds what arrives to
 * Received until a stop, an error or the server's end. The waits go through Await, which polls the
 * descriptor at hand together with stop_, the eventfd Interrupt writes, so a stop ends a lookup, a
 * connection attempt or a quiet read alike. Read sets socket_ once a connection stands; Send and
 * ReadWaiting work on it from then on, and the destructor closes it.
 */
#include "NetworkOpening.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "NetworkPorts.h"
#include "base/SystemReason.h"

namespace morvenal::link {

namespace {

using Clock = std::chrono::steady_clock;

// Never negative, since poll takes a negative timeout as forever: a deadline 40 ms past gives 0,
// which only checks what is ready now.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// A name's addresses, looked up on a thread of its own: getaddrinfo cannot
// be stopped, and a switch away from a port still resolving answers at
// once, leaving the lookup to finish by itself.
struct Lookup {
    std::mutex mutex;
    addrinfo* found = nullptr;
    int error = 0;
    bool done = false;
    int told = -1;  // an eventfd written when done
    // Runs when the last holder, Read or the lookup's thread, lets go, so a lookup that outlasts
    // Read still frees its addresses and closes told only after writing it.
    ~Lookup()
    {
        if (found)
            ::freeaddrinfo(found);
        if (told >= 0)
            ::close(told);
    }
};

// Waits for the descriptor (events) or the stop, until the deadline: 1 the
// descriptor is ready, 0 the time is up, -1 a stop.
int Await(int fd, short events, int stop, int ms)
{
    for (;;) {
        pollfd waits[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
        const int ready = ::poll(waits, 2, ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return 0;
        // The stop is looked at first, so it wins when both are ready and a busy server cannot
        // hold it off.
        if (waits[1].revents != 0)
            return -1;
        return 1;
    }
}

}  // namespace

NetworkOpening::NetworkOpening(std::string name, NetworkName where, const LineSettings& line)
    : name_(std::move(name)),
      where_(std::move(where)),
      telnet_(line)
{
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stop_ < 0)
        throw EComPort::FromErrno(PortError::SetupFailed, name_, errno);
    data_.reserve(4096);
}

NetworkOpening::~NetworkOpening()
{
    if (socket_ >= 0)
        ::close(static_cast<int>(socket_));
    ::close(static_cast<int>(stop_));
}

void NetworkOpening::Interrupt()
{
    // The write raises the eventfd's counter and nothing here reads it back, so the stop stays set
    // for every later Await, even when it comes before Read has begun.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(static_cast<int>(stop_), &one, sizeof one);
}

void NetworkOpening::Send(const std::vector<std::uint8_t>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed connection an error here instead of a SIGPIPE, which by
        // default ends the process. After a short send the loop goes on from there: with 12 of 30
        // bytes taken, the next call offers the other 18.
        const ssize_t n = ::send(static_cast<int>(socket_), bytes.data() + sent, bytes.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

long NetworkOpening::Read(DeliveryTaker& taker)
{
    const int stop = static_cast<int>(stop_);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(NetworkPorts::kConnectMs);

    // Shared with the detached thread, so that Read can return while getaddrinfo still runs. The
    // thread has its own copies of host and port for the same reason: this object may be gone by
    // then.
    auto lookup = std::make_shared<Lookup>();
    lookup->told = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (lookup->told < 0)
        return errno;
    std::thread([lookup, host = where_.host, port = std::to_string(where_.port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
        std::lock_guard lock(lookup->mutex);
        lookup->found = found;
        lookup->error = error;
        lookup->done = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(lookup->told, &one, sizeof one);
    }).detach();
    switch (Await(lookup->told, POLLIN, stop, MsLeft(deadline))) {
    case -1:
        return 0;
    case 0:
        return NetworkPorts::kTimedOut;
    default:
        break;
    }
    // Declared after lookup, so the mutex is unlocked before the last reference to it can go.
    std::unique_lock lock(lookup->mutex);
    if (lookup->error != 0 || !lookup->found) {
        why_ = lookup->error == EAI_SYSTEM ? base::NativeReason(errno) : ::gai_strerror(lookup->error);
        return NetworkPorts::kNoSuchHost;
    }
    long error = NetworkPorts::kTimedOut;
    // The addresses are tried in turn and error keeps the latest failure. They share what the
    // lookup left of the deadline: after 2000 ms of lookup, 3000 of the 5000 ms remain for all of
    // them together.
    for (const addrinfo* at = lookup->found; at && socket_ < 0; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, at->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (::connect(fd, at->ai_addr, at->ai_addrlen) < 0 && errno != EINPROGRESS) {
            error = errno;
            ::close(fd);
            continue;
        }
        const int waited = Await(fd, POLLOUT, stop, MsLeft(deadline));
        if (waited < 0) {
            ::close(fd);
            return 0;
        }
        int failure = 0;
        socklen_t length = sizeof failure;
        // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
        if (waited == 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &failure, &length) < 0 || failure != 0) {
            error = waited == 0 ? static_cast<long>(NetworkPorts::kTimedOut) : failure != 0 ? failure : errno;
            ::close(fd);
            continue;
        }
        socket_ = fd;
    }
    lock.unlock();
    if (socket_ < 0)
        return error;
    const int fd = static_cast<int>(socket_);
    // A network that went (a cable, a switch, a power cut on the other
    // side) leaves no end to read: the system asks after a quiet half
    // minute, and a peer that does not answer is lost.
    const int on = 1, idle = 15, interval = 5, count = 3;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    if (where_.protocol == NetworkName::Protocol::Rfc2217)
        Send(telnet_.Start());

    // Set once, not moved by arrivals: bytes at 100 ms that leave the words undecided leave 400 ms
    // of waiting, after which BecomeReady hands them on. Once ready, the timeout of -1 waits
    // without end.
    const Clock::time_point wordsBy = Clock::now() + std::chrono::milliseconds(NetworkPorts::kWordsMs);
    std::uint8_t buffer[4096];
    while (!taker.Stopping()) {
        const int waited = Await(fd, POLLIN, stop, ready_ ? -1 : MsLeft(wordsBy));
        if (waited < 0)
            return 0;
        if (waited == 0) {
            // Silent: a quiet device, not the server's words.
            BecomeReady(taker);
            continue;
        }
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return EndOfStream();
        // Reached only before the opening is ready: taker has had neither Ready nor a delivery,
        // and what was held is in said_ for the reason.
        if (Received(buffer, static_cast<std::size_t>(got), taker) != Next::Go)
            return HearTheServerOut();
    }
    return 0;
}

long NetworkOpening::HearTheServerOut()
{
    // The rest of its words, for the reason, until it closes: a second at
    // most, and a line's worth.
    const int fd = static_cast<int>(socket_);
    const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
    std::uint8_t buffer[256];
    while (said_.size() < 256 && Await(fd, POLLIN, static_cast<int>(stop_), MsLeft(until)) > 0) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        said_.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(got));
    }
    return EndOfStream();
}

void NetworkOpening::ReadWaiting(DeliveryTaker& taker, std::size_t limit)
{
    // Before ready_, the bytes may still be the server's words. With it set, Received answers Go
    // whatever comes, so its result is not looked at below.
    if (socket_ < 0 || !ready_)
        return;
    std::uint8_t buffer[4096];
    std::size_t taken = 0;
    while (taken < limit) {
        const ssize_t got = ::recv(static_cast<int>(socket_), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        Received(buffer, static_cast<std::size_t>(got), taker);
        taken += static_cast<std::size_t>(got);
    }
}

}  // namespace morvenal::link
