#pragma once

// Ports served over the network (NetworkName): by ser2net, a terminal
// server or a rig farm's exporter, raw or over telnet with the com-port
// option (RFC 2217).  An opening resolves, connects and negotiates on the
// reader's thread, never on the window's, and is ready once the server has
// plainly sent no words of its own (ServerWords) or half a second has gone
// by in silence; a connection that ends before then is a port not there,
// or busy, and one that ends after is a lost link, tried again by its name.

#include "Port.h"
#include "SerialPorts.h"

namespace morvenal::link {

class NetworkPorts final : public PortKind {
public:
    // The codes an opening's reading ends with beyond the system's own.
    enum Code : long {
        kNoSuchHost = -1001,
        kDeviceAway = -1002,
        kBusy = -1003,
        kTimedOut = -1004,
    };
    // How long a connection may take, and how long a silent one waits for
    // the server's words before it counts as there.
    static constexpr int kConnectMs = 5000;
    static constexpr int kWordsMs = 500;

    std::vector<std::string> Candidates() const override { return {}; }
    std::string Describe(const std::string& name) const override;
    Presence Look(const std::string& name) const override;
    bool Named(const std::string&) const override { return true; }
    std::unique_ptr<Opening> Open(const std::string& name, const DeviceSetup& setup) const override;
};

// Every name Morvenal takes: a network port's form goes to NetworkPorts,
// any other to this machine's serial devices.
class AnyPorts final : public PortKind {
public:
    explicit AnyPorts(PortNameMap names = PortNameMap(), SystemView system = SystemView());

    std::vector<std::string> Candidates() const override { return serial_.Candidates(); }
    std::string Describe(const std::string& name) const override { return Of(name).Describe(name); }
    Presence Look(const std::string& name) const override { return Of(name).Look(name); }
    bool Named(const std::string& name) const override { return Of(name).Named(name); }
    std::unique_ptr<Opening> Open(const std::string& name, const DeviceSetup& setup) const override
    {
        return Of(name).Open(name, setup);
    }

private:
    const PortKind& Of(const std::string& name) const;
    SerialPorts serial_;
    NetworkPorts network_;
};

}  // namespace morvenal::link
