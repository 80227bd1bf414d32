#include "NetworkName.h"

#include <algorithm>
#include <cctype>

namespace morvenal::link {

namespace {

bool StartsWith(std::string_view text, std::string_view head)
{
    // Only text is lowered, so head must be given in lower case.
    return text.size() >= head.size() && std::equal(head.begin(), head.end(), text.begin(), [](char wanted, char got) {
               return std::tolower(static_cast<unsigned char>(got)) == wanted;
           });
}

bool HostChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

bool LooksLikeNetworkName(std::string_view name)
{
    return name.find("://") != std::string_view::npos;
}

std::optional<NetworkName> ParseNetworkName(std::string_view name)
{
    NetworkName parsed;
    std::string_view rest;
    if (StartsWith(name, "rfc2217://")) {
        parsed.protocol = NetworkName::Protocol::Rfc2217;
        rest = name.substr(10);
    } else if (StartsWith(name, "tcp://")) {
        rest = name.substr(6);
    } else if (StartsWith(name, "socket://")) {
        rest = name.substr(9);
    } else {
        return std::nullopt;
    }
    std::string_view host, port;
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        // The size is checked before the character after the bracket is read.
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return std::nullopt;
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        // The address, and the interface it is on after a "%".
        const std::size_t zone = std::min(host.find('%'), host.size());
        const std::string_view address = host.substr(0, zone);
        // "fe80::1%eth0" gives "eth0"; with no "%", min keeps substr within range and link is
        // empty.
        const std::string_view link = host.substr(std::min(zone + 1, host.size()));
        if (address.empty() || (zone < host.size() && link.empty())
            || !std::all_of(address.begin(), address.end(),
                            [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.'; })
            || !std::all_of(link.begin(), link.end(), HostChar))
            return std::nullopt;
    } else {
        // An unbracketed "::1:80" splits at its last colon, and the host "::1" is then refused
        // because HostChar admits no colon.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.empty() || !std::all_of(host.begin(), host.end(), HostChar))
            return std::nullopt;
    }
    // At most five digits, so stoul cannot overflow; 99999 gets through here and falls to the
    // range check.
    if (port.empty() || port.size() > 5 || port.front() == '0'
        || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const unsigned long number = std::stoul(std::string(port));
    if (number < 1 || number > 65535)
        return std::nullopt;
    parsed.host = std::string(host);
    parsed.port = static_cast<std::uint16_t>(number);
    return parsed;
}

}  // namespace morvenal::link
