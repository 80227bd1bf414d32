#pragma once

// The client's side of a telnet connection with the com-port control option
// (RFC 2217), for a port that only listens: what the server sends is sorted
// into the line's data bytes and its commands, however they fall across
// reads, and what the client must say is made here.  Bytes in, bytes out:
// no system call, so it is tested, and fuzzed, on its own.
//
// What the client says: BINARY both ways and COM-PORT-OPTION at the start;
// the line settings and the line-state mask once the server agrees to the
// com-port option; replies to the server's own offers (yes to BINARY,
// SUPPRESS-GO-AHEAD and COM-PORT-OPTION, no to anything else, ECHO among
// them).  Never a data byte.
//
// Memory stays bounded whatever the server sends: a sub-negotiation is kept
// to kLongestSub bytes (the rest is read to its end and dropped), and an
// option is refused once, not at every offer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "LineErrors.h"
#include "LineSettings.h"

namespace morvenal::link {

class TelnetClient {
public:
    // The telnet and RFC 2217 codes this client speaks.
    enum : std::uint8_t {
        kSe = 240,
        kSb = 250,
        kWill = 251,
        kWont = 252,
        kDo = 253,
        kDont = 254,
        kIac = 255,
        kBinary = 0,
        kEcho = 1,
        kSuppressGoAhead = 3,
        kComPort = 44,
        // Client to server; the server answers each at 100 above.
        kSetBaudRate = 1,
        kSetDataSize = 2,
        kSetParity = 3,
        kSetStopSize = 4,
        kSetControl = 5,
        kNotifyLineState = 6,
        kSetLineStateMask = 10,
    };
    static constexpr std::size_t kLongestSub = 64;

    explicit TelnetClient(const LineSettings& line = {});

    // What the client says first.
    std::vector<std::uint8_t> Start();
    // Takes bytes as they came; appends the line's data bytes to data and
    // what the client must say back to reply.
    void Take(const std::uint8_t* bytes, std::size_t size, std::vector<std::uint8_t>& data,
              std::vector<std::uint8_t>& reply);

    // The line's errors as the server reported them (NOTIFY-LINESTATE).
    const LineErrors& Errors() const { return errors_; }
    // The server agreed to the com-port option, and so got the settings.
    bool ComPortAgreed() const { return sentSettings_; }

private:
    enum class State { Data, Iac, Option, Sub, SubIac, AfterCr };
    void Option(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>& reply);
    void EndSub();
    void Settings(std::vector<std::uint8_t>& reply);

    LineSettings line_;
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::vector<std::uint8_t> sub_;
    bool subTooLong_ = false;
    // Per option: whether this side does it (us) and the server does
    // (server), and whether a refusal was said already.
    std::array<bool, 256> us_{};
    std::array<bool, 256> server_{};
    std::array<bool, 256> refusedUs_{};
    std::array<bool, 256> refusedServer_{};
    bool sentSettings_ = false;
    LineErrors errors_;
};

}  // namespace morvenal::link
