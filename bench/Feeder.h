#pragma once

// What the benchmark's measurements share: a steady writer into a
// pseudo-terminal, and the CPU a thread has used.

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "reception/Codegram.h"

// Writes chunks of the given size into a pseudo-terminal's master at a
// steady rate (paced by the monotonic clock, so it does not drift), or as
// fast as it takes them when rate is 0.  The chunks are two codegrams in
// turn, or with sweep, codegrams of a code turning at 6 RPM as the device's
// would.
class Feeder {
public:
    Feeder(int master, int rate, int bytesPerChunk, bool sweep = false) : master_(master)
    {
        thread_ = std::thread([this, rate, bytesPerChunk, sweep] {
            const std::vector<std::vector<std::uint8_t>> codegrams = {{0x04, 0x05, 0x06}, {0x94, 0x31, 0x0A}};
            const std::vector<std::uint8_t> block(4096, 0x04);
            timespec next{};
            clock_gettime(CLOCK_MONOTONIC, &next);
            const long period = rate > 0 ? 1000000000L / rate : 0;
            for (long i = 0; !stop_; ++i) {
                if (period) {
                    next.tv_nsec += period;
                    while (next.tv_nsec >= 1000000000L) {
                        next.tv_nsec -= 1000000000L;
                        ++next.tv_sec;
                    }
                    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
                }
                const auto& codegram = codegrams[static_cast<std::size_t>(i) % codegrams.size()];
                const auto turning = morvenal::reception::EncodeCodegram(
                    static_cast<std::int32_t>(static_cast<double>(i) * 16384 * 6 / 60 / (rate > 0 ? rate : 1)));
                const std::uint8_t* data = !period ? block.data() : sweep ? turning.data() : codegram.data();
                const std::size_t size = period ? static_cast<std::size_t>(bytesPerChunk) : block.size();
                const ssize_t n = ::write(master_, data, size);
                if (n < 0)
                    break;
                chunks_ += 1;
                bytes_ += n;
            }
        });
    }
    ~Feeder() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    long Chunks() const { return chunks_; }
    long Bytes() const { return bytes_; }

private:
    int master_;
    std::atomic<bool> stop_{false};
    std::atomic<long> chunks_{0};
    std::atomic<long> bytes_{0};
    std::thread thread_;
};

// CPU time a task has run, in seconds, from the scheduler's own count in
// its schedstat file; 0 when the task is gone.
inline double SchedstatSeconds(const std::string& path)
{
    std::ifstream schedstat(path);
    double ns = 0;
    schedstat >> ns;
    return ns / 1e9;
}

// CPU time the calling thread has run, in seconds.
inline double ThreadCpuSeconds()
{
    return SchedstatSeconds("/proc/thread-self/schedstat");
}
