#include "base/EndRequests.h"

#include <windows.h>

#include <atomic>

namespace morvenal::base {

namespace {

std::atomic<bool> requested{false};
std::function<void()> told;
// Set once the program has done what it does at the end.
HANDLE handled = nullptr;

// Ctrl+C, Ctrl+Break, the console window closed, a logoff or a shutdown.
// Runs on a thread of its own that the system starts for it; the system
// ends the process as soon as it returns.
BOOL WINAPI OnConsoleEvent(DWORD)
{
    requested.store(true);
    if (told) {
        told();
        // The system allows a closing console about five seconds.
        ::WaitForSingleObject(handled, 4000);
    }
    return TRUE;
}

}  // namespace

void CatchEndRequests(std::function<void()> onRequest, bool)
{
    told = std::move(onRequest);
    handled = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool EndRequested()
{
    return requested.load();
}

void EndHandled()
{
    if (handled)
        ::SetEvent(handled);
}

}  // namespace morvenal::base
