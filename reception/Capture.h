#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "AzimuthHealth.h"
#include "Codegram.h"

namespace morvenal::reception {

// A continuous capture of chunks to a file, one line a chunk as it comes,
// after a first line beginning with "#"; further "#" lines are notes (the
// lines as LineFormat.h writes them).
//
// Whoever receives only adds text to a buffer; a thread of the capture's
// own does everything that touches the disk: it opens the file (nothing but
// a plain file on a real file system is replaced), writes a batch at a time
// and closes it.  So a slow, full or frozen disk never holds up reception or
// the window, and the receiving thread is never woken for it.
//
// A file that cannot be opened, or a write that fails (a full disk, a pulled
// stick), ends the capture: the file is cut back to its last whole line, and
// failed is called, once, from the capture's thread, with the system's
// reason.  After that, chunks are dropped from the capture only; the
// caller's own copy is untouched.
class Capture {
public:
    // began: whether the file had been opened; when not, nothing was written.
    using Failed = std::function<void(bool began, const std::string& reason)>;

    // Returns at once; the writer opens the file and writes firstLine.
    Capture(const std::filesystem::path& path, const std::string& firstLine, MonotonicTime began, Failed failed);
    // Hands the writer its last batch and returns at once: the writer closes
    // the file once it is written, however long the disk takes, and tells
    // no one of a failure any more.
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    void Add(ChunkView chunk, MonotonicTime at);
    // A "#" line, at its time: "# 1234.5 text".  Line breaks in text are
    // made spaces, so a note stays one line.
    void Note(const std::string& text, MonotonicTime at);

    // Waits until every capture's writer, running or draining, has closed
    // its file; false when some are still at it after limit.
    static bool WaitForWriters(std::chrono::milliseconds limit);

    // The writer gathers lines this long before it writes them again.
    static constexpr std::chrono::milliseconds kBatchTime{100};

private:
    struct Shared;
    // Since the capture began.
    double Ms(MonotonicTime at) const;
    // Appends under the lock, and wakes the writer when it had nothing.
    template <typename Append>
    void Take(Append append);
    static void Write(const std::shared_ptr<Shared>& shared);

    MonotonicTime began_;
    // The writer holds it too, and outlives this object while it drains.
    std::shared_ptr<Shared> shared_;
};

}  // namespace morvenal::reception
