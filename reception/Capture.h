#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "AzimuthHealth.h"
#include "Codegram.h"

namespace morvenal::reception {

// A capture that cannot begin; what() is the system's reason.
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A continuous capture of chunks to a file, one line a chunk as it comes,
// after a first line beginning with "#"; further "#" lines are notes (the
// lines as LineFormat.h writes them).
//
// Whoever receives only adds text to a buffer: a thread of the capture's own
// writes it, a batch at a time, so a slow or stalled disk never holds up
// reception, and the receiving thread is never woken for it.  A write that
// fails (a full disk, a pulled stick) ends the capture: the file is cut
// back to its last whole line, and failed is called, once, from the
// capture's thread, with the system's reason.  After that, chunks are
// dropped from the capture only; the caller's own copy is untouched.
class Capture {
public:
    using Failed = std::function<void(const std::string& reason)>;

    // Creates or replaces the file (nothing but a plain file is replaced)
    // and writes firstLine; raises CaptureError.
    Capture(const std::filesystem::path& path, const std::string& firstLine, MonotonicTime began, Failed failed);
    // Writes what waits, then closes.
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    void Add(ChunkView chunk, MonotonicTime at);
    // A "#" line, at its time: "# 1234.5 text".  Line breaks in text are
    // made spaces, so a note stays one line.
    void Note(const std::string& text, MonotonicTime at);

    // The writer gathers lines this long before it writes them again.
    static constexpr std::chrono::milliseconds kBatchTime{100};

private:
    // Since the capture began.
    double Ms(MonotonicTime at) const;
    void Added(bool wasEmpty);
    void Run();
    // Cuts the file back to its last whole line and tells why.
    void Fail(int error, const std::string& batch, std::size_t written);

    std::filesystem::path path_;
    MonotonicTime began_;
    Failed failed_;
    std::FILE* file_ = nullptr;
    std::uint64_t whole_ = 0;  // bytes in the file, all of them whole lines

    std::mutex mutex_;
    std::condition_variable wake_;
    std::string waiting_;
    bool stop_ = false;
    bool ended_ = false;  // failed: lines are no longer taken
    std::thread writer_;
};

}  // namespace morvenal::reception
