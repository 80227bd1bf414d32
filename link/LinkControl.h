#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BComPort.h"
#include "DeviceIdentity.h"
#include "PortNames.h"

namespace morvenal::link {

// The parts of the window that link control writes to.
class PortSelector {
public:
    virtual ~PortSelector() = default;
    virtual void ClearItemsAndText() = 0;
    // description tells the user which device the name stands for.
    virtual void AddItem(const std::string& name, const std::string& description) = 0;
    virtual std::vector<std::string> Items() const = 0;
    virtual std::string Text() const = 0;
    // Must not raise the selector's change event.
    virtual void SetText(const std::string& text) = 0;
};

class LinkLog {
public:
    virtual ~LinkLog() = default;
    virtual void ClearLog() = 0;
};

// Owns the one serial-port object and decides which port it is on.
class LinkControl {
public:
    LinkControl(PortSelector& selector, LinkLog& log, PortNameMap names = PortNameMap(),
                SystemView system = SystemView());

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
    void SetUpReading(ChunkSink sink, std::function<void()> onDeliveriesWaiting);
    // The port's event: a delivery of Count bytes waits.  A failed read (the
    // port has stopped watching this opening) hands nothing: no line, no
    // count.
    void ComPortRxChar(TBComPort* Sender, int Count);
    // Lists the ports that open now, in table order; errors are dropped per
    // port and the port is left closed.
    void ScanPorts();
    // The same while a port may be open, for a list that follows what is
    // plugged in: the open port is listed as it is, without being probed,
    // and the selector's text stays.
    void RescanPorts();
    // The ports the last scan found but could not open (busy, not allowed),
    // by name, with why; those with nothing behind the name are not here.
    struct Refusal {
        std::string name;
        EComPort error;
    };
    const std::vector<Refusal>& ScanRefusals() const { return refusals_; }
    // Selects preferred when the scan listed it, else the first listed port
    // (or nothing), and switches to it.
    void SelectInitialPort(const std::string& preferred = {});
    // The port switch: close, clear the log, open the selector's text as it
    // stands.  Raises EComPort when the close or the opening fails.
    void SwitchPort();

    // A device that goes away while open is kept as the chosen one, to be
    // tried again (TryReturn) until it is back or another port is chosen.
    enum class LinkChange { Lost, Back };
    // Told on the owner's thread, with the port's description ("COM5 —
    // /dev/ttyUSB0 — FTDI ...", as DescribePort gives it) and, for a loss,
    // the system's reason.
    using LinkChanged = std::function<void(LinkChange change, const std::string& port, const std::string& reason)>;
    void SetOnLinkChange(LinkChanged changed) { changed_ = std::move(changed); }
    // Whether a device that went away is tried again; on by default.
    bool Reconnecting() const { return reconnecting_; }
    void SetReconnecting(bool on) { reconnecting_ = on; }
    // The chosen port's device went away and has not been opened again.
    bool Away() const { return away_.has_value(); }
    // While Away(): whether the device can be known when it is back (by an
    // identity, or by a name that stays with it); a pseudo-terminal cannot.
    bool MayComeBack() const { return away_ && (away_->identity || away_->byName); }
    // One try, while Away() and reconnecting: finds the device under its
    // own name, or under another that stands for the same adapter
    // (ReturnedAs), and opens it; the selector then shows the name it came
    // back under.  The log is not cleared: a return is not a switch.  True
    // when it is back; a failed opening waits for the next try, quietly.
    bool TryReturn();
    // "COM5 — /dev/ttyUSB0 — FTDI FT232R USB UART, A50285BI": the name, its
    // device and what the system says of the device (its maker, product and,
    // for USB, serial number).
    std::string DescribePort(const std::string& name) const;

    TBComPort& ComPort() { return *comPort_; }
    // True while the last switch's opening holds: it turns false when the
    // device goes away, not only at the next switch.
    bool PortConnected() const { return portConnected_ && comPort_ && comPort_->Connected(); }

    // 19200 baud, 8 data bits, no parity on a port object: the one that
    // listens, one that probes, or another program's (morvenal-check).
    static void SetLineSettings(TBComPort& port);

private:
    // Opens the port object at name; what it opened is remembered for a
    // return.
    bool OpenAt(const std::string& name);
    // Lists name when port opens it, or remembers why not; port is left
    // closed.
    void Probe(TBComPort& port, const char* name);
    void OnLost(long error);

    PortSelector& selector_;
    LinkLog& log_;
    PortNameMap names_;
    SystemView system_;
    std::unique_ptr<TBComPort> comPort_;
    ChunkSink sink_;
    bool portConnected_ = false;
    std::vector<Refusal> refusals_;
    LinkChanged changed_;
    bool reconnecting_ = true;
    // What the last opening opened: its description and who stands behind
    // it, read while the device was there.
    std::string openedDescription_;
    std::optional<DeviceIdentity> openedIdentity_;
    bool openedByName_ = true;
    // The port that went away, by the name it was chosen under.
    struct AwayPort {
        std::string name;
        std::optional<DeviceIdentity> identity;
        bool byName = true;
    };
    std::optional<AwayPort> away_;
};

}  // namespace morvenal::link
