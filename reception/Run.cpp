/*
 * Passes each chunk, and each event of the line, to the parts that keep something of it: log,
 * health, trace and capture. The receive step writes back through Run itself, so the chunk's time
 * is held in receivedAt_ while that step runs. The log always exists, while the capture is there
 * only between its start and its stop, so its use is guarded by a test.
 */
#include "Run.h"

#include "LineFormat.h"

namespace morvenal::reception {

Run::Run() : log_(std::make_shared<ChunkStore>()) {}

Run::~Run() = default;

void Run::Receive(ChunkView chunk, MonotonicTime at)
{
    // AppendLogLine, called from within the receive step below, reads the time from here; set any
    // later, the log line would carry the time of the chunk before.
    receivedAt_ = at;
    receiver_.Receive(chunk, *this);
    if (const std::optional<std::int32_t> code = health_.Feed(chunk, at))
        trace_.Add(at, *code);
    if (capture_)
        capture_->Add(chunk, at);
}

void Run::ClearLog()
{
    log_ = std::make_shared<ChunkStore>();
    // A switch is no gap in the device's stream, nor a step of its code.
    health_.StartAfresh();
}

unsigned Run::StartCapture(const std::filesystem::path& path, const std::string& firstLine, MonotonicTime began,
                           CaptureFailed failed)
{
    StopCapture();
    const unsigned number = ++captureNumber_;
    capture_ = std::make_unique<Capture>(path, firstLine, began,
                                         [number, failed = std::move(failed)](bool opened, const std::string& reason) {
                                             if (failed)
                                                 failed(number, opened, reason);
                                         });
    return number;
}

bool Run::StopFailedCapture(unsigned number)
{
    // A failure may be acted on late: if capture 1 failed but 2 runs by now, a call with 1 leaves
    // 2 alone.
    if (number != captureNumber_ || !capture_)
        return false;
    capture_.reset();
    return true;
}

void Run::LinkLost(const std::string& text, MonotonicTime at)
{
    health_.LinkLost();
    log_->AddNote(text, at);
    NoteInCapture(text, at);
}

void Run::LinkBack(const std::string& text, MonotonicTime at)
{
    log_->MarkReturn();
    log_->AddNote(text, at);
    NoteInCapture(text, at);
}

void Run::NoteInLog(const std::string& text, MonotonicTime at)
{
    log_->AddNote(text, at);
}

void Run::LineErrorsSeen(const base::LineErrors& errors, MonotonicTime at)
{
    health_.LineErrorsSeen(errors);
    log_->MarkLineError();
    NoteInCapture(LineErrorsNote(errors), at);
}

void Run::NoteInCapture(const std::string& text, MonotonicTime at)
{
    if (capture_)
        capture_->Note(text, at);
}

}  // namespace morvenal::reception
