#pragma once

// A port, as everything above it sees one, whatever stands behind its name:
// a serial device of this machine (SerialPorts), and room for others, such
// as a port served over the network.  Two sides:
// - PortKind: the names a scan tries, what a name stands for now (for the
//   user, and to know a device that comes back), and the opening of one;
// - Opening: one opening, from its open to its close.  Its reading runs on
//   the reader's thread (Reader), which it hands each delivery to; a stop
//   asked from another thread ends the wait within a few milliseconds.
// A failure is an EComPort: its kind says what the user is told, its detail
// the system's own reason.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DeviceIdentity.h"
#include "LineErrors.h"
#include "LineSettings.h"
#include "PortErrors.h"

namespace morvenal::link {

// What an opening's reading hands its deliveries to, on the reader's
// thread.
class DeliveryTaker {
public:
    virtual ~DeliveryTaker() = default;
    // One delivery, as the driver gave it.
    virtual void Deliver(const std::uint8_t* bytes, std::size_t size) = 0;
    // An opening that is not ready at its opening (a port served over the
    // network, still connecting) is ready now: before its first delivery.
    virtual void Ready() = 0;
    // The line's errors grew by errors, since the last delivery: they are
    // of the bytes of the next one (a UART hands over the byte it found
    // wrong) or of bytes lost.
    virtual void LineErrorsSeen(const LineErrors& /*errors*/) {}
    // A stop was asked for: the reading ends.
    virtual bool Stopping() const = 0;
};

class Opening {
public:
    virtual ~Opening() = default;
    // What was opened: a device's path.
    virtual const std::string& Path() const = 0;
    virtual void ApplyLineSettings(const LineSettings& line) = 0;
    // What a close does before it lets go: DTR and RTS down, both queues
    // discarded.  Raises the first failure; a port already gone raises
    // nothing.
    virtual void LowerLinesAndPurge() = 0;
    // On the reader's thread: hands every delivery to taker until a stop or
    // the end of the port; gives the system's code for an end, 0 for a
    // hang-up (and for a stop).
    virtual long Read(DeliveryTaker& taker) = 0;
    // After the reading ended by a stop: hands over what the driver holds
    // now, up to limit bytes, without waiting for more.
    virtual void ReadWaiting(DeliveryTaker& taker, std::size_t limit) = 0;
    // From any thread: Read returns soon.
    virtual void Interrupt() = 0;
    // Whether the port is there once opened (a device), or only once its
    // reading says Ready (a port served over the network, whose name is
    // resolved and connected to on the reader's thread, so that the window
    // never waits for the network).
    virtual bool ReadyAtOpen() const { return true; }
    // Whether the line's errors are told (DeliveryTaker::LineErrorsSeen):
    // known once the opening is ready.
    virtual bool CountsLineErrors() const { return false; }
    // Why the reading ended (Read's code), in words; and the error an end
    // before it was ready is: the port is not there, or busy.
    virtual std::string EndReason(long code) const = 0;
    virtual PortError EndKind(long /*code*/) const { return PortError::NoSuchPort; }
};

// Who stands behind a name now, for a device that went away and may be
// back.
struct Presence {
    std::optional<std::string> path;  // nothing: the name stands for nothing
    std::optional<DeviceIdentity> identity;
    // The same device comes back under the same name (a built-in UART, a
    // COM name on Windows), as a pseudo-terminal does not.
    bool byName = true;
};

class PortKind {
public:
    virtual ~PortKind() = default;
    // The names a scan tries, in the order they are listed.
    virtual std::vector<std::string> Candidates() const = 0;
    // "COM5 — /dev/ttyUSB0 — FTDI FT232R USB UART, A50285BI": the name, what
    // it stands for and what the system says of it; the name alone when it
    // stands for nothing.
    virtual std::string Describe(const std::string& name) const = 0;
    virtual Presence Look(const std::string& name) const = 0;
    // A port that is named rather than found: no scan lists it (one served
    // over the network), so a name asked for at the start is taken as it
    // stands.
    virtual bool Named(const std::string& /*name*/) const { return false; }
    // Opens name with setup, or raises EComPort leaving nothing open.
    virtual std::unique_ptr<Opening> Open(const std::string& name, const DeviceSetup& setup) const = 0;
};

}  // namespace morvenal::link
