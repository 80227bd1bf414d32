#include "BComPort.h"

#include "SerialPorts.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <optional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define MORVENAL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MORVENAL_THREAD_SANITIZER 1
#endif
#endif

#ifdef MORVENAL_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace morvenal::link {

namespace {

// Qt's event queue hands a posted event from the poster's thread to the
// receiver's under locks a race detector cannot see in a Qt not built for
// it; these show it that hand-over, for the one thing that crosses: the
// event.  They cost nothing in an ordinary build.
void Posting([[maybe_unused]] QEvent* event)
{
#ifdef MORVENAL_THREAD_SANITIZER
    __tsan_release(event);
#endif
}

void Received([[maybe_unused]] QEvent* event)
{
#ifdef MORVENAL_THREAD_SANITIZER
    __tsan_acquire(event);
#endif
}

// Where the reader's wake-ups land on the owner's thread: plain events.  A
// functor posted with invokeMethod is a counted object freed by whichever
// thread lets go of it last, by a count kept inside Qt where a race detector
// cannot see it; an event is made by the poster and freed by the receiver's
// queue, and carries nothing of ours.
class Mailbox : public QObject {
public:
    static QEvent::Type Kind()
    {
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    void SetOnWake(std::function<void()> onWake) { onWake_ = std::move(onWake); }

    bool event(QEvent* event) override
    {
        Received(event);
        if (event->type() != Kind())
            return QObject::event(event);
        onWake_();
        return true;
    }

private:
    std::function<void()> onWake_;
};

}  // namespace

TBComPort::TBComPort(PortNameMap names, SystemView system)
    : TBComPort(std::make_shared<SerialPorts>(std::move(names), std::move(system)))
{
}

TBComPort::TBComPort(std::shared_ptr<const PortKind> kind)
    : kind_(std::move(kind)),
      mailbox_(std::make_unique<Mailbox>()),
      reraise_(std::make_unique<QTimer>())
{
    static_cast<Mailbox*>(mailbox_.get())->SetOnWake([this] { OnDeliveriesWaiting(); });
    reraise_->setSingleShot(true);
    reraise_->setInterval(0);
    QObject::connect(reraise_.get(), &QTimer::timeout, mailbox_.get(), [this] { Reraise(); });
}

TBComPort::~TBComPort()
{
    try {
        Close();
    } catch (const EComPort&) {
        // The device is released either way; nobody is left to tell.
    }
}

void TBComPort::SetPort(const std::string& port)
{
    if (port == port_)
        return;
    if (Connected())
        throw EComPort(PortError::PropertyWhileOpen);
    port_ = port;
}

template <typename Setting>
void TBComPort::ChangeLineSetting(Setting& setting, Setting value)
{
    if (value == setting)
        return;
    setting = value;
    if (Connected())
        device_->ApplyLineSettings(Line());
}

void TBComPort::SetBaudRate(TBaudRate value)
{
    ChangeLineSetting(baudRate_, value);
}

void TBComPort::SetByteSize(TByteSize value)
{
    ChangeLineSetting(byteSize_, value);
}

void TBComPort::SetParity(TParity value)
{
    ChangeLineSetting(parity_, value);
}

void TBComPort::SetStopBits(TStopBits value)
{
    ChangeLineSetting(stopBits_, value);
}

void TBComPort::SetOnRxChar(TRxCharEvent handler)
{
    onRxChar_ = std::move(handler);
}

void TBComPort::SetOnDeliveriesWaiting(std::function<void()> notify)
{
    onWaiting_ = std::move(notify);
}

void TBComPort::SetOnLost(std::function<void(const Loss& loss)> notify)
{
    onLost_ = std::move(notify);
}

bool TBComPort::Open()
{
    if (Connected())
        return true;

    devicePath_ = kind_->Look(port_).path.value_or(port_);
    DeviceSetup setup;
    setup.line = Line();
    setup.inBufSize = inBufSize_;
    setup.outBufSize = outBufSize_;
    setup.timeouts = timeouts_;
    device_ = kind_->Open(port_, setup);
    devicePath_ = device_->Path();
    ready_ = device_->ReadyAtOpen();
    StartReading();
    return true;
}

void TBComPort::Close()
{
    if (!Connected())
        return;
    // Before anything else touches the device, and long before it is
    // closed and its descriptor or handle can be reused.
    StopReading();

    std::optional<EComPort> failure;
    try {
        device_->LowerLinesAndPurge();
    } catch (const EComPort& e) {
        failure = e;
    }
    ReleaseDevice();
    if (failure)
        throw *failure;
}

void TBComPort::ReleaseDevice()
{
    StopReading();
    ++opening_;
    // The bytes stay: a handler that closed the port may still be using
    // what Read() gave it.  The next hand-over replaces them.
    handed_.sizes.clear();
    handed_.times.clear();
    handed_.lineErrors.clear();
    handed_.ended = false;
    readAt_ = 0;
    announcedEnd_ = 0;
    reraise_->stop();
    ready_ = false;
    device_.reset();
}

ChunkView TBComPort::Read(int count)
{
    if (!Connected())
        throw EComPort(PortError::ReadFailed, devicePath_, "the port is closed");
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t n = std::min(wanted, announcedEnd_ - readAt_);
    const ChunkView view = ChunkView(handed_.bytes).subspan(readAt_, n);
    readAt_ += n;
    return view;
}

void TBComPort::StartReading()
{
    ++opening_;
    QObject* mailbox = mailbox_.get();
    // Posted to the owner's thread; the reader never calls into it.
    reader_ = std::make_unique<Reader>(*device_, [mailbox] {
        auto* wake = new QEvent(Mailbox::Kind());
        Posting(wake);
        QCoreApplication::postEvent(mailbox, wake);
    });
}

void TBComPort::StopReading()
{
    if (reader_)
        reader_->Stop();
    reader_.reset();
}

void TBComPort::OnDeliveriesWaiting()
{
    if (!reader_)
        return;
    if (onWaiting_)
        onWaiting_();
    else
        DeliverWaiting();
}

void TBComPort::DeliverWaiting()
{
    // A handler that runs an event loop (an error box, say) may bring the
    // next hand-over in under this one; it is done when this one ends.
    if (delivering_) {
        deliverAgain_ = true;
        return;
    }
    delivering_ = true;
    // Again even when the hand-over ended early: a handler that closed the
    // port may have opened it again, and the new reader wakes only once.
    do {
        deliverAgain_ = false;
        HandOver();
    } while (deliverAgain_);
    delivering_ = false;
}

void TBComPort::FinishReading()
{
    if (!reader_)
        return;
    // The thread has ended once Stop returns: its inbox holds all it read,
    // and then what the driver held that it had not read yet.
    reader_->Stop();
    reader_->Drain();
    DeliverWaiting();
    StopReading();
}

void TBComPort::HandOver()
{
    if (!reader_)
        return;
    // What a handler left unread goes before the new deliveries.
    std::vector<std::uint8_t> left;
    if (readAt_ < announcedEnd_)
        left.assign(handed_.bytes.begin() + static_cast<std::ptrdiff_t>(readAt_),
                    handed_.bytes.begin() + static_cast<std::ptrdiff_t>(announcedEnd_));
    // While deliveries flow, an owner with a frame of its own comes back at
    // its next frame, and the reader need not wake this thread in between.
    const bool comingBack = static_cast<bool>(onWaiting_);
    reader_->Take(handed_, comingBack);
    handed_.bytes.insert(handed_.bytes.begin(), left.begin(), left.end());
    readAt_ = 0;
    announcedEnd_ = left.size();
    if (comingBack && !handed_.sizes.empty() && !handed_.ended)
        onWaiting_();
    // A handler may close the port, and so drop these deliveries, under
    // this loop.
    const unsigned opening = opening_;
    if (handed_.ready && !ready_) {
        ready_ = true;
        if (onReady_)
            onReady_();
        if (opening != opening_)
            return;
    }
    const std::size_t deliveries = handed_.sizes.size();
    std::size_t error = 0;
    // The line's errors seen before delivery i; false when a handler
    // closed the port under them.
    const auto errorsBefore = [&](std::size_t i) {
        for (; error < handed_.lineErrors.size() && handed_.lineErrors[error].delivery <= i; ++error) {
            if (onLineErrors_)
                onLineErrors_(handed_.lineErrors[error].errors, handed_.lineErrors[error].at);
            if (opening != opening_)
                return false;
        }
        return true;
    };
    for (std::size_t i = 0; i < deliveries; ++i) {
        if (!errorsBefore(i))
            return;
        announcedEnd_ += handed_.sizes[i];
        receivedAt_ = handed_.times[i];
        RaiseRxChar();
        if (opening != opening_)
            return;  // the handler closed the port: the rest is purged
    }
    if (!errorsBefore(deliveries))
        return;
    if (handed_.ended) {
        // The device is lost: let go of it at once, so that it can come
        // back under its old name.
        const long error = handed_.endError;
        const Loss loss{error, ready_, device_->EndReason(error), device_->EndKind(error)};
        ReleaseDevice();
        if (onLost_)
            onLost_(loss);
    }
}

void TBComPort::Reraise()
{
    // Under a handler that runs an event loop: what it leaves is reported
    // once it returns, not to a second handler in under it.
    if (delivering_)
        return;
    // Held as a hand-over is, so that none comes in under this handler.
    delivering_ = true;
    RaiseRxChar();
    delivering_ = false;
    if (std::exchange(deliverAgain_, false))
        DeliverWaiting();
}

void TBComPort::RaiseRxChar()
{
    const std::size_t waiting = announcedEnd_ - readAt_;
    if (waiting == 0 || !Connected() || !onRxChar_)
        return;
    const std::size_t head = readAt_;
    const unsigned opening = opening_;
    try {
        onRxChar_(this, static_cast<int>(std::min<std::size_t>(waiting, INT_MAX)));
    } catch (const EComPort&) {
        // Read fails only on a closed port; nothing to show.
    }
    // What the handler left is reported again, as new bytes would be; a
    // handler that took nothing hears again only when more bytes come.
    if (opening == opening_ && readAt_ > head && readAt_ < announcedEnd_)
        reraise_->start();
}

}  // namespace morvenal::link
