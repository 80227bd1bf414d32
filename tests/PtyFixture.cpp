/*
 * Opens a pseudo-terminal pair, keeps the master and gives out the slave's path, so bytes written
 * to the master reach whoever opens that path. WaitUntilRead polls what the reader has yet to
 * take, and HangUp ends the line by closing the master. OtherOpener takes a competing hold on such
 * a path.
 */
#include "PtyFixture.h"

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>

#include "base/PtyUnread_linux.h"
#include "base/WriteAll_linux.h"

Pty::Pty()
{
    int slave = -1;
    char name[128];
    if (::openpty(&master_, &slave, name, nullptr, nullptr) < 0)
        throw std::runtime_error("openpty failed");
    ::close(slave);
    // Not the programs' a test starts: a copy held by one of them would keep
    // the line up past HangUp.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    slavePath_ = name;
}

Pty::~Pty()
{
    HangUp();
}

void Pty::Write(const std::vector<std::uint8_t>& bytes) const
{
    if (!morvenal::base::WriteAll(master_, bytes.data(), bytes.size()))
        throw std::runtime_error("write to pty master failed");
}

bool Pty::WaitUntilRead() const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const std::optional<std::size_t> unread = morvenal::base::UnreadByOtherEnd(master_);
        if (!unread) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return true;
        }
        // Tested before the deadline, so a line drained at the last moment still counts as read.
        if (*unread == 0)
            return true;
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Pty::HangUp()
{
    if (master_ >= 0)
        ::close(master_);
    // With -1 a second call does nothing, so the destructor may follow a test's own HangUp.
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
    // Exclusive mode belongs to the tty, not the descriptor, and could outlast the close below; a
    // flock goes with its descriptor.
    if (lock_ == Exclusive)
        ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
}
