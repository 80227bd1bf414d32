#pragma once

#include <sys/ioctl.h>

#include <cstddef>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

namespace morvenal::base {

// Bytes written into a pseudo-terminal's master that its other end has not
// read yet, so that whoever plays the device can tell when the reader has
// everything, instead of guessing with a time.  Nothing when it cannot look:
// the other end is held exclusively (TIOCEXCL) and we are not root.
//
// The kernel hands written bytes to the other end's queue from a worker;
// asking poll() first makes it finish that hand-over, so bytes on their way
// count as unread too.
inline std::optional<std::size_t> UnreadByOtherEnd(int master)
{
    const int peer = ::ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (peer < 0)
        return std::nullopt;
    pollfd readable{peer, POLLIN, 0};
    int waiting = 0;
    const bool looked = ::poll(&readable, 1, 0) >= 0;
    const bool counted = looked && (!(readable.revents & POLLIN) || ::ioctl(peer, FIONREAD, &waiting) == 0);
    ::close(peer);
    if (!counted)
        return std::nullopt;
    return static_cast<std::size_t>(waiting);
}

}  // namespace morvenal::base
