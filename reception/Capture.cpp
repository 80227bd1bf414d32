#include "Capture.h"

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/FarWriter.h"
#include "base/PlainFile.h"
#include "base/SystemReason.h"
#include "base/Writers.h"
#include "LineFormat.h"

namespace morvenal::reception {

struct Capture::Shared {
    std::filesystem::path path;
    Failed failed;  // cleared when the capture is stopped

    std::mutex mutex;
    std::condition_variable wake;
    std::string waiting;
    bool stop = false;
    bool ended = false;  // failed: lines are no longer taken
};

Capture::Capture(const std::filesystem::path& path, const std::string& firstLine, MonotonicTime began, Failed failed)
    : began_(began),
      shared_(std::make_shared<Shared>())
{
    shared_->path = path;
    shared_->failed = std::move(failed);
    shared_->waiting = firstLine + '\n';
    base::StartWriter([shared = shared_] { Write(shared); });
}

Capture::~Capture()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        // Waits for a report in progress, which only posts it on.
        shared_->failed = nullptr;
    }
    shared_->wake.notify_one();
}

bool Capture::WaitForWriters(std::chrono::milliseconds limit)
{
    return base::WaitForWriters(limit);
}

double Capture::Ms(MonotonicTime at) const
{
    return std::chrono::duration<double, std::milli>(at - began_).count();
}

template <typename Append>
void Capture::Take(Append append)
{
    bool wasEmpty = false;
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->ended)
            return;
        wasEmpty = shared_->waiting.empty();
        append(shared_->waiting);
    }
    // The writer sleeps until there is something; while a batch gathers it
    // comes back by itself, and is not woken for each line.
    if (wasEmpty)
        shared_->wake.notify_one();
}

void Capture::Add(ChunkView chunk, MonotonicTime at)
{
    Take([&](std::string& out) { AppendCaptureChunk(out, Ms(at), chunk); });
}

void Capture::Note(const std::string& text, MonotonicTime at)
{
    Take([&](std::string& out) { AppendCaptureNote(out, Ms(at), text); });
}

void Capture::Write(const std::shared_ptr<Shared>& shared)
{
    const auto fail = [&](bool began, const std::string& reason) {
        std::lock_guard lock(shared->mutex);
        shared->ended = true;
        shared->waiting.clear();
        if (shared->failed)
            shared->failed(began, reason);
    };
    const auto systemReason = [](int error) { return base::ErrnoReason(error != 0 ? error : EIO); };
    if (!base::MayReplace(shared->path)) {
        fail(false, base::kNotAPlainFile);
        return;
    }
    // Each batch goes to the system at once, and a failing write tells how
    // much of it got there; through the writing process, which a stalled
    // disk may hold without holding the program.
    base::WrittenFile file;
    if (int error = 0; !file.Create(shared->path, error)) {
        fail(false, systemReason(error));
        return;
    }
    std::uint64_t whole = 0;  // bytes in the file, all of them whole lines
    std::string batch;
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->stop || !shared->waiting.empty(); });
        if (shared->waiting.empty())
            break;  // stopped, and everything written
        std::swap(batch, shared->waiting);
        lock.unlock();
        int error = 0;
        const std::size_t written = file.Write(batch.data(), batch.size(), error);
        if (written != batch.size()) {
            // Whatever part of a line reached the disk goes; the lines
            // before stay.
            const std::size_t lastEnd = batch.rfind('\n', written == 0 ? std::string::npos : written - 1);
            const std::uint64_t keep = whole + (written > 0 && lastEnd != std::string::npos ? lastEnd + 1 : 0);
            file.CutTo(keep);
            fail(true, systemReason(error));
            return;
        }
        whole += written;
        batch.clear();
        lock.lock();
        if (!shared->stop)
            shared->wake.wait_for(lock, kBatchTime, [&] { return shared->stop; });
    }
    lock.unlock();
    file.Close();
}

}  // namespace morvenal::reception
