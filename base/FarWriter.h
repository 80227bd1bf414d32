#pragma once

// Writes a disk may hold for ever (a frozen file system, a stick that
// hangs) are done, on Linux, by a process of the program's own: a thread
// caught in such a write can be neither ended nor left behind, and the
// program would live on after its window closed until the disk came back.
// A process of its own can be left to finish the write then, while the
// program ends.  Each file has a thread there of its own, so one stalled
// disk holds up only what is written to it.  On Windows, and wherever the
// process cannot be started, the program writes its files itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string_view>

namespace morvenal::base {

// Starts the writing process: first thing in main, while the program has
// one thread, the only one a fork copies.  Without it, files are written
// in this process.
void StartWritingProcess();
// Whether writes go through the writing process, and its process id (0:
// none).
bool FarWriting();
int WritingProcessId();

// A file written from its start, through the writing process when there is
// one: a writer thread's, never the window's, as any write may wait.
class WrittenFile {
public:
    WrittenFile() = default;
    ~WrittenFile() { Close(); }
    WrittenFile(const WrittenFile&) = delete;
    WrittenFile& operator=(const WrittenFile&) = delete;

    // Creates path, or empties what is there (a link leads to its target);
    // false with an errno in error.
    bool Create(const std::filesystem::path& path, int& error);
    // The bytes written: all of them, or those before a failure, with an
    // errno in error.
    std::size_t Write(const char* data, std::size_t size, int& error);
    // Cuts the file to its first size bytes, and closes it.
    void CutTo(std::uint64_t size);
    void Close();

private:
    int fd_ = -1;                // written here
    int channel_ = -1;           // to the writing process's thread for this file
    std::FILE* file_ = nullptr;  // written here, on Windows
};

// Only through the writing process; NoWriter when there is none (any
// more), and the caller writes itself.
enum class Far { Done, Failed, NoWriter };
// Replaces path whole with bytes, its folder made first: written beside
// it, to the disk, and renamed over it, so that a failure leaves the old
// file, never half a new one.  error: an errno.
Far FarReplace(const std::filesystem::path& path, std::string_view bytes, int& error);
// Removes path, and its folder when nothing else is in it.
Far FarRemove(const std::filesystem::path& path);

}  // namespace morvenal::base
