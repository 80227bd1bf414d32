#pragma once

// The serial devices of this machine as a kind of port: the names COM1 to
// COM14 and those PortNameMap maps, each a device the system describes and
// identifies (SystemView), opened as a Device.

#include "Port.h"
#include "PortNames.h"
#include "SystemView.h"

namespace morvenal::link {

class SerialPorts final : public PortKind {
public:
    explicit SerialPorts(PortNameMap names = PortNameMap(), SystemView system = SystemView());

    std::vector<std::string> Candidates() const override;
    std::string Describe(const std::string& name) const override;
    Presence Look(const std::string& name) const override;
    std::unique_ptr<Opening> Open(const std::string& name, const DeviceSetup& setup) const override;

private:
    PortNameMap names_;
    SystemView system_;
};

}  // namespace morvenal::link
