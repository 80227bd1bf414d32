#pragma once

// The serial-port object: one device opened raw for exclusive use, watched
// from the owner's event loop.  The same on every system; what differs sits
// in Device (opening, settings, leaving as found) and Reader (the wait).
//
// Principles of operation
// - Open() has the port's kind (PortKind: this machine's serial devices,
//   SerialPorts, unless told otherwise) open the name; a serial device
//   (Device) is taken for exclusive use with the line settings, queue sizes
//   and timeouts applied, and its settings are put back when it goes: at
//   Close(), at a lost device, at exit() on Linux and at the end of a
//   Windows session.
// - Each opening has a reader thread (see Reader) that takes every delivery
//   from the driver and queues it with its boundary.  The owner's thread
//   takes the queue in DeliverWaiting() and raises OnRxChar for each
//   delivery in turn, Count = its size; Read() lets the handler see the
//   delivery it announced where the reader's buffer holds it, and never
//   touches the device.  An owner that draws in frames says so with
//   SetOnDeliveriesWaiting: it hears once that deliveries wait and takes
//   them at its frame, and while they keep coming it is asked back each
//   frame instead of being woken by the reader.  Without one, deliveries
//   are handed over as they come.  The handler, Read() and all state stay
//   on the owner's thread; only the reader's inbox is shared.
// - Close() stops the reader before the device is touched or closed, and
//   throws away what was not yet taken, as a purge would.
// - A hang-up or failed read (the adapter was pulled, the other end closed)
//   ends the reader; once the owner's thread has handed over the deliveries
//   before it, the device is released at once, so that a USB adapter plugged
//   back in gets its old name: no further events, no spinning, and the port
//   is closed until the next Open().
//
// Errors are EComPort: a kind (PortError) and the message the user sees for
// it.  Which system answer gives which kind is decided in PortErrors; which
// step gives which kind is the port's own:
//   no device behind the name                  -> NoSuchPort
//   in use by another program, or a terminal in use -> Busy
//   any other failure to open                  -> SetupFailed
//   line settings refused                      -> SettingsRefused
//   read timeouts refused                      -> TimeoutsRefused
//   lowering DTR/RTS at Close                  -> LinesNotLowered
//   discarding the queues at Close             -> PurgeFailed
//   Read on a closed or lost port              -> ReadFailed
//   Port changed while open                    -> PropertyWhileOpen

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Port.h"
#include "PortErrors.h"
#include "PortNames.h"
#include "Reader.h"
#include "SystemView.h"

class QObject;
class QTimer;

namespace morvenal::link {

// Kept for its value: events always arrive through the owner's event loop.
enum TSyncMethod { smThreadSync, smWindowSync, smNone };

// What Read() gives: the port's own bytes, not a copy.  They stay as they
// are until the handler returns; keep a copy to hold them longer.
using ChunkView = std::span<const std::uint8_t>;

class TBComPort {
public:
    // Sender, then the number of bytes waiting (always above zero).
    using TRxCharEvent = std::function<void(TBComPort* sender, int count)>;

    // A port of this machine's serial devices.
    explicit TBComPort(PortNameMap names = PortNameMap(), SystemView system = SystemView());
    // A port of that kind.
    explicit TBComPort(std::shared_ptr<const PortKind> kind);
    ~TBComPort();
    TBComPort(const TBComPort&) = delete;
    TBComPort& operator=(const TBComPort&) = delete;

    // Setting a property to the value it has does nothing.  A new line
    // setting is stored while closed and applied at once while open.
    const std::string& Port() const { return port_; }
    void SetPort(const std::string& port);
    TBaudRate BaudRate() const { return baudRate_; }
    void SetBaudRate(TBaudRate value);
    TByteSize ByteSize() const { return byteSize_; }
    void SetByteSize(TByteSize value);
    TParity Parity() const { return parity_; }
    void SetParity(TParity value);
    TStopBits StopBits() const { return stopBits_; }
    void SetStopBits(TStopBits value);

    // ---- Settings the port has and nobody changes ---------------------------
    // How events reach the owner: always through its event loop.
    TSyncMethod SyncMethod() const { return syncMethod_; }
    // The driver's queue sizes and the read and write timeouts, applied at
    // every opening.  Windows uses them (a refusal raises SetupFailed or
    // TimeoutsRefused); Linux gives a tty queues of its own size, and its
    // reader waits in poll() whatever the timeouts say.
    int InBufSize() const { return inBufSize_; }
    int OutBufSize() const { return outBufSize_; }
    const TComTimeouts& Timeouts() const { return timeouts_; }
    // -------------------------------------------------------------------------

