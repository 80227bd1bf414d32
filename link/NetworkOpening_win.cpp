#include "NetworkOpening.h"

#include <windows.h>

#include "NetworkPorts.h"

namespace morvenal::link {

// Ports served over the network are read on Linux first; on Windows the
// opening says plainly that it is not there, rather than pretending.
NetworkOpening::NetworkOpening(std::string name, NetworkName where, const LineSettings& line)
    : name_(std::move(name)),
      where_(std::move(where)),
      telnet_(line)
{
    stop_ = reinterpret_cast<std::intptr_t>(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}

NetworkOpening::~NetworkOpening()
{
    ::CloseHandle(reinterpret_cast<HANDLE>(stop_));
}

void NetworkOpening::Interrupt()
{
    ::SetEvent(reinterpret_cast<HANDLE>(stop_));
}

void NetworkOpening::Send(const std::vector<std::uint8_t>&) {}

long NetworkOpening::EndOfStream() const
{
    return 0;
}

long NetworkOpening::HearTheServerOut()
{
    return 0;
}

long NetworkOpening::Read(DeliveryTaker&)
{
    why_ = "ports served over the network are not read on Windows yet";
    return NetworkPorts::kNoSuchHost;
}

void NetworkOpening::ReadWaiting(DeliveryTaker&, std::size_t) {}

}  // namespace morvenal::link
