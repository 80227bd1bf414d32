/*
 * Logs and counts each chunk before decoding it, so chunks that complete no codegram are kept too.
 */
#include "Receiver.h"

#include "HexFormat.h"

namespace morvenal::reception {

void Receiver::Receive(ChunkView chunk, ReceiveOutputs& outputs)
{
    outputs.AppendLogLine(chunk);
    ++ChunkCount;
    outputs.SetCountText(CountText(ChunkCount));
    if (Decoder.DecodeCodegram(chunk))
        outputs.SetCodeText(CodeText(Decoder.AzimuthCode));
}

}  // namespace morvenal::reception
