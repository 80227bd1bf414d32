#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace morvenal::base {

// Writes all of data, writing again after a partial write or a signal.
// False on a failure, with errno saying why.
inline bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace morvenal::base
