#pragma once

// A throwaway folder, the whole of a file, and a disk that fills: what tests
// that touch files need and nothing more.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string Str() const { return path_.string(); }
    // Makes name inside the folder a symbolic link to target.
    void Link(const std::string& name, const std::string& target) const;

private:
    std::filesystem::path path_;
};

// The file's bytes, or "" when it cannot be read.
std::string ReadFile(const std::string& path);

// Whether the tests that change the machine (mounting a file system,
// installing the package) were asked for: MORVENAL_MACHINE_TESTS=1, which
// CI sets.  A developer's every run leaves the machine alone.
bool MachineTestsAsked();

// A tmpfs of its own of the given size ("16k"), mounted for the test and
// gone after it.  Mounting needs root, and is done only when the machine
// tests were asked for; Why() says what stopped it.
class SmallDisk {
public:
    explicit SmallDisk(const std::string& size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return why_.empty(); }
    const std::string& Why() const { return why_; }
    std::string File(const std::string& name) const { return (folder_.Path() / name).string(); }

private:
    TempFolder folder_;
    std::string why_;
};

// A small ext4 on a loop device of its own, which the test can freeze
// (fsfreeze) as a stalled disk: writes to it wait until it is thawed.  It
// needs root, losetup, mkfs.ext4 and fsfreeze, and is made only when the
// machine tests were asked for; Why() says what stopped it.  It is thawed,
// unmounted and let go at the end, whatever the test did.
class FreezableDisk {
public:
    FreezableDisk();
    ~FreezableDisk();
    FreezableDisk(const FreezableDisk&) = delete;
    FreezableDisk& operator=(const FreezableDisk&) = delete;

    bool Ready() const { return why_.empty(); }
    const std::string& Why() const { return why_; }
    std::string File(const std::string& name) const { return (folder_.Path() / "mnt" / name).string(); }
    bool Freeze();
    bool Thaw();

private:
    TempFolder folder_;
    std::string device_;
    bool mounted_ = false;
    std::string why_;
};

// Should a test wait on a frozen disk, the disk is thawed after limit so
// that the test ends, and the test fails: Done() says whether it came to
// that.
class ThawAfter {
public:
    ThawAfter(FreezableDisk& disk, std::chrono::seconds limit);
    ~ThawAfter() { Done(); }
    ThawAfter(const ThawAfter&) = delete;
    ThawAfter& operator=(const ThawAfter&) = delete;

    // The test is past what might wait: true when the disk was thawed for
    // it.
    bool Done();

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    bool thawed_ = false;
    std::thread watchdog_;
};
