#pragma once

// The name of a port served over the network, as lab tools write it:
//   rfc2217://HOST:PORT   telnet with the com-port control option
//   tcp://HOST:PORT       the bytes as they come (socket://, as pyserial
//                         writes it, is the same)
// HOST is a name, an IPv4 address or a bracketed IPv6 address; PORT a
// decimal from 1 to 65535.  Anything else names no network port.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvenal::link {

struct NetworkName {
    enum class Protocol { Raw, Rfc2217 };
    Protocol protocol = Protocol::Raw;
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = 0;
    bool operator==(const NetworkName&) const = default;
};

std::optional<NetworkName> ParseNetworkName(std::string_view name);
// Whether the name is written as a network port's, "scheme://...", right
// or not: such a name is never a serial device's.
bool LooksLikeNetworkName(std::string_view name);

}  // namespace morvenal::link
