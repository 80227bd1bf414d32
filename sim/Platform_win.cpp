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

#include "base/EndRequests.h"

namespace morvenal::sim {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool SleepUntil(double when)
{
    // In short steps, so a stop is seen within one.
    while (!base::EndRequested()) {
        const double left = when - Now();
        if (left <= 0)
            return true;
        std::this_thread::sleep_for(std::chrono::duration<double>(left < 0.05 ? left : 0.05));
    }
    return false;
}

void StopOnSignals()
{
    base::CatchEndRequests();
}

bool StopRequested()
{
    return base::EndRequested();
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
