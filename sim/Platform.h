#pragma once

// What the simulator needs of the system beside the port itself, which
// link::Device gives it: a monotonic clock to pace by, a stop on Ctrl+C or
// SIGTERM, and on Linux a pseudo-terminal to play the device on
// (Platform_linux.cpp, Platform_win.cpp).

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/SystemReason.h"

namespace morvenal::sim {

// Seconds on a clock that never jumps.
double Now();
// Sleeps until a time of Now(); false when a stop was asked for meanwhile.
bool SleepUntil(double when);
// Ctrl+C, SIGTERM and SIGHUP (a closed console on Windows) ask for a stop.
void StopOnSignals();
bool StopRequested();
bool StderrIsTerminal();
// The system's words for errno as it stands.
inline std::string SystemReason()
{
    return base::ErrnoReason(errno);
}

// A port served over the network, from the device's side: a client of the
// server that sends what the device would.  Raises a text for the user when
// it cannot connect.
class ServedLine {
public:
    ServedLine(const std::string& host, std::uint16_t port);
    ~ServedLine();
    ServedLine(const ServedLine&) = delete;
    ServedLine& operator=(const ServedLine&) = delete;
    // Some of data; 0 when a stop came first.  Raises the system's reason.
    std::size_t Write(const std::uint8_t* data, std::size_t size);

private:
    std::intptr_t socket_ = -1;
};

// The master side of a pseudo-terminal, set to 19200 8N1 raw; Linux only.
class PseudoTerminal {
public:
    // Raises a text for the user when there is none to be had.
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // The path of the other end, for Morvenal to open.
    const std::string& Path() const { return path_; }
    // Whether someone has the other end open (nobody there reads as a
    // hang-up).
    bool OtherEndOpen() const;
    // Once the other end has opened: waits until it has discarded what its
    // driver held (a program taking the line flushes its input, as Morvenal
    // does), so that what is sent next is not discarded with it; or until
    // the time of Now(), for one that does not.
    void WaitUntilTaken(double until);
    // Some of data; 0 when a signal came first.  Raises the system's reason.
    std::size_t Write(const std::uint8_t* data, std::size_t size);
    // Waits until the other end has read every byte written, or until the
    // time of Now(), or a stop.  Closing throws away what it has not read.
    // When the other end cannot be looked at (held exclusively, and we are
    // not root) it waits a moment instead.
    void WaitUntilRead(double until) const;

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace morvenal::sim
