#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace morvenal::base {

// Writes all of data, writing again after a partial write or a signal;
// written counts what got there.  False on a failure, with errno saying
// why (EIO for a write that took nothing, rather than trying for ever).
inline bool WriteAll(int fd, const void* data, std::size_t size, std::size_t& written)
{
    const auto* at = static_cast<const unsigned char*>(data);
    written = 0;
    while (written < size) {
        const ssize_t n = ::write(fd, at + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    return true;
}

inline bool WriteAll(int fd, const void* data, std::size_t size)
{
    std::size_t written = 0;
    return WriteAll(fd, data, size, written);
}

}  // namespace morvenal::base
