#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BComPort.h"
#include "DeviceIdentity.h"
#include "Port.h"
#include "PortNames.h"

class QTimer;

namespace morvenal::link {

// Owns the one serial-port object and what the link is: the ports the scan
// listed, the name chosen, the ports refused and why, and whether the chosen
// port is open, away or being tried again.  The views show what it holds
// and are told when it changes; a view's change of the chosen name is a
// port switch (SwitchPort).  It does not look behind its kind of port
// (PortKind): this machine's serial devices and ports served over the
// network (AnyPorts) unless told otherwise.
class LinkControl {
public:
    // This machine's serial devices, at names, and ports served over the
    // network.
    explicit LinkControl(PortNameMap names = PortNameMap(), SystemView system = SystemView());
    explicit LinkControl(std::shared_ptr<const PortKind> kind);
    ~LinkControl();
    LinkControl(const LinkControl&) = delete;
    LinkControl& operator=(const LinkControl&) = delete;

    // Creates the port object with the line settings and attaches the
    // receive handler, and the owner's frame when it draws in frames (see
    // TBComPort::SetOnDeliveriesWaiting).
    void SetUp(TBComPort::TRxCharEvent onRxChar, std::function<void()> onDeliveriesWaiting = {});
    // What a chunk is handed to: its bytes (the port's own, until the sink
    // returns) and when the reader took them from the driver.
    using ChunkSink = std::function<void(ChunkView chunk, DeliveryTime at)>;
    // The same, with the port's event handled here (ComPortRxChar): each
    // delivery is read and handed to sink, so that a chunk goes from the
    // link to its sink and no further round.
    void SetUpReading(ChunkSink sink, std::function<void()> onDeliveriesWaiting = {});
    // The port's event: a delivery of Count bytes waits.  A failed read (the
    // port has stopped watching this opening) hands nothing: no line, no
    // count.
    void ComPortRxChar(TBComPort* Sender, int Count);

    // ---- What the link is ---------------------------------------------------
    // A port the scan listed, with what it stands for ("COM5 — /dev/ttyUSB0
    // — FTDI ...").
    struct ListedPort {
        std::string name;
        std::string description;
        bool operator==(const ListedPort&) const = default;
    };
    const std::vector<ListedPort>& Ports() const { return ports_; }
    // The name of the last switch, or the one a device came back under.
    const std::string& Chosen() const { return chosen_; }
    // The ports the last scan found but could not open (busy, not allowed),
    // by name, with why; those with nothing behind the name are not here.
    struct Refusal {
        std::string name;
        EComPort error;
    };
    const std::vector<Refusal>& ScanRefusals() const { return refusals_; }
    enum class State {
        Closed,      // the last switch did not open its port
        Connecting,  // a port served over the network, not yet answering
        Open,
        Away,    // its device went away and is not looked for
        Trying,  // its device went away and is tried again once a second
    };
    State LinkState() const;
    // True while the last switch's opening holds: it turns false when the
    // device goes away, not only at the next switch.
    bool PortConnected() const { return portConnected_ && comPort_ && comPort_->Connected(); }

    // Told after Ports() or Chosen() changed here: a scan, the first
    // choice, a device back under another name.  Never for a switch a view
    // asked for: its name is the view's own.
    void SetOnListChanged(std::function<void()> changed) { listChanged_ = std::move(changed); }
    // Told when a switch has let the old port go: what comes from now on is
    // a new log.
    void SetOnNewLog(std::function<void()> cleared) { newLog_ = std::move(cleared); }
    // A device that goes away while open is kept as the chosen one, to be
    // tried again until it is back or another port is chosen.
    // Opened: the port of a switch that was not there at once (a port
    // served over the network) is now.
    enum class LinkChange { Lost, Back, Opened };
    // Told on the owner's thread, with the port's description and, for a
    // loss, the system's reason.
    using LinkChanged = std::function<void(LinkChange change, const std::string& port, const std::string& reason)>;
    void SetOnLinkChange(LinkChanged changed) { changed_ = std::move(changed); }
    // The port of a switch that was not there at once could not be opened
    // after all: no such host, refused, timed out, the device away or busy
    // at the server.  What the switch would have raised.
    void SetOnOpenFailed(std::function<void(const EComPort& error)> failed) { openFailed_ = std::move(failed); }

