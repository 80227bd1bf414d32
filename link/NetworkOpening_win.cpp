/*
 * Runs one network opening on Windows with event objects: Read resolves the host, connects, then
 * drains the socket into Received each time its event is set. The waits for the lookup, the
 * connection and the bytes each include stop_, the event Interrupt sets. WSAEventSelect makes the
 * socket non-blocking, and Send, HearTheServerOut and ReadWaiting rely on that to return at once
 * when nothing can be moved. The socket stays in socket_ after Read, until the destructor closes
 * it.
 */
#include "NetworkOpening.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "NetworkPorts.h"
#include "base/SystemReason.h"
#include "base/WinText_win.h"

namespace morvenal::link {

namespace {

using Clock = std::chrono::steady_clock;

// Held at 0 once the deadline has passed: a negative count turned into a DWORD would become a wait
// of weeks instead of an immediate check.
DWORD MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<DWORD>(left);
}

// Winsock, once for the process, before the first socket.
bool SocketsStarted()
{
    // A local static is initialised once even when several threads arrive together. Its result is
    // kept, so a start that failed is not tried again.
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// A name's addresses, looked up on a thread of its own: GetAddrInfoW cannot
// be stopped, and a switch away from a port still resolving answers at
// once, leaving the lookup to finish by itself.
struct Lookup {
    std::mutex mutex;
    ADDRINFOW* found = nullptr;
    int error = 0;
    HANDLE told = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ~Lookup()
    {
        if (found)
            ::FreeAddrInfoW(found);
        ::CloseHandle(told);
    }
};

// The socket's events, or the stop, until the deadline: 1 an event came, 0
// the time is up, -1 a stop.
int Await(WSAEVENT events, HANDLE stop, DWORD ms)
{
    const HANDLE waits[2] = {events, stop};
    const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, ms);
    // When both are set, WaitForMultipleObjects gives the lower index, so the socket's event wins
    // over the stop; Read's loop therefore asks taker.Stopping() on each pass as well.
    if (which == WAIT_OBJECT_0)
        return 1;
    if (which == WAIT_OBJECT_0 + 1)
        return -1;
    return 0;
}

}  // namespace

NetworkOpening::NetworkOpening(std::string name, NetworkName where, const LineSettings& line)
    : name_(std::move(name)),
      where_(std::move(where)),
      telnet_(line)
{
    // Manual-reset: a wait does not consume it, so one Interrupt stays visible to every later
    // wait, even when it comes before Read has begun.
    const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!stop)
        throw EComPort(PortError::SetupFailed, name_, base::Win32Reason(::GetLastError()));
    stop_ = reinterpret_cast<std::intptr_t>(stop);
    data_.reserve(4096);
}

NetworkOpening::~NetworkOpening()
{
    // Compared with -1 and not with a sign test, because a SOCKET is an unsigned handle; -1 is
    // INVALID_SOCKET in this type.
    if (socket_ != -1)
        ::closesocket(static_cast<SOCKET>(socket_));
    ::CloseHandle(reinterpret_cast<HANDLE>(stop_));
}

void NetworkOpening::Interrupt()
{
    ::SetEvent(reinterpret_cast<HANDLE>(stop_));
}

