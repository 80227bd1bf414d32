#include "manifest.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

#include "base/PlainFile.h"
#include "base/WriteAll_linux.h"

namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, int err)
{
    throw EManifestWrite(std::string(what) + " \"" + path + "\": " + std::strerror(err));
}

}  // namespace

namespace {

// The program is often run as root: a symbolic link planted at the path must
// not lead the write to another file, and a FIFO must not stall the start.
constexpr int kNoSurprises = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

[[noreturn]] void FailNotRegular(const char* what, const std::string& path)
{
    throw EManifestWrite(std::string(what) + " \"" + path + "\": " + morvenal::base::kNotAPlainFile);
}

// A descriptor that closes itself.
struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool HoldsExactly(const std::string& path, const std::string& text)
{
    const Descriptor in{::open(path.c_str(), O_RDONLY | kNoSurprises)};
    struct stat info {};
    if (in.fd < 0 || ::fstat(in.fd, &info) < 0 || !S_ISREG(info.st_mode)
        || info.st_size != static_cast<off_t>(text.size()))
        return false;
    std::string held(text.size(), '\0');
    std::size_t done = 0;
    while (done < held.size()) {
        const ssize_t n = ::read(in.fd, held.data() + done, held.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return held == text;
}

}  // namespace

void WriteManifestFile(const std::string& path, const std::string& text)
{
    // A file that already holds these bytes is left as it is: an installed
    // copy in a folder its users cannot write to must still start.
    if (HoldsExactly(path, text))
        return;
    Descriptor out{::open(path.c_str(), O_WRONLY | O_CREAT | kNoSurprises, 0644)};
    if (out.fd < 0)
        Fail("Cannot create file", path, errno);
    struct stat info {};
    if (::fstat(out.fd, &info) < 0)
        Fail("Cannot create file", path, errno);
    // Truncated only once it is known to be a plain file.
    if (!S_ISREG(info.st_mode))
        FailNotRegular("Cannot create file", path);
    if (::ftruncate(out.fd, 0) < 0)
        Fail("Cannot create file", path, errno);
    if (!morvenal::base::WriteAll(out.fd, text.data(), text.size()))
        Fail("Cannot write file", path, errno);
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) < 0)
        Fail("Cannot write file", path, errno);
}

std::string RunningExecutablePath()
{
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw EManifestWrite("Cannot find the running executable: " + ec.message());
    return executable.string();
}
