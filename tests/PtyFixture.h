#pragma once

// Real pseudo-terminals and a throwaway device folder of links to them, so
// the serial layer is exercised on real ttys and never on the machine's own.

#include <filesystem>
#include <string>
#include <vector>

#include <cstdint>

class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& SlavePath() const { return slavePath_; }
    int Master() const { return master_; }
    // Writes every byte into the line, as the device would send them.
    void Write(const std::vector<std::uint8_t>& bytes) const;
    // The other end goes away, as when a USB adapter is pulled.
    void HangUp();

private:
    int master_ = -1;
    std::string slavePath_;
};

// Holds a tty the way another program would: open, and locked by flock or
// TIOCEXCL.
class OtherOpener {
public:
    enum Lock { Flock, Exclusive };
    OtherOpener(const std::string& path, Lock lock);
    ~OtherOpener();
    OtherOpener(const OtherOpener&) = delete;
    OtherOpener& operator=(const OtherOpener&) = delete;

private:
    int fd_ = -1;
    Lock lock_;
};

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

// How many descriptors of a process (this one by default) are open on the
// file at path.
int DescriptorsOpenOn(const std::string& path, const std::string& pid = "self");

// A file's identity, which outlives its name: a pseudo-terminal's node goes
// when its other end closes.
struct FileIdentity {
    unsigned long device = 0;
    unsigned long inode = 0;
};
FileIdentity IdentityOf(const std::string& path);
int DescriptorsOpenOn(const FileIdentity& file, const std::string& pid = "self");

// CPU time this thread has used, in milliseconds.
double ThreadCpuMs();
