#include "BComPort.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <optional>

namespace morvenal::link {

namespace {

// One hand-over a frame at most: the window repaints no faster.
constexpr int kFrameMs = 33;

}  // namespace

TBComPort::TBComPort(PortNameMap names, SystemView system)
    : names_(std::move(names)),
      system_(std::move(system)),
      mailbox_(std::make_unique<QObject>()),
      frame_(std::make_unique<QTimer>()),
      sinceHandOver_(std::make_unique<QElapsedTimer>()),
      reraise_(std::make_unique<QTimer>())
{
    frame_->setSingleShot(true);
    frame_->setTimerType(Qt::PreciseTimer);
    QObject::connect(frame_.get(), &QTimer::timeout, mailbox_.get(), [this] { DeliverWaiting(); });
    reraise_->setSingleShot(true);
    reraise_->setInterval(0);
    QObject::connect(reraise_.get(), &QTimer::timeout, mailbox_.get(), [this] { RaiseRxChar(); });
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
    if (IsOpen())
        throw EComPort(kPropertyWhileOpen);
    port_ = port;
}

template <typename Setting>
void TBComPort::ChangeLineSetting(Setting& setting, Setting value)
{
    if (value == setting)
        return;
    setting = value;
    if (IsOpen())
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

void TBComPort::SetTimeouts(const TComTimeouts& value)
{
    if (value == timeouts_)
        return;
    timeouts_ = value;
    if (IsOpen())
        device_->ApplyTimeouts(timeouts_);
}

void TBComPort::SetOnRxChar(TRxCharEvent handler)
{
    onRxChar_ = std::move(handler);
}

bool TBComPort::Open()
{
    if (IsOpen())
        return true;

    const auto path = names_.DevicePath(port_);
    devicePath_ = path ? *path : port_;
    if (!path)
        throw EComPort(kNoSuchPort, port_, "names no port");

    DeviceSetup setup;
    setup.line = Line();
    setup.inBufSize = inBufSize_;
    setup.outBufSize = outBufSize_;
    setup.timeouts = timeouts_;
    device_ = std::make_unique<Device>(*path, setup, system_);
    StartReading();
    return true;
}

void TBComPort::Close()
{
    if (!IsOpen())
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
    pending_.clear();
    pendingHead_ = 0;
    taken_.Clear();
    frame_->stop();
    reraise_->stop();
    device_.reset();
}

Chunk TBComPort::Read(int count)
{
    if (!Connected())
        throw EComPort(kReadFailed, devicePath_, "the port is closed");
    const std::size_t wanted = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t n = std::min(wanted, pending_.size() - pendingHead_);
    const auto from = pending_.begin() + static_cast<std::ptrdiff_t>(pendingHead_);
    Chunk chunk(from, from + static_cast<std::ptrdiff_t>(n));
    pendingHead_ += n;
    return chunk;
}

void TBComPort::StartReading()
{
    ++opening_;
    sinceHandOver_->invalidate();
    QObject* mailbox = mailbox_.get();
    // Posted to the owner's thread; the reader never calls into it.
    reader_ = std::make_unique<Reader>(*device_, [mailbox, this] {
        QMetaObject::invokeMethod(mailbox, [this] { OnDeliveriesWaiting(); }, Qt::QueuedConnection);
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
    if (!reader_ || frame_->isActive())
        return;
    const qint64 since = sinceHandOver_->isValid() ? sinceHandOver_->elapsed() : kFrameMs;
    if (since < kFrameMs) {
        frame_->start(static_cast<int>(kFrameMs - since));
        return;
    }
    DeliverWaiting();
}

void TBComPort::DeliverWaiting()
{
    frame_->stop();
    if (!reader_)
        return;
    sinceHandOver_->start();
    // A handler may close the port, and so clear taken_, under this loop.
    Deliveries batch;
    std::swap(batch, taken_);
    // While deliveries flow, the next hand-over is a frame away and the
    // reader need not wake this thread in between: one wake-up a frame.
    reader_->Take(batch, true);
    if (!batch.sizes.empty() && !batch.ended)
        frame_->start(kFrameMs);
    const unsigned opening = opening_;
    std::size_t at = 0;
    for (std::size_t i = 0; i < batch.sizes.size(); ++i) {
        const std::uint32_t size = batch.sizes[i];
        if (pendingHead_ == pending_.size()) {
            pending_.clear();
            pendingHead_ = 0;
        }
        const auto from = batch.bytes.begin() + static_cast<std::ptrdiff_t>(at);
        pending_.insert(pending_.end(), from, from + size);
        receivedAt_ = batch.times[i];
        at += size;
        RaiseRxChar();
        if (opening != opening_)
            return;  // the handler closed the port: the rest is purged
    }
    const bool ended = batch.ended;
    std::swap(batch, taken_);  // its memory serves the next hand-over
    if (ended)
        ReleaseDevice();  // the device is lost: let go of it at once
}

void TBComPort::RaiseRxChar()
{
    const std::size_t waiting = pending_.size() - pendingHead_;
    if (waiting == 0 || !Connected() || !onRxChar_)
        return;
    const std::size_t head = pendingHead_;
    const unsigned opening = opening_;
    try {
        onRxChar_(this, static_cast<int>(std::min<std::size_t>(waiting, INT_MAX)));
    } catch (const EComPort&) {
        // Read fails only on a closed port; nothing to show.
    }
    // What the handler left is reported again, as new bytes would be; a
    // handler that took nothing hears again only when more bytes come.
    if (opening == opening_ && pendingHead_ > head && pendingHead_ < pending_.size())
        reraise_->start();
}

}  // namespace morvenal::link
