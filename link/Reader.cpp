/*
 * Runs one thread that reads an opening and queues what it yields in an inbox, which the taker
 * empties by swapping it out. Deliver, Ready and LineErrorsSeen are the callbacks of Opening::Read
 * on that thread, and End follows once it returns; each changes inbox_ and woken_ under mutex_ and
 * calls wake_ only after letting it go. For an orderly end the order is Stop, Drain, then a last
 * Take.
 */
#include "Reader.h"

#include <utility>

#include "ReaderPriority.h"

namespace morvenal::link {

namespace {

// What Drain takes is not news: its taker takes it at once.
class Keeper : public DeliveryTaker {
public:
    explicit Keeper(std::function<void(const std::uint8_t*, std::size_t)> keep) : keep_(std::move(keep)) {}
    void Deliver(const std::uint8_t* bytes, std::size_t size) override { keep_(bytes, size); }
    void Ready() override {}
    bool Stopping() const override { return false; }

private:
    std::function<void(const std::uint8_t*, std::size_t)> keep_;
};

}  // namespace

Reader::Reader(Opening& opening, std::function<void()> wake) : opening_(opening), wake_(std::move(wake))
{
    // Started in the body, when the mutex, inbox and flags the thread uses are already built.
    thread_ = std::thread([this] {
        RaiseThisThreadAsAllowed();
        End(opening_.Read(*this));
    });
}

Reader::~Reader()
{
    Stop();
}

bool Reader::Append(const std::uint8_t* bytes, std::size_t size)
{
    // Taken before the lock, as close to the driver's answer as can be.
    const DeliveryTime at = base::MonotonicClock::now();
    std::lock_guard lock(mutex_);
    inbox_.bytes.insert(inbox_.bytes.end(), bytes, bytes + size);
    inbox_.sizes.push_back(static_cast<std::uint32_t>(size));
    inbox_.times.push_back(at);
    // The old flag decides: of three deliveries queued before a Take, only the first can give
    // true.
    return !std::exchange(woken_, true);
}

void Reader::Deliver(const std::uint8_t* bytes, std::size_t size)
{
    if (Append(bytes, size))
        wake_();
}

void Reader::Ready()
{
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        inbox_.ready = true;
        wake = !std::exchange(woken_, true);
    }
    // Outside the lock, so a wake_ that calls Take directly does not deadlock on mutex_.
    if (wake)
        wake_();
}

void Reader::LineErrorsSeen(const LineErrors& errors)
{
    const DeliveryTime at = base::MonotonicClock::now();
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        // The size is the index the next delivery will get: with two queued, these errors are
        // filed under 2.
        inbox_.lineErrors.push_back({static_cast<std::uint32_t>(inbox_.sizes.size()), errors, at});
        wake = !std::exchange(woken_, true);
    }
    if (wake)
        wake_();
}

void Reader::End(long error)
{
    // A stop of our own is no news to the taker.
    if (!Stopping()) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            inbox_.ended = true;
            inbox_.endError = error;
            wake = !std::exchange(woken_, true);
        }
        if (wake)
            wake_();
    }
    ended_.store(true, std::memory_order_release);
}

void Reader::Take(Deliveries& into, bool comingBack)
{
    into.Clear();
    std::lock_guard lock(mutex_);
    std::swap(into, inbox_);
    // After the swap, into holds what waited. A take of line errors alone has no sizes, so the
    // next event wakes the taker even with comingBack.
    woken_ = comingBack && !into.sizes.empty() && !into.ended;
}

void Reader::Drain()
{
    // Only once the thread has ended, and not after it saw the device go.
    if (thread_.joinable() || !Stopping())
        return;
    {
        std::lock_guard lock(mutex_);
        if (inbox_.ended)
            return;
    }
    Keeper keeper([this](const std::uint8_t* bytes, std::size_t size) { Append(bytes, size); });
    opening_.ReadWaiting(keeper, kDrainLimit);
}

void Reader::Stop()
{
    if (!thread_.joinable())
        return;
    // Raised before the interrupt, so a read that returns because of it finds Stopping() true and
    // End reports nothing.
    stop_.store(true, std::memory_order_release);
    opening_.Interrupt();
    thread_.join();
}

}  // namespace morvenal::link
