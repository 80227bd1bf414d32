#pragma once

#include <cstdint>
#include <string>

#include "Codegram.h"

namespace morvenal::reception {

// Where the receive step writes: the log and the two readout rows.
class ReceiveOutputs {
public:
    virtual ~ReceiveOutputs() = default;
    // The log gains one line, BytesToHex(chunk); the bytes are handed over
    // rather than the text so that a log may keep them compactly.
    virtual void AppendLogLine(ChunkView chunk) = 0;
    virtual void SetCountText(const std::string& text) = 0;
    virtual void SetCodeText(const std::string& text) = 0;
};

// The state that lives for the whole run: the chunk count and the decoder.
// Neither is reset when the port is switched.
class Receiver {
public:
    // For every chunk, in this order: the log line, the advanced count and its
    // text, then the decoder; the code text only when it re-assembled.  An
    // empty chunk still gives an (empty) line and a count.
    void Receive(ChunkView chunk, ReceiveOutputs& outputs);

    // 64-bit: at the line's worst rate a 32-bit count turns negative in days.
    std::int64_t ChunkCount = 0;
    CodegramDecoder Decoder;
};

}  // namespace morvenal::reception