    const TRxCharEvent& OnRxChar() const { return onRxChar_; }
    void SetOnRxChar(TRxCharEvent handler);
    // Called on the owner's thread when deliveries wait for DeliverWaiting().
    void SetOnDeliveriesWaiting(std::function<void()> notify);
    // Called on the owner's thread once the device has gone away and been
    // let go, after every delivery before it was handed over; error is the
    // opening's code, 0 for a hang-up, with why in words (Opening::EndReason)
    // and whether it had been ready.  Not for a Close().
    struct Loss {
        long error = 0;
        bool wasReady = true;
        std::string why;
        PortError kind = PortError::NoSuchPort;  // for an end before it was ready
    };
    void SetOnLost(std::function<void(const Loss& loss)> notify);
    // Called on the owner's thread when an opening that was not ready at
    // its opening (Opening::ReadyAtOpen) is, before its first delivery.
    void SetOnReady(std::function<void()> notify) { onReady_ = std::move(notify); }
    // Called on the owner's thread when the line's errors grew, before the
    // delivery they came with; at is when the reader heard of them.
    using LineErrorsEvent = std::function<void(const LineErrors& errors, DeliveryTime at)>;
    void SetOnLineErrors(LineErrorsEvent notify) { onLineErrors_ = std::move(notify); }

    // True at once when already open; otherwise opens or raises EComPort,
    // leaving the port closed.
    bool Open();
    // Closes when open; the device is released even when a step fails, and
    // the first failure is raised afterwards.
    void Close();
    // Up to count of the bytes handed over and not yet read; never waits.
    ChunkView Read(int count);
    // When the reader took the newest of the deliveries handed over so far
    // from the driver: the time of what a handler's Read() returns.
    DeliveryTime ReceivedAt() const { return receivedAt_; }
    // Hands over what the reader has queued, one OnRxChar per delivery.
    void DeliverWaiting();
    // For an orderly end: stops the reader, then hands over everything it
    // had read, so that nothing read is lost; the port stays open until
    // Close(), and delivers nothing more.  A close, by contrast, throws
    // away what was not yet handed over, as a purge would.
    void FinishReading();

    // A lost device is closed at once, so open means connected.
    bool Connected() const { return device_ != nullptr; }
    // Open, and there: a device at once, a port served over the network
    // once connected.
    bool Ready() const { return device_ != nullptr && ready_; }
    // The device of the current or last opening.
    const std::string& DevicePath() const { return devicePath_; }
    const PortKind& Kind() const { return *kind_; }
    // Whether the opening tells the line's errors (Opening::CountsLineErrors).
    bool CountsLineErrors() const { return device_ != nullptr && device_->CountsLineErrors(); }

private:
    LineSettings Line() const { return {baudRate_, byteSize_, parity_, stopBits_}; }
    // Settings back as found, exclusive use given up, the device closed.
    void ReleaseDevice();
    // Stores a new line setting; applies it at once while open.
    template <typename Setting>
    void ChangeLineSetting(Setting& setting, Setting value);
    void StartReading();
    void StopReading();
    // The reader has queued something: tell the owner, or hand it over.
    void OnDeliveriesWaiting();
    // One hand-over: what the reader queued, one OnRxChar per delivery.
    void HandOver();
    // The timer's report of what a handler left.
    void Reraise();
    void RaiseRxChar();

    std::shared_ptr<const PortKind> kind_;
    std::string port_ = "COM2";
    TBaudRate baudRate_ = br19200;
    TByteSize byteSize_ = bs8;
    TParity parity_ = paNone;
    TStopBits stopBits_ = sb1;
    const TSyncMethod syncMethod_ = smThreadSync;
    const int inBufSize_ = 2048;
    const int outBufSize_ = 2048;
    const TComTimeouts timeouts_;
    TRxCharEvent onRxChar_;
    std::function<void()> onWaiting_;
    std::function<void(const Loss&)> onLost_;
    std::function<void()> onReady_;
    LineErrorsEvent onLineErrors_;
    bool ready_ = false;

    std::unique_ptr<Opening> device_;
    std::string devicePath_;
    // Bumped at every opening and release, so a hand-over notices that a
    // handler closed the port under it.
    unsigned opening_ = 0;
    // The deliveries being handed over, swapped in from the reader's inbox
    // (so both buffers keep their memory); Read() takes bytes [readAt_,
    // announcedEnd_), the deliveries announced so far.  Only a hand-over
    // changes its bytes, never while a handler runs (delivering_), so what
    // Read() gave stays put even if the handler runs an event loop or
    // closes the port.
    Deliveries handed_;
    std::size_t readAt_ = 0;
    std::size_t announcedEnd_ = 0;
    bool delivering_ = false;
    bool deliverAgain_ = false;
    DeliveryTime receivedAt_{};
    // Lives on the owner's thread; the reader's wake-up is posted to it, and
    // dies with it.
    std::unique_ptr<QObject> mailbox_;
    // Reports again what a handler left, from the event loop; it dies with
    // the object, so it never fires for a port that is gone.
    std::unique_ptr<QTimer> reraise_;
    std::unique_ptr<Reader> reader_;
};

}  // namespace morvenal::link
