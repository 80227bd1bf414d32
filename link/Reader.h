#pragma once

// The reader of one opening: a thread that waits in a blocking read on the
// device and queues each delivery the driver gives it, with its boundary, so
// that a busy window thread neither merges nor loses deliveries.
//
// - One system call per delivery: a blocking read() with VMIN 1 returns as
//   soon as the driver holds anything, with all of it.
// - Stop() interrupts that read with a signal aimed at the reader alone and
//   returns once the thread has ended; only then may the descriptor be
//   closed, so no read can ever reach a reused descriptor number.
// - A hang-up (a read of 0 bytes or EIO) or a failed read ends the thread; the
//   inbox then says so after the last delivery.
// - The inbox is the only thing shared.  The reader calls wake() when the
//   inbox turns from empty to waiting, and not again until it is taken;
//   while deliveries keep coming the taker comes back by itself, once a
//   frame, and asks not to be woken at all.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace morvenal::link {

// Deliveries taken from the inbox in one go, in order.
struct Deliveries {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> sizes;  // one per delivery, each above zero
    bool ended = false;                // the reader ended after these
    int endErrno = 0;                  // 0 for a hang-up read of 0 bytes
    void Clear()
    {
        bytes.clear();
        sizes.clear();
        ended = false;
        endErrno = 0;
    }
};

class Reader {
public:
    // fd must be a blocking descriptor; it stays the caller's.
    Reader(int fd, std::function<void()> wake);
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Swaps what waits into into (cleared first), keeping both buffers'
    // memory for the next round.  With comingBack, a taker that found
    // deliveries will look again by itself: the reader does not wake it.
    // Finding none, it is woken by the next one.
    void Take(Deliveries& into, bool comingBack = false);
    // Ends the thread, within a few milliseconds even while it waits.
    void Stop();

private:
    void Run();

    const int fd_;
    const std::function<void()> wake_;
    std::mutex mutex_;
    Deliveries inbox_;
    bool woken_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

}  // namespace morvenal::link