void NetworkOpening::Send(const std::vector<std::uint8_t>& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // A full send buffer gives WSAEWOULDBLOCK, a negative result like any other failure, and
        // the rest is dropped. After a short send the next call begins at the first byte not yet
        // taken.
        const int n = ::send(static_cast<SOCKET>(socket_), reinterpret_cast<const char*>(bytes.data() + sent),
                             static_cast<int>(bytes.size() - sent), 0);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

long NetworkOpening::Read(DeliveryTaker& taker)
{
    if (!SocketsStarted())
        return static_cast<long>(::WSAGetLastError());
    const HANDLE stop = reinterpret_cast<HANDLE>(stop_);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(NetworkPorts::kConnectMs);

    // Held by both Read and the detached thread, so whichever finishes last frees the addresses
    // and closes the event. A lookup that outlasts Read thus never touches anything of this
    // opening; its host and port are copies too.
    auto lookup = std::make_shared<Lookup>();
    std::thread([lookup, host = base::Widen(where_.host), port = std::to_wstring(where_.port)] {
        ADDRINFOW hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        ADDRINFOW* found = nullptr;
        const int error = ::GetAddrInfoW(host.c_str(), port.c_str(), &hints, &found);
        std::lock_guard lock(lookup->mutex);
        lookup->found = found;
        lookup->error = error;
        ::SetEvent(lookup->told);
    }).detach();
    {
        const HANDLE waits[2] = {lookup->told, stop};
        const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, MsLeft(deadline));
        // The lookup's event is first in the list, so a lookup that is done goes on even if a stop
        // came with it; the connection's wait sees the stop next.
        if (which == WAIT_OBJECT_0 + 1)
            return 0;
        if (which != WAIT_OBJECT_0)
            return NetworkPorts::kTimedOut;
    }
    std::unique_lock lock(lookup->mutex);
    if (lookup->error != 0 || !lookup->found) {
        // The code is GetAddrInfoW's own result, carried over in lookup, since the last error is
        // kept per thread and the call ran on another one.
        why_ = base::Win32Reason(static_cast<unsigned long>(lookup->error));
        return NetworkPorts::kNoSuchHost;
    }
    const WSAEVENT events = ::WSACreateEvent();
    // Closes the event on each way out of Read. The socket outlives it and stays non-blocking,
    // which ReadWaiting needs.
    struct Events {
        WSAEVENT handle;
        ~Events() { ::WSACloseEvent(handle); }
    } closeEvents{events};
    long error = NetworkPorts::kTimedOut;
    for (const ADDRINFOW* at = lookup->found; at && socket_ == -1; at = at->ai_next) {
        const SOCKET s = ::socket(at->ai_family, at->ai_socktype, at->ai_protocol);
        if (s == INVALID_SOCKET) {
            error = static_cast<long>(::WSAGetLastError());
            continue;
        }
        // Non-blocking from here on: the events say when to read.
        ::WSAEventSelect(s, events, FD_CONNECT);
        // WSAEWOULDBLOCK is the usual answer of a non-blocking connect: the attempt goes on, and
        // FD_CONNECT tells its outcome.
        if (::connect(s, at->ai_addr, static_cast<int>(at->ai_addrlen)) == SOCKET_ERROR
            && ::WSAGetLastError() != WSAEWOULDBLOCK) {
            error = static_cast<long>(::WSAGetLastError());
            ::closesocket(s);
            continue;
        }
        const int waited = Await(events, stop, MsLeft(deadline));
        if (waited < 0) {
            ::closesocket(s);
            return 0;
        }
        WSANETWORKEVENTS happened{};
        // FD_CONNECT comes for a refused connection as well as for a made one, so its error code
        // decides. The call also resets the event, which would otherwise end the next wait at
        // once.
        if (waited == 0 || ::WSAEnumNetworkEvents(s, events, &happened) == SOCKET_ERROR
            || !(happened.lNetworkEvents & FD_CONNECT) || happened.iErrorCode[FD_CONNECT_BIT] != 0) {
            error = waited == 0                            ? static_cast<long>(NetworkPorts::kTimedOut)
                : happened.iErrorCode[FD_CONNECT_BIT] != 0 ? static_cast<long>(happened.iErrorCode[FD_CONNECT_BIT])
                                                           : static_cast<long>(::WSAGetLastError());
            ::closesocket(s);
            continue;
        }
        socket_ = static_cast<std::intptr_t>(s);
    }
    lock.unlock();
    if (socket_ == -1)
        return error;
    const SOCKET s = static_cast<SOCKET>(socket_);
    // A network that went leaves no end to read: the system asks after a
    // quiet while, and a peer that does not answer is lost.
    const BOOL on = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    ::WSAEventSelect(s, events, FD_READ | FD_CLOSE);
    if (where_.protocol == NetworkName::Protocol::Rfc2217)
        Send(telnet_.Start());

    // One deadline for the whole wait for words: after bytes at 200 ms that decide nothing, 300 of
    // the 500 ms are left. From BecomeReady on, the wait is INFINITE.
    const Clock::time_point wordsBy = Clock::now() + std::chrono::milliseconds(NetworkPorts::kWordsMs);
    char buffer[4096];
    while (!taker.Stopping()) {
        const int waited = Await(events, stop, ready_ ? INFINITE : MsLeft(wordsBy));
        if (waited < 0)
            return 0;
        if (waited == 0) {
            // Silent: a quiet device, not the server's words.
            BecomeReady(taker);
            continue;
        }
        WSANETWORKEVENTS happened{};
        // Resets the event before the bytes are read, so that bytes arriving during the reading
        // set it again. Reset afterwards, it could hide them until the server sent more.
        if (::WSAEnumNetworkEvents(s, events, &happened) == SOCKET_ERROR)
            return static_cast<long>(::WSAGetLastError());
        // What waits is read until the socket would block; a close is seen
        // once all before it was read.
        for (;;) {
            const int got = ::recv(s, buffer, sizeof buffer, 0);
            if (got == 0)
                return EndOfStream();
            if (got < 0) {
                const int code = ::WSAGetLastError();
                // The usual end of the draining: nothing is left for now, and the outer loop waits
                // for the next event.
                if (code == WSAEWOULDBLOCK)
                    break;
                return static_cast<long>(code);
            }
            if (Received(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(got), taker)
                != Next::Go)
                return HearTheServerOut();
        }
        // Reached once the draining found no more bytes. A close with an error code, such as a
        // reset, gives that code; an orderly one ends as EndOfStream says.
        if (happened.lNetworkEvents & FD_CLOSE)
            return happened.iErrorCode[FD_CLOSE_BIT] != 0 ? static_cast<long>(happened.iErrorCode[FD_CLOSE_BIT])
                                                          : EndOfStream();
    }
    return 0;
}

long NetworkOpening::HearTheServerOut()
{
    // The rest of its words, for the reason, until it closes: a second at
    // most, and a line's worth.
    const SOCKET s = static_cast<SOCKET>(socket_);
    const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
    char buffer[256];
    while (said_.size() < 256 && MsLeft(until) > 0) {
        const int got = ::recv(s, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK))
            break;
        // Nothing there yet: the socket is tried again after up to 20 ms, since Read's event is
        // not at hand here.
        if (got < 0) {
            ::WaitForSingleObject(reinterpret_cast<HANDLE>(stop_), 20);
            continue;
        }
        said_.append(buffer, static_cast<std::size_t>(got));
    }
    return EndOfStream();
}

void NetworkOpening::ReadWaiting(DeliveryTaker& taker, std::size_t limit)
{
    // Until ready_, what waits may be the server's words and is not handed over. Afterwards
    // Received can only answer Go, so its result is left unused.
    if (socket_ == -1 || !ready_)
        return;
    char buffer[4096];
    std::size_t taken = 0;
    while (taken < limit) {
        const int got = ::recv(static_cast<SOCKET>(socket_), buffer, sizeof buffer, 0);
        if (got <= 0)
            return;
        Received(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(got), taker);
        taken += static_cast<std::size_t>(got);
    }
}

}  // namespace morvenal::link
