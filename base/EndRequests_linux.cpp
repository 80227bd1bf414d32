#include "base/EndRequests.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace morvenal::base {

namespace {

std::atomic<bool> requested{false};
// The handler only sets the flag and writes a byte: what a handler may do.
int wake[2] = {-1, -1};

void OnRequest(int)
{
    const int saved = errno;
    requested.store(true);
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
    errno = saved;
}

}  // namespace

void CatchEndRequests(std::function<void()> onRequest, bool cutWaitsShort)
{
    if (onRequest && ::pipe2(wake, O_CLOEXEC) == 0) {
        // Told from a thread of its own, never from inside the handler.
        std::thread([told = std::move(onRequest)] {
            char byte = 0;
            for (;;) {
                const ssize_t n = ::read(wake[0], &byte, 1);
                if (n == 1)
                    told();
                else if (n < 0 && errno != EINTR)
                    return;
            }
        }).detach();
    }
    struct sigaction action {};
    action.sa_handler = OnRequest;
    sigemptyset(&action.sa_mask);
    action.sa_flags = cutWaitsShort ? 0 : SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

bool EndRequested()
{
    return requested.load();
}

void EndHandled() {}

}  // namespace morvenal::base
