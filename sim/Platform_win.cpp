/*
 * Paces the simulator on steady_clock and turns console events into a stop flag that SleepUntil
 * watches. The constructor of PseudoTerminal throws, so no such object comes to exist here and its
 * other members only satisfy the shared header.
 */
#include "Platform.h"

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <io.h>
#include <stdexcept>
#include <thread>

namespace morvenal::sim {

namespace {

// Atomic because the console handler sets it on another thread than the one that sleeps.
std::atomic<bool> stopRequested{false};

// Ctrl+C, Ctrl+Break or the console closed; on a thread of its own.
BOOL WINAPI OnConsoleEvent(DWORD)
{
    stopRequested = true;
    // TRUE marks the event as handled, so Ctrl+C does not go on to the default handler, which ends
    // the process.
    return TRUE;
}

}  // namespace

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool SleepUntil(double when)
{
    // In short steps, so a stop is seen within one.
    while (!stopRequested) {
        const double left = when - Now();
        if (left <= 0)
            return true;
        std::this_thread::sleep_for(std::chrono::duration<double>(left < 0.05 ? left : 0.05));
    }
    return false;
}

void StopOnSignals()
{
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

bool StopRequested()
{
    return stopRequested;
}

bool StderrIsTerminal()
{
    return ::_isatty(::_fileno(stderr));
}

PseudoTerminal::PseudoTerminal()
{
    throw std::runtime_error("pseudo-terminals are Linux only");
}

void PseudoTerminal::WaitUntilRead(double) const {}

void PseudoTerminal::WaitUntilTaken(double) {}

PseudoTerminal::~PseudoTerminal() = default;

bool PseudoTerminal::OtherEndOpen() const
{
    return false;
}

std::size_t PseudoTerminal::Write(const std::uint8_t*, std::size_t)
{
    return 0;
}

}  // namespace morvenal::sim
