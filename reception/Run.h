#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "AzimuthHealth.h"
#include "AzimuthTrace.h"
#include "Capture.h"
#include "ChunkStore.h"
#include "Codegram.h"
#include "Receiver.h"

namespace morvenal::reception {

// One run's reception: everything the program makes of the chunks it is
// handed, from the first to the last, whichever port they came from.  The
// count and the decoder (never reset), the log since the last port switch,
// the line's health since its last reset, the trace while it is shown, and
// the capture to file when one runs.  Each window is handed the part it
// shows; none of them keeps a copy of what it holds.
//
// Everything here runs on the thread that receives; the capture's own
// writer thread is the capture's business.
class Run : private ReceiveOutputs {
public:
    Run();
    ~Run() override;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // The one way in: a chunk as the reader took it from the driver, at the
    // time it took it.  In this order: the log line, the count, the decoder;
    // the health; the trace; the capture.
    void Receive(ChunkView chunk, MonotonicTime at);

    std::int64_t ChunkCount() const { return receiver_.ChunkCount; }
    const CodegramDecoder& Decoder() const { return receiver_.Decoder; }
    // The readout's texts; the code's is empty until the decoder first
    // assembles one.
    const std::string& CountText() const { return countText_; }
    const std::string& CodeText() const { return codeText_; }
    // Every chunk since the last ClearLog.  A view holds on to it; a copy or
    // a save in progress keeps the store it began with.
    std::shared_ptr<const ChunkStore> Log() const { return log_; }
    // The memory the log holds now.
    std::uint64_t LogBytesHeld() const { return log_->ReservedBytes(); }
    const AzimuthHealth& Health() const { return health_; }
    // The tool window's: it resets the health and sets its limits.
    AzimuthHealth& Health() { return health_; }
    TraceFeed& Trace() { return trace_; }
    bool Capturing() const { return capture_ != nullptr; }

    // The log starts anew, in a store of its own: whoever still holds the
    // old one keeps it unchanged until they let go.  The health's gap and
    // step judgement starts afresh with it; its counts carry on.
    void ClearLog();

    // Ends the capture that runs, if any, then begins one into path; returns
    // at once, the capture's writer opening the file.  Returns the capture's
    // number, which failed is given (from the capture's own thread, with
    // whether the file was opened at all) and StopFailedCapture takes.
    using CaptureFailed = std::function<void(unsigned number, bool began, const std::string& reason)>;
    unsigned StartCapture(const std::filesystem::path& path, const std::string& firstLine, MonotonicTime began,
                          CaptureFailed failed);
    // Hands what waits to the capture's writer, which closes the file once
    // it is written; returns at once, whatever the disk does.
    void StopCapture() { capture_.reset(); }
    // Ends the capture numbered number, when it is still the one that runs;
    // false when a later one has begun or none runs.
    bool StopFailedCapture(unsigned number);
    // A "#" line in the capture, when one runs.
    void NoteInCapture(const std::string& text, MonotonicTime at);
    // A note in the log, between its lines (ChunkStore::AddNote).
    void NoteInLog(const std::string& text, MonotonicTime at);

    // The device went away (at, with what the capture is told), or is back.
    // A loss is a fault: the health counts it and judges what comes after
    // afresh, the log marks the first line after the return for the search
    // and the next-fault key and notes both, and a running capture notes both, so that a
    // replay shows the gap where it was.  Neither is a switch: the log, the
    // count and the decoder carry on.
    void LinkLost(const std::string& text, MonotonicTime at);
    void LinkBack(const std::string& text, MonotonicTime at);
    // The UART saw errors of the line before the next chunk: counted, the
    // next line marked for the search and the next-fault key, and noted in
    // a running capture (LineErrorsNote), so that a replay counts them too.
    void LineErrorsSeen(const base::LineErrors& errors, MonotonicTime at);

private:
    // ReceiveOutputs: where the receive step writes.
    void AppendLogLine(ChunkView chunk) override { log_->Append(chunk, receivedAt_); }
    void SetCountText(const std::string& text) override { countText_ = text; }
    void SetCodeText(const std::string& text) override { codeText_ = text; }

    Receiver receiver_;
    // The time of the chunk being received, for its log line.
    MonotonicTime receivedAt_{};
    std::string countText_;
    std::string codeText_;
    std::shared_ptr<ChunkStore> log_;
    AzimuthHealth health_;
    TraceFeed trace_;
    std::unique_ptr<Capture> capture_;
    unsigned captureNumber_ = 0;
};

}  // namespace morvenal::reception
