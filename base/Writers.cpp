/*
 * Keeps one mutex-guarded count of detached threads, raised by the starter and lowered by each
 * thread as its work ends, which a waiter watches for zero.
 */
#include "base/Writers.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace morvenal::base {

namespace {

struct Running {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;
};

Running& TheWriters()
{
    // Never destroyed: a writer still at work at exit must find it there.
    static Running* running = new Running;
    return *running;
}

}  // namespace

void StartWriter(std::function<void()> work)
{
    Running& running = TheWriters();
    {
        std::lock_guard lock(running.mutex);
        // Counted before the thread exists, so a wait begun right after this call cannot miss it.
        ++running.count;
    }
    std::thread([work = std::move(work)] {
        // Must not throw: an exception leaving a thread's function terminates the process.
        work();
        Running& writers = TheWriters();
        std::lock_guard lock(writers.mutex);
        --writers.count;
        writers.done.notify_all();
    }).detach();
}

bool WaitForWriters(std::chrono::milliseconds limit)
{
    Running& running = TheWriters();
    std::unique_lock lock(running.mutex);
    return running.done.wait_for(lock, limit, [&] { return running.count == 0; });
}

void EndWithoutWaitingFor(int code)
{
    // _Exit need not flush stdio buffers, so buffered output could be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace morvenal::base
