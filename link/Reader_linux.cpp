#include "Reader.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <unistd.h>

#include "ReaderPriority_linux.h"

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

Reader::Reader(Device& device, std::function<void()> wake) : device_(device), wake_(std::move(wake))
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
        RaiseThisThreadAsAllowed();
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
    long error = 0;
    while (!Stopping()) {
        const ssize_t got = ::read(device_.Handle(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got < 0 ? errno : 0;
            break;
        }
        Deliver(buffer, static_cast<std::size_t>(got));
    }
    End(error);
}

void Reader::Interrupt()
{
    // The signal may land just before the thread enters read(); the next one
    // a moment later finds it inside.
    while (!ended_.load(std::memory_order_acquire)) {
        pthread_kill(thread_.native_handle(), kWakeSignal);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

}  // namespace morvenal::link
