#pragma once

// The reader of one opening: a thread that waits on the device and queues
// each delivery the driver gives it, with its boundary, so that a busy window
// thread neither merges nor loses deliveries.
//
// - How it waits and reads is the opening's (Opening::Read: a serial
//   device's on each system, see Device.h).  The inbox is the same for all.
// - Stop() interrupts the opening's wait, and returns once the thread has
//   ended; only then may the opening be closed, so no read can ever reach a
//   reused descriptor or handle.
// - A hang-up or a failed read (the adapter was pulled, the other end closed)
//   ends the thread; the inbox then says so after the last delivery.
// - The inbox is the only thing shared.  The reader calls wake() when the
//   inbox turns from empty to waiting, and not again until it is taken;
//   while deliveries keep coming the taker comes back by itself, once a
//   frame, and asks not to be woken at all.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "Port.h"

namespace morvenal::link {

// When the reader took a delivery from the driver.
using DeliveryTime = base::MonotonicTime;

// Deliveries taken from the inbox in one go, in order.
struct Deliveries {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> sizes;  // one per delivery, each above zero
    std::vector<DeliveryTime> times;   // one per delivery
    // The line's errors seen before the delivery of each index (the size
    // of sizes: after the last), in order.
    struct ErrorsBefore {
        std::uint32_t delivery = 0;
        LineErrors errors;
        DeliveryTime at;
    };
    std::vector<ErrorsBefore> lineErrors;
    bool ready = false;  // the opening became ready before these
    bool ended = false;  // the reader ended after these
    long endError = 0;   // the system's code; 0 for a hang-up
    void Clear()
    {
        bytes.clear();
        sizes.clear();
        times.clear();
        lineErrors.clear();
        ready = false;
        ended = false;
        endError = 0;
    }
};

class Reader : private DeliveryTaker {
public:
    // The opening stays the caller's and must outlive the reader.
    Reader(Opening& opening, std::function<void()> wake);
    ~Reader() override;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Swaps what waits into into (cleared first), keeping both buffers'
    // memory for the next round.  With comingBack, a taker that found
    // deliveries will look again by itself: the reader does not wake it.
    // Finding none, it is woken by the next one.
    void Take(Deliveries& into, bool comingBack = false);
    // Ends the thread, within a few milliseconds even while it waits.
    void Stop();
    // After Stop, for an orderly end: takes into the inbox, as deliveries,
    // what the driver holds that the thread had not read yet, without
    // waiting for more.  Nothing once the device was lost.
    void Drain();
    // A stop was asked for.
    bool Stopping() const override { return stop_.load(std::memory_order_acquire); }

private:
    // Called from the thread.
    void Deliver(const std::uint8_t* bytes, std::size_t size) override;
    void Ready() override;
    void LineErrorsSeen(const LineErrors& errors) override;
    // Queues a delivery; true when the inbox was empty and nobody woken.
    bool Append(const std::uint8_t* bytes, std::size_t size);
    // How much Drain takes at most: a device that keeps sending is not
    // followed for ever.
    static constexpr std::size_t kDrainLimit = 1 << 20;
    void End(long error);

    Opening& opening_;
    const std::function<void()> wake_;
    std::mutex mutex_;
    Deliveries inbox_;
    bool woken_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace morvenal::link
