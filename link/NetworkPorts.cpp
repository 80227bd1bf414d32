/*
 * Turns names into network openings, picks between network and serial ports, and holds the part of
 * NetworkOpening both systems share. Read passes each batch of bytes to Received, which strips
 * telnet commands and, until the opening is ready, lets words_ judge whether the server itself is
 * speaking. BecomeReady ends that phase by releasing the held deliveries in order; a refusal
 * gathers them in said_ instead, from which EndReason quotes.
 */
#include "NetworkPorts.h"

#include "NetworkName.h"
#include "NetworkOpening.h"
#include "base/SystemReason.h"

namespace morvenal::link {

std::string NetworkPorts::Describe(const std::string& name) const
{
    const std::optional<NetworkName> where = ParseNetworkName(name);
    if (!where)
        return name;
    return name + " — "
        + (where->protocol == NetworkName::Protocol::Rfc2217 ? "a port served over telnet (RFC 2217)"
                                                             : "a port served over raw TCP");
}

// Nothing is contacted: a path means only that the name parses. byName keeps its default of true,
// so a lost link may come back under the same name.
Presence NetworkPorts::Look(const std::string& name) const
{
    // A served port is known by its name: the server keeps it.
    Presence presence;
    if (ParseNetworkName(name))
        presence.path = name;
    return presence;
}

// Only the name's form is checked here; an unknown or silent host shows later, as the code Read
// ends with.
std::unique_ptr<Opening> NetworkPorts::Open(const std::string& name, const DeviceSetup& setup) const
{
    const std::optional<NetworkName> where = ParseNetworkName(name);
    if (!where)
        throw EComPort(PortError::NoSuchPort, name,
                       "not a network port's name: rfc2217://HOST:PORT or tcp://HOST:PORT");
    return std::make_unique<NetworkOpening>(name, *where, setup.line);
}

AnyPorts::AnyPorts(PortNameMap names, SystemView system) : serial_(std::move(names), std::move(system)) {}

const PortKind& AnyPorts::Of(const std::string& name) const
{
    // A name that passes this test but does not parse gets NetworkPorts' error about its form,
    // instead of being tried as a serial device.
    if (LooksLikeNetworkName(name))
        return network_;
    return serial_;
}

NetworkOpening::Next NetworkOpening::Received(const std::uint8_t* bytes, std::size_t size, DeliveryTaker& taker)
{
    data_.clear();
    if (where_.protocol == NetworkName::Protocol::Rfc2217) {
        reply_.clear();
        telnet_.Take(bytes, size, data_, reply_);
        if (!reply_.empty())
            Send(reply_);
        // Told before the bytes are delivered, since taker counts errors towards the next
        // delivery. Until ready they only add up in telnet_, and BecomeReady tells them.
        if (ready_)
            TellLineErrors(taker);
    } else {
        data_.assign(bytes, bytes + size);
    }
    // A batch of nothing but telnet commands is no sign of a device, so it neither reaches words_
    // nor makes the port ready.
    if (data_.empty())
        return Next::Go;
    if (ready_) {
        taker.Deliver(data_.data(), data_.size());
        return Next::Go;
    }
    switch (words_.Take(data_.data(), data_.size())) {
    case ServerWords::Verdict::Undecided:
        held_.push_back(data_);
        return Next::Go;
    case ServerWords::Verdict::Data:
        // Put behind the earlier ones so that BecomeReady delivers them in order: 3 bytes held,
        // then these 10, go out as two deliveries of 3 and 10.
        held_.push_back(data_);
        BecomeReady(taker);
        return Next::Go;
    case ServerWords::Verdict::DeviceAway:
    case ServerWords::Verdict::Busy:
        for (const auto& delivery : held_)
            said_.append(delivery.begin(), delivery.end());
        said_.append(data_.begin(), data_.end());
        held_.clear();
        return words_.Decided() == ServerWords::Verdict::Busy ? Next::Busy : Next::DeviceAway;
    }
    return Next::Go;
}

void NetworkOpening::BecomeReady(DeliveryTaker& taker)
{
    if (ready_)
        return;
    // Set once and never cleared; from here on Received passes bytes straight through and no
    // longer asks words_.
    ready_ = true;
    taker.Ready();
    TellLineErrors(taker);
    for (const auto& delivery : held_)
        taker.Deliver(delivery.data(), delivery.size());
    held_.clear();
}

void NetworkOpening::TellLineErrors(DeliveryTaker& taker)
{
    const LineErrors& now = telnet_.Errors();
    if (now == toldErrors_)
        return;
    // The telnet side keeps running totals and taker wants the growth: a count of 2 when last told
    // and 5 now is told as 3.
    const LineErrors grown = now - toldErrors_;
    toldErrors_ = now;
    taker.LineErrorsSeen(grown);
}

long NetworkOpening::EndOfStream() const
{
    switch (words_.Decided()) {
    case ServerWords::Verdict::DeviceAway:
        return NetworkPorts::kDeviceAway;
    case ServerWords::Verdict::Busy:
        return NetworkPorts::kBusy;
    default:
        return 0;
    }
}

std::string NetworkOpening::EndReason(long code) const
{
    switch (code) {
    case 0:
        return "the server closed the connection";
    case NetworkPorts::kNoSuchHost:
        return "no such host: " + why_;
    case NetworkPorts::kTimedOut:
        return "no answer from the server within " + std::to_string(NetworkPorts::kConnectMs / 1000) + " s";
    case NetworkPorts::kDeviceAway:
    case NetworkPorts::kBusy: {
        // The server's own words, one line of them at most.
        std::string words = said_.substr(0, std::min<std::size_t>(said_.find_first_of("\r\n"), 120));
        return std::string(code == NetworkPorts::kBusy ? "the server says the port is busy"
                                                       : "the server says the device is not there")
            + ": \"" + words + "\"";
    }
    default:
        return base::NativeReason(code);
    }
}

PortError NetworkOpening::EndKind(long code) const
{
    return code == NetworkPorts::kBusy ? PortError::Busy : PortError::NoSuchPort;
}

}  // namespace morvenal::link
