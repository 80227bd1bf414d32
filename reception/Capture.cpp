#include "Capture.h"

#include <cerrno>
#include <system_error>

#include "base/PlainFile.h"
#include "base/SystemReason.h"
#include "LineFormat.h"

namespace morvenal::reception {

namespace {

std::FILE* OpenForWriting(const std::filesystem::path& path)
{
#ifdef _WIN32
    return ::_wfopen(path.c_str(), L"wb");
#else
    return std::fopen(path.c_str(), "wb");
#endif
}

}  // namespace

Capture::Capture(const std::filesystem::path& path, const std::string& firstLine, MonotonicTime began, Failed failed)
    : path_(path), began_(began), failed_(std::move(failed))
{
    if (!base::MayReplace(path_))
        throw CaptureError(base::kNotAPlainFile);
    errno = 0;
    file_ = OpenForWriting(path_);
    if (!file_)
        throw CaptureError(base::ErrnoReason(errno != 0 ? errno : EIO));
    // Unbuffered: each batch goes to the system at once, and a failing write
    // tells how much of it got there.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    waiting_ = firstLine;
    waiting_ += '\n';
    writer_ = std::thread([this] { Run(); });
}

Capture::~Capture()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    writer_.join();
    if (file_)
        std::fclose(file_);
}

double Capture::Ms(MonotonicTime at) const
{
    return std::chrono::duration<double, std::milli>(at - began_).count();
}

void Capture::Add(ChunkView chunk, MonotonicTime at)
{
    bool wasEmpty = false;
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return;
        wasEmpty = waiting_.empty();
        AppendCaptureChunk(waiting_, Ms(at), chunk);
    }
    Added(wasEmpty);
}

void Capture::Note(const std::string& text, MonotonicTime at)
{
    bool wasEmpty = false;
    {
        std::lock_guard lock(mutex_);
        if (ended_)
            return;
        wasEmpty = waiting_.empty();
        AppendCaptureNote(waiting_, Ms(at), text);
    }
    Added(wasEmpty);
}

void Capture::Added(bool wasEmpty)
{
    // The writer sleeps until there is something; while a batch gathers it
    // comes back by itself, and is not woken for each line.
    if (wasEmpty)
        wake_.notify_one();
}

void Capture::Run()
{
    std::string batch;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
        if (waiting_.empty())
            return;  // stopped, and everything written
        std::swap(batch, waiting_);
        lock.unlock();
        errno = 0;
        const std::size_t written = std::fwrite(batch.data(), 1, batch.size(), file_);
        const int error = errno;
        lock.lock();
        if (written != batch.size()) {
            ended_ = true;
            waiting_.clear();
            lock.unlock();
            Fail(error != 0 ? error : EIO, batch, written);
            return;
        }
        whole_ += written;
        batch.clear();
        if (!stop_)
            wake_.wait_for(lock, kBatchTime, [this] { return stop_; });
    }
}

void Capture::Fail(int error, const std::string& batch, std::size_t written)
{
    // Whatever part of a line reached the disk goes; the lines before stay.
    const std::size_t lastEnd = batch.rfind('\n', written == 0 ? std::string::npos : written - 1);
    const std::uint64_t keep = whole_ + (written > 0 && lastEnd != std::string::npos ? lastEnd + 1 : 0);
    std::fclose(file_);
    file_ = nullptr;
    std::error_code ignored;
    std::filesystem::resize_file(path_, keep, ignored);
    if (failed_)
        failed_(base::ErrnoReason(error));
}

}  // namespace morvenal::reception
