#include "PtyFixture.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

Pty::Pty()
{
    int slave = -1;
    char name[128];
    if (::openpty(&master_, &slave, name, nullptr, nullptr) < 0)
        throw std::runtime_error("openpty failed");
    ::close(slave);
    slavePath_ = name;
}

Pty::~Pty()
{
    HangUp();
}

void Pty::Write(const std::vector<std::uint8_t>& bytes) const
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw std::runtime_error("write to pty master failed");
        done += static_cast<std::size_t>(n);
    }
}

void Pty::HangUp()
{
    if (master_ >= 0)
        ::close(master_);
    master_ = -1;
}

OtherOpener::OtherOpener(const std::string& path, Lock lock) : lock_(lock)
{
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw std::runtime_error("cannot open " + path);
    if (lock == Flock ? ::flock(fd_, LOCK_EX | LOCK_NB) < 0 : ::ioctl(fd_, TIOCEXCL) < 0)
        throw std::runtime_error("cannot lock " + path);
}

OtherOpener::~OtherOpener()
{
    if (lock_ == Exclusive)
        ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
}

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "morvenal-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempFolder::Link(const std::string& name, const std::string& target) const
{
    std::filesystem::create_symlink(target, path_ / name);
}

FileIdentity IdentityOf(const std::string& path)
{
    struct stat target{};
    if (::stat(path.c_str(), &target) < 0)
        return {};
    return {target.st_dev, target.st_ino};
}

int DescriptorsOpenOn(const FileIdentity& file, const std::string& pid)
{
    // By identity, not by name: the process may see the file under another
    // path, in a mount namespace of its own.
    if (file.inode == 0)
        return 0;
    int count = 0;
    std::error_code gone;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", gone)) {
        struct stat opened{};
        if (::stat(entry.path().c_str(), &opened) == 0 && opened.st_dev == file.device
            && opened.st_ino == file.inode)
            ++count;
    }
    return count;
}

int DescriptorsOpenOn(const std::string& path, const std::string& pid)
{
    return DescriptorsOpenOn(IdentityOf(path), pid);
}

double ThreadCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}
