/*
 * Gives tests folders and disks that are undone on destruction. The two disk classes mount a
 * filesystem under a folder of their own, and only when the environment asks for it; a mount
 * refused or failed leaves its reason in why_ instead of throwing. ThawAfter runs a thread that
 * thaws a frozen disk at a time limit unless Done() comes first.
 */
#include "TempFolder.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "morvenal-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and pattern
    // names the real folder only after it.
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

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool MachineTestsAsked()
{
    const char* asked = std::getenv("MORVENAL_MACHINE_TESTS");
    return asked && std::string(asked) == "1";
}

SmallDisk::SmallDisk(const std::string& size)
{
    if (!MachineTestsAsked())
        why_ = "it changes the machine: set MORVENAL_MACHINE_TESTS=1 to mount a tmpfs (CI does)";
    else if (::mount("morvenal-small", folder_.Str().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str())
             != 0)
        why_ = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno) + "; it needs root";
}

SmallDisk::~SmallDisk()
{
    if (Mounted())
        ::umount2(folder_.Str().c_str(), MNT_DETACH);
}

namespace {

// A command's first line of output, and whether it ended well.
bool Run(const std::string& command, std::string* firstLine = nullptr)
{
    std::FILE* out = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!out)
        return false;
    char line[512] = {};
    if (std::fgets(line, sizeof line, out) && firstLine) {
        *firstLine = line;
        // losetup's "/dev/loop0\n" becomes "/dev/loop0", fit to pass to mount.
        while (!firstLine->empty() && firstLine->back() == '\n')
            firstLine->pop_back();
    }
    return ::pclose(out) == 0;
}

}  // namespace

FreezableDisk::FreezableDisk()
{
    if (!MachineTestsAsked()) {
        why_ = "it changes the machine: set MORVENAL_MACHINE_TESTS=1 to freeze a loop device (CI does)";
        return;
    }
    const std::string image = (folder_.Path() / "disk.img").string();
    const std::string mount = (folder_.Path() / "mnt").string();
    std::filesystem::create_directory(mount);
    if (!Run("truncate -s 16M '" + image + "'") || !Run("mkfs.ext4 -q -F '" + image + "'")
        || !Run("losetup -f --show '" + image + "'", &device_) || device_.empty()) {
        why_ = "cannot make a loop device here (it needs root, losetup and mkfs.ext4)";
        return;
    }
    if (::mount(device_.c_str(), mount.c_str(), "ext4", MS_NOSUID | MS_NODEV, nullptr) != 0) {
        why_ = std::string("cannot mount the loop device: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

FreezableDisk::~FreezableDisk()
{
    const std::string mount = (folder_.Path() / "mnt").string();
    if (mounted_) {
        // A test may leave the disk frozen, so it is thawed before unmounting; if it was not
        // frozen the command fails and the result is dropped.
        Thaw();
        ::umount2(mount.c_str(), MNT_DETACH);
    }
    // Checked apart from mounted_, since the loop device stays attached when the mount after it
    // failed.
    if (!device_.empty())
        Run("losetup -d '" + device_ + "'");
}

bool FreezableDisk::Freeze()
{
    return Run("fsfreeze -f '" + (folder_.Path() / "mnt").string() + "'");
}

bool FreezableDisk::Thaw()
{
    return Run("fsfreeze -u '" + (folder_.Path() / "mnt").string() + "'");
}

ThawAfter::ThawAfter(FreezableDisk& disk, std::chrono::seconds limit)
    : watchdog_([this, &disk, limit] {
          std::unique_lock lock(mutex_);
          // The predicate ignores spurious wake-ups and catches a done_ set before the wait began.
          // The mutex stays held through Thaw(), so a Done() arriving meanwhile waits for the thaw
          // command to end.
          if (!finished_.wait_for(lock, limit, [&] { return done_; })) {
              thawed_ = true;
              disk.Thaw();
          }
      })
{
}

bool ThawAfter::Done()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    finished_.notify_one();
    // Joined with the mutex released, since the thread needs it to wake; joinable() lets Done() be
    // called again.
    if (watchdog_.joinable())
        watchdog_.join();
    std::lock_guard lock(mutex_);
    return thawed_;
}
