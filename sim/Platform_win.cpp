/*
 * Gives the simulator its clock, stop and network line on Windows. The pseudo-terminal's
 * constructor always throws, so no such object ever exists here and its other methods are there
 * only to complete the class. ServedLine starts the sockets library before it looks up the host,
 * then keeps the first address that connects, with -1 standing for no socket.
 */
#include "Platform.h"

#include <winsock2.h>
#include <ws2tcpip.h>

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
#include "base/WinText_win.h"

namespace morvenal::sim {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool SleepUntil(double when)
{
    // In short steps, so a stop is seen within one.
    while (!base::EndRequested()) {
        // What is left is worked out anew each round, so a sleep that overran does not add up:
        // with 0.12 s to go it sleeps about 0.05, 0.05 and 0.02 s.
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

ServedLine::ServedLine(const std::string& host, std::uint16_t port)
{
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throw std::runtime_error("no sockets: " + base::Win32Reason(static_cast<unsigned long>(::WSAGetLastError())));
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    const int error = ::GetAddrInfoW(base::Widen(host).c_str(), std::to_wstring(port).c_str(), &hints, &found);
    // The lookup returns its error code directly, unlike the socket calls below, whose reason
    // comes from WSAGetLastError.
    if (error != 0)
        throw std::runtime_error("no such host: " + base::Win32Reason(static_cast<unsigned long>(error)));
    std::string why = "no address";
    for (const ADDRINFOW* at = found; at && socket_ == -1; at = at->ai_next) {
        const SOCKET s = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
        if (s == INVALID_SOCKET)
            continue;
        if (::connect(s, at->ai_addr, static_cast<int>(at->ai_addrlen)) == 0) {
            socket_ = static_cast<std::intptr_t>(s);
            break;
        }
        // Read before the socket is closed, as closing may set an error of its own.
        why = base::Win32Reason(static_cast<unsigned long>(::WSAGetLastError()));
        ::closesocket(s);
    }
    ::FreeAddrInfoW(found);
    if (socket_ == -1)
        throw std::runtime_error(why);
}

ServedLine::~ServedLine()
{
    if (socket_ != -1)
        ::closesocket(static_cast<SOCKET>(socket_));
}

std::size_t ServedLine::Write(const std::uint8_t* data, std::size_t size)
{
    // send takes its length as an int, so one call offers at most 65536 bytes, which keeps the
    // cast in range; of 100000 bytes the caller still has at least 34464 to send.
    const int n = ::send(static_cast<SOCKET>(socket_), reinterpret_cast<const char*>(data),
                         static_cast<int>(size > 65536 ? 65536 : size), 0);
    if (n < 0)
        throw std::runtime_error(base::Win32Reason(static_cast<unsigned long>(::WSAGetLastError())));
    return static_cast<std::size_t>(n);
}

}  // namespace morvenal::sim
