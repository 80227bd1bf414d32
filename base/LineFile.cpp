#include "base/LineFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvenal::base {

namespace {

// Room for the longest line and a block read after it.
constexpr std::size_t kBlock = std::size_t{1} << 20;

#ifndef _WIN32
LineFile::Kind KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return LineFile::Kind::Regular;
    if (S_ISDIR(mode))
        return LineFile::Kind::Folder;
    if (S_ISFIFO(mode))
        return LineFile::Kind::Fifo;
    if (S_ISCHR(mode))
        return LineFile::Kind::CharacterDevice;
    if (S_ISBLK(mode))
        return LineFile::Kind::BlockDevice;
    if (S_ISSOCK(mode))
        return LineFile::Kind::Socket;
    return LineFile::Kind::Other;
}
#endif

}  // namespace

const char* LineFile::KindWords(Kind kind)
{
    switch (kind) {
    case Kind::Regular:
        return "";
    case Kind::Folder:
        return "a folder";
    case Kind::Fifo:
        return "a FIFO";
    case Kind::CharacterDevice:
        return "a character device";
    case Kind::BlockDevice:
        return "a block device";
    case Kind::Socket:
        return "a socket";
    case Kind::Other:
        break;
    }
    return "not a file";
}

bool LineFile::Open(const std::filesystem::path& path, std::string& why)
{
#ifdef _WIN32
    file_ = ::_wfopen(path.c_str(), L"rb");
    if (!file_) {
        why = std::strerror(errno);
        return false;
    }
    // A named pipe or a console would hold the reading as a FIFO does.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file_)));
    const DWORD type = ::GetFileType(handle);
    if (type != FILE_TYPE_DISK) {
        why = std::string("not a regular file: ") + (type == FILE_TYPE_PIPE ? "a pipe" : "a device");
        return false;
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle, &size))
        sizeAtOpen_ = static_cast<std::uint64_t>(size.QuadPart);
#else
    // Not blocking at the open: a FIFO with no writer would hold it for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat about {};
    if (::fstat(fd, &about) < 0) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (const Kind kind = KindOf(about.st_mode); kind != Kind::Regular) {
        why = std::string("not a regular file: ") + KindWords(kind);
        ::close(fd);
        return false;
    }
    sizeAtOpen_ = static_cast<std::uint64_t>(about.st_size);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file_ = ::fdopen(fd, "rb");
    if (!file_) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
#endif
    // Reads go straight into the block.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    buffer_.resize(kLongestLine + kBlock);
    return true;
}

LineFile::~LineFile()
{
    if (file_)
        std::fclose(file_);
}

bool LineFile::Fill()
{
    // What is left of the last block goes to the front.
    if (begin_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
    end_ += got;
    read_ += got;
    if (got == 0) {
        if (std::ferror(file_)) {
            // A signal cut the read short: the caller asks whether to end.
            if (errno == EINTR) {
                std::clearerr(file_);
                return true;
            }
            reason_ = std::strerror(errno);
            return false;
        }
        atEnd_ = true;
    }
    return true;
}

LineFile::Got LineFile::Next(std::string_view& line)
{
    if (!file_)
        return Got::End;
    for (;;) {
        const char* from = buffer_.data() + begin_;
        const auto* feed = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_));
        if (feed) {
            const auto length = static_cast<std::size_t>(feed - from);
            begin_ += length + 1;
            if (std::exchange(skipping_, false))
                continue;  // the end of a line told as too long
            line = std::string_view(from, length > kLongestLine ? kShownOfTooLong : length);
            return length > kLongestLine ? Got::TooLong : Got::Line;
        }
        if (skipping_) {
            begin_ = end_;  // none of it is kept
        } else if (end_ - begin_ > kLongestLine) {
            line = std::string_view(from, kShownOfTooLong);
            skipping_ = true;
            begin_ = end_;
            return Got::TooLong;
        }
        if (atEnd_) {
            if (begin_ == end_ || std::exchange(skipping_, false))
                return Got::End;
            // The last line, with no line feed.
            line = std::string_view(from, end_ - begin_);
            begin_ = end_;
            unended_ = true;
            return Got::Line;
        }
        if (!Fill())
            return Got::Failed;
    }
}

bool LineFile::NextLines(std::string_view& lines, std::size_t most)
{
    if (!file_ || skipping_)
        return false;
    most = std::min(most, kLongestLine);
    for (;;) {
        // A block as full as asked for, while the file has more.
        if (end_ - begin_ < most && !atEnd_ && !Fill())
            return false;
        const char* from = buffer_.data() + begin_;
        const std::size_t held = end_ - begin_;
        // The last line feed within most bytes, or else the first one.
        std::size_t length = 0;
        for (std::size_t at = std::min(held, most); at > 0; --at)
            if (from[at - 1] == '\n') {
                length = at;
                break;
            }
        if (length == 0 && held > most)
            if (const auto* feed = static_cast<const char*>(std::memchr(from, '\n', held)))
                length = static_cast<std::size_t>(feed - from) + 1;
        if (length > 0 && length - 1 <= kLongestLine) {
            lines = std::string_view(from, length);
            begin_ += length;
            return true;
        }
        // A line too long, or the last with no line feed: Next tells of it.
        if (length > 0 || held > kLongestLine || atEnd_)
            return false;
        // No line feed yet: read on.
        if (!Fill())
            return false;
    }
}

}  // namespace morvenal::base
