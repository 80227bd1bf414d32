#include "Reader.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace morvenal::link {

namespace {

// SIGURG is ignored by default, so a stray one harms nothing, and nothing
// else here uses it.  Its handler does nothing: what matters is that the
// blocking read returns EINTR (no SA_RESTART).
constexpr int kWakeSignal = SIGURG;

void Interrupted(int) {}

void InstallWakeHandler()
{
    static const bool installed = [] {
        struct sigaction action{};
        action.sa_handler = Interrupted;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        return ::sigaction(kWakeSignal, &action, nullptr) == 0;
    }();
    (void)installed;
}

}  // namespace

Reader::Reader(int fd, std::function<void()> wake) : fd_(fd), wake_(std::move(wake))
{
    InstallWakeHandler();
    // The reader takes only the wake signal; signals for the process (Ctrl+C,
    // a logout) go to the window thread, which ends the program cleanly.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    thread_ = std::thread([this] {
        sigset_t wakeOnly;
        sigemptyset(&wakeOnly);
        sigaddset(&wakeOnly, kWakeSignal);
        pthread_sigmask(SIG_UNBLOCK, &wakeOnly, nullptr);
        Run();
    });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

Reader::~Reader()
{
    Stop();
}

void Reader::Run()
{
    std::uint8_t buffer[4096];
    int endErrno = 0;
    while (!stop_.load(std::memory_order_acquire)) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            endErrno = got < 0 ? errno : 0;
            break;
        }
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            inbox_.bytes.insert(inbox_.bytes.end(), buffer, buffer + got);
            inbox_.sizes.push_back(static_cast<std::uint32_t>(got));
            wake = !std::exchange(woken_, true);
        }
        if (wake)
            wake_();
    }
    if (!stop_.load(std::memory_order_acquire)) {
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            inbox_.ended = true;
            inbox_.endErrno = endErrno;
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
    woken_ = comingBack && !into.sizes.empty() && !into.ended;
}

void Reader::Stop()
{
    if (!thread_.joinable())
        return;
    stop_.store(true, std::memory_order_release);
    // The signal may land just before the thread enters read(); the next one
    // a moment later finds it inside.
    while (!ended_.load(std::memory_order_acquire)) {
        pthread_kill(thread_.native_handle(), kWakeSignal);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    thread_.join();
}

}  // namespace morvenal::link
