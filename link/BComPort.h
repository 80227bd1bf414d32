#pragma once

// The serial-port object: one device opened raw for exclusive use, watched
// from the owner's event loop.
//
// Principles of operation
// - Before anything is opened, the kernel is asked what the device is (see
//   KernelView): a terminal that a person or the system uses is refused as
//   busy and left untouched, and a placeholder UART as nonexistent.  The
//   opened descriptor is asked again, so a name changed in between cannot
//   slip past.
// - Open() takes the device with O_NONBLOCK, then flock(LOCK_EX|LOCK_NB) and
//   TIOCEXCL.  flock is what holds against root, which TIOCEXCL does not stop;
//   a TIOCEXCL that another opener already set counts as busy too.
// - The settings found are saved and put back at Close(), at a lost device,
//   and at exit(): every port is left as it was found, exclusive mode off.
// - The line is raw 8N1 (or as set), no flow control, CLOCAL, VMIN 1 / VTIME 0
//   on the non-blocking descriptor: "no data" is EAGAIN, so a read of 0 bytes
//   can only mean that the other end hung up.
// - Each opening has a reader thread (see Reader) that takes every delivery
//   from the driver with one blocking read and queues it with its boundary.
//   The owner's thread takes the queue at most once a frame (about 30 times
//   a second; DeliverWaiting() at once) and raises OnRxChar for each
//   delivery in turn, Count = its size.  Read() takes from what was handed
//   over and never touches the device.  The handler, Read() and all state
//   stay on the owner's thread; only the reader's inbox is shared.
// - Close() stops the reader before it closes the descriptor, and throws
//   away what was not yet taken, as a purge would.
// - A hang-up (a read that returns 0 or fails: the adapter was pulled, the
//   other end closed) ends the reader; once the owner's thread has handed
//   over the deliveries before it, the device is released at once, so that a
//   USB adapter plugged back in gets its old name: no further events, no
//   spinning, and the port is closed until the next Open().
//
// Errors are EComPort with the message the user sees:
//   no device behind the name (unmapped name, a NUL in it, ENOENT, ENOTDIR,
//     ENXIO, ENODEV, EIO, a placeholder UART, /dev/ptmx)  -> kNoSuchPort
//   EBUSY, another flock holder, TIOCEXCL set, a terminal in use
//     (ours, a console, any session's)      -> kBusy
//   any other failure to open (EACCES, ...)    -> kSetupCommFailed
//   line settings refused (not a terminal)     -> kSetCommStateFailed
//   read timeouts refused                      -> kSetCommTimeoutsFailed
//   lowering DTR/RTS at Close                  -> kEscapeCommFunctionFailed
//   discarding the queues at Close             -> kPurgeCommFailed
//   Read failing or hitting a hang-up          -> kReadFailed
//   Port changed while open                    -> kPropertyWhileOpen

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KernelView.h"
#include "Reader.h"
#include "PortNames.h"

class QObject;
class QElapsedTimer;
class QTimer;
struct termios;

namespace morvenal::link {

inline constexpr const char* kNoSuchPort = "Попытка открыть несуществующий COM-порт";
inline constexpr const char* kBusy = "Порт занят другой программой";
inline constexpr const char* kSetupCommFailed = "Ошибка функции SetupComm";
inline constexpr const char* kSetCommStateFailed = "Ошибка функции SetCommState";
inline constexpr const char* kSetCommTimeoutsFailed = "Ошибка функции SetCommTimeouts";
inline constexpr const char* kEscapeCommFunctionFailed = "Ошибка функции EscapeCommFunction";
inline constexpr const char* kPurgeCommFailed = "Ошибка функции PurgeComm";
inline constexpr const char* kReadFailed = "Ошибка чтения из порта";
inline constexpr const char* kPropertyWhileOpen = "Нельзя менять свойство, пока порт открыт";

// what() is the exact text the user sees; the device and the system's reason
// travel beside it, for a terminal or a log.
class EComPort : public std::runtime_error {
public:
    explicit EComPort(const char* text, std::string path = {}, std::string reason = {}, int err = 0);
    // The reason is the system's text for err.
    static EComPort FromErrno(const char* text, std::string path, int err);

