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
    // A device's path given as it stands (a link of the user's own, say),
    // which no scan lists: named, when something is there.
    bool Named(const std::string& name) const override;
    std::unique_ptr<Opening> Open(const std::string& name, const DeviceSetup& setup) const override;

private:
    PortNameMap names_;
    SystemView system_;
};

// A link the user named: a path typed in (not a COM name the program maps)
// that is a symbolic link.  Such a name comes back whatever it points at,
// a pseudo-terminal included: whoever made the link points it at the
// device again when it is back (a udev rule's /dev/serial/by-id name,
// morvenal-sim --link), as a bare /dev/pts/N is never pointed again.
bool IsLinkTheUserNamed(const std::string& name, const std::string& path);

}  // namespace morvenal::link