    // ---- What is done to it -------------------------------------------------
    // Lists the ports that open now, in table order, then the named ones
    // (SetNamedPorts), and forgets the name chosen; errors are kept per port
    // (ScanRefusals) and the port is left closed.
    void ScanPorts();
    // Ports that no scan finds but that are listed after those it found:
    // ports served over the network used before.
    void SetNamedPorts(std::vector<std::string> names) { named_ = std::move(names); }
    // The same while a port may be open, for a list that follows what is
    // plugged in: the open port is listed as it is, without being probed,
    // and the name chosen stays.
    void RescanPorts();
    // Chooses preferred when the scan listed it, or when it is a port no
    // scan lists (one served over the network), else the first listed port
    // (or nothing), and switches to it.
    void SelectInitialPort(const std::string& preferred = {});
    // The port switch: close, a new log, open name as it stands.  Raises
    // EComPort when the close or the opening fails.
    void SwitchPort(const std::string& name);

    // Whether a device that went away is tried again; on by default.
    bool Reconnecting() const { return reconnecting_; }
    void SetReconnecting(bool on);
    // The chosen port's device went away and has not been opened again.
    bool Away() const { return away_.has_value(); }
    // While Away(): whether the device can be known when it is back (by an
    // identity, or by a name that stays with it); a pseudo-terminal cannot.
    bool MayComeBack() const { return away_ && (away_->identity || away_->byName); }
    // One try, while Away() and reconnecting: finds the device under its
    // own name, or under another that stands for the same adapter
    // (ReturnedAs), and opens it; Chosen() is then the name it came back
    // under.  The log goes on: a return is not a switch.  True when it is
    // back; a failed opening waits for the next try, quietly.  While the
    // link is Trying, it is made once a second by itself.
    bool TryReturn();
    std::string DescribePort(const std::string& name) const { return kind_->Describe(name); }

    TBComPort& ComPort() { return *comPort_; }
    const PortKind& Kind() const { return *kind_; }

    // 19200 baud, 8 data bits, no parity on a port object: the one that
    // listens, or one that probes.
    static void SetLineSettings(TBComPort& port);

private:
    // Opens the port object at name; what it opened is remembered for a
    // return.
    bool OpenAt(const std::string& name);
    // Lists name when port opens it, or remembers why not; port is left
    // closed.
    void Probe(TBComPort& port, const std::string& name);
    void OnLost(const TBComPort::Loss& loss);
    void OnReady();
    // The device is back under name: the link goes on.
    void Returned(const std::string& name);
    void TellList() const;
    // The tries run while the link is Trying.
    void FollowTries();

    std::shared_ptr<const PortKind> kind_;
    std::unique_ptr<TBComPort> comPort_;
    ChunkSink sink_;
    std::vector<ListedPort> ports_;
    std::vector<std::string> named_;
    void ListNamed();
    std::string chosen_;
    bool portConnected_ = false;
    std::vector<Refusal> refusals_;
    std::function<void()> listChanged_;
    std::function<void()> newLog_;
    LinkChanged changed_;
    std::function<void(const EComPort&)> openFailed_;
    // An opening under way that is not ready yet: a switch's, or a return's.
    enum class Pending { None, Switch, Return } pending_ = Pending::None;
    bool reconnecting_ = true;
    // What the last opening opened: its description and who stands behind
    // it, read while the device was there.
    std::string openedDescription_;
    Presence opened_;
    // The port that went away, by the name it was chosen under.
    struct AwayPort {
        std::string name;
        std::optional<DeviceIdentity> identity;
        bool byName = true;
    };
    std::optional<AwayPort> away_;
    std::unique_ptr<QTimer> tries_;
};

// What the first error box after the start tells besides its error, a line
// each: with no port listed, what to check; the ports there and refused,
// and why, and what helps, said once however many ports it helps.
std::string ScanAdvice(const LinkControl& link);

}  // namespace morvenal::link
