#pragma once

// One opening of a port served over the network (NetworkPorts): the
// system's part of it, how it resolves, connects and waits beside its stop,
// is NetworkOpening_linux.cpp's or NetworkOpening_win.cpp's; what it makes
// of the bytes (the telnet commands taken out, ser2net's words held back,
// the readiness) is shared.

#include <cstdint>
#include <string>
#include <vector>

#include "NetworkName.h"
#include "Port.h"
#include "ServerWords.h"
#include "Telnet.h"

namespace morvenal::link {

class NetworkOpening final : public Opening {
public:
    NetworkOpening(std::string name, NetworkName where, const LineSettings& line);
    ~NetworkOpening() override;
    NetworkOpening(const NetworkOpening&) = delete;
    NetworkOpening& operator=(const NetworkOpening&) = delete;

    const std::string& Path() const override { return name_; }
    // The line settings go to the server when it agrees to the com-port
    // option; a raw port's are the server's.
    void ApplyLineSettings(const LineSettings&) override {}
    void LowerLinesAndPurge() override {}
    long Read(DeliveryTaker& taker) override;
    void ReadWaiting(DeliveryTaker& taker, std::size_t limit) override;
    void Interrupt() override;
    bool ReadyAtOpen() const override { return false; }
    // A server of the com-port option is asked to notify them; one that
    // refuses the option never does.
    bool CountsLineErrors() const override { return where_.protocol == NetworkName::Protocol::Rfc2217; }
    std::string EndReason(long code) const override;
    PortError EndKind(long code) const override;

private:
    // What came: telnet commands answered and taken out, ser2net's words
    // held back; what the reading does next.
    enum class Next { Go, DeviceAway, Busy };
    Next Received(const std::uint8_t* bytes, std::size_t size, DeliveryTaker& taker);
    // Silent long enough, or plainly the device's bytes: the port is there.
    void BecomeReady(DeliveryTaker& taker);
    // What the server's line-state notifications added since last told.
    void TellLineErrors(DeliveryTaker& taker);
    // To the server, without waiting: what it does not take is dropped, so
    // that a server that never reads cannot swell the program.
    void Send(const std::vector<std::uint8_t>& bytes);
    long EndOfStream() const;
    // The server said it cannot serve: what else it says, until it closes.
    long HearTheServerOut();

    const std::string name_;
    const NetworkName where_;
    TelnetClient telnet_;
    ServerWords words_;
    bool ready_ = false;
    LineErrors toldErrors_;
    // The first deliveries, held while they may be ser2net's words.
    std::vector<std::vector<std::uint8_t>> held_;
    // What the server said besides its words' head, for the reason.
    std::string said_;
    std::string why_;
    std::vector<std::uint8_t> data_;
    std::vector<std::uint8_t> reply_;
    // The socket and the stop, in the system's own kinds.
    std::intptr_t socket_ = -1;
    std::intptr_t stop_ = -1;
};

}  // namespace morvenal::link
