// What a server may send a port served over the network, whatever it is:
// the telnet client and the reading of ser2net's words take it in pieces
// cut anywhere, never crash, never read or write out of bounds, and stay
// bounded: the data never outgrows what came, and the client's answers
// are a few bytes for each of the server's.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "link/ServerWords.h"
#include "link/Telnet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte says where the stream is cut, the rest is the stream.
    const std::size_t step = 1 + bytes[0];
    morvenal::link::TelnetClient client;
    morvenal::link::ServerWords words;
    std::vector<std::uint8_t> data, reply;
    std::size_t saidBefore = client.Start().size();
    for (std::size_t at = 1; at < size; at += step) {
        const std::size_t n = std::min(step, size - at);
        client.Take(bytes + at, n, data, reply);
        if (!data.empty())
            words.Take(data.data(), data.size());
    }
    // Each of the server's bytes gives at most one of the line's; an answer
    // is at most a command and the settings, once.
    if (data.size() > size || reply.size() > 3 * size + saidBefore + 128)
        std::abort();
    return 0;
}