    const std::string& Path() const { return path_; }
    const std::string& Reason() const { return reason_; }
    int Errno() const { return errno_; }
    // "Ошибка функции SetupComm: /dev/ttyUSB0: Permission denied"
    std::string Detail() const;

private:
    std::string path_;
    std::string reason_;
    int errno_;
};

// The text Open() raises when open(2) itself fails with err.
const char* OpenErrorText(int err);

enum TBaudRate { br110, br300, br600, br1200, br2400, br4800, br9600, br14400,
                 br19200, br38400, br56000, br57600, br115200 };
enum TByteSize { bs5, bs6, bs7, bs8 };
enum TParity { paNone, paOdd, paEven, paMark, paSpace };
enum TStopBits { sb1, sb1_5, sb2 };
// Kept for its value: events always arrive through the owner's event loop.
enum TSyncMethod { smThreadSync, smWindowSync, smNone };

// Milliseconds.  Kept for their value: Read() never waits, which is what the
// default read timeouts ask for; the writes they govern are never made.
struct TComTimeouts {
    int ReadInterval = -1;
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100;
    int WriteTotalConstant = 1000;
    bool operator==(const TComTimeouts&) const = default;
};

using Chunk = std::vector<std::uint8_t>;

class TBComPort {
public:
    // Sender, then the number of bytes waiting (always above zero).
    using TRxCharEvent = std::function<void(TBComPort* sender, int count)>;

    explicit TBComPort(PortNameMap names = PortNameMap(), KernelView kernel = KernelView());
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
    TSyncMethod SyncMethod() const { return syncMethod_; }
    void SetSyncMethod(TSyncMethod value) { syncMethod_ = value; }
    // Linux gives a tty queues of its own size; these are kept for their value.
    int InBufSize() const { return inBufSize_; }
    void SetInBufSize(int value) { inBufSize_ = value; }
    int OutBufSize() const { return outBufSize_; }
    void SetOutBufSize(int value) { outBufSize_ = value; }
    const TComTimeouts& Timeouts() const { return timeouts_; }
    void SetTimeouts(const TComTimeouts& value);

    const TRxCharEvent& OnRxChar() const { return onRxChar_; }
    void SetOnRxChar(TRxCharEvent handler);

    // True at once when already open; otherwise opens or raises EComPort,
    // leaving the port closed.
    bool Open();
    // Closes when open; the device is released even when a step fails, and
    // the first failure is raised afterwards.
    void Close();
    // Up to count of the bytes handed over and not yet read; never waits.
    Chunk Read(int count);
    // Hands over what the reader has queued now, instead of at the next frame.
    void DeliverWaiting();

    // A lost device is closed at once, so open means connected.
    bool IsOpen() const { return fd_ >= 0; }
    bool Connected() const { return IsOpen(); }
    // The device of the current or last opening.
    const std::string& DevicePath() const { return devicePath_; }

private:
    void ApplyLineSettings(int fd) const;
    void ApplyTimeouts(int fd) const;
    // Raises unless the kernel says the device may be taken.
    void CheckDevice(dev_t device) const;
    // Settings back as found, exclusive mode and lock off, descriptor closed.
    void ReleaseDevice();
    // Stores a new line setting; applies it at once while open.
    template <typename Setting>
    void ChangeLineSetting(Setting& setting, Setting value);
    void StartReading();
    void StopReading();
    // The reader has queued something: hand it over now or at the next frame.
    void OnDeliveriesWaiting();
    void RaiseRxChar();

    PortNameMap names_;
    KernelView kernel_;
    std::string port_ = "COM2";
    TBaudRate baudRate_ = br19200;
    TByteSize byteSize_ = bs8;
    TParity parity_ = paNone;
    TStopBits stopBits_ = sb1;
    TSyncMethod syncMethod_ = smThreadSync;
    int inBufSize_ = 2048;
    int outBufSize_ = 2048;
    TComTimeouts timeouts_;
    TRxCharEvent onRxChar_;

    int fd_ = -1;
    std::string devicePath_;
    std::unique_ptr<termios> found_;  // the settings the device had at Open
    // Bumped at every opening and release, so a hand-over notices that a
    // handler closed the port under it.
    unsigned opening_ = 0;
    // Bytes handed over and not yet taken by Read().
    std::vector<std::uint8_t> pending_;
    std::size_t pendingHead_ = 0;
    Deliveries taken_;
    // Lives on the owner's thread; the reader's wake-up is posted to it, and
    // dies with it.
    std::unique_ptr<QObject> mailbox_;
    std::unique_ptr<QTimer> frame_;
    std::unique_ptr<QElapsedTimer> sinceHandOver_;
    // Reports again what a handler left, from the event loop; it dies with
    // the object, so it never fires for a port that is gone.
    std::unique_ptr<QTimer> reraise_;
    std::unique_ptr<Reader> reader_;
};

}  // namespace morvenal::link
