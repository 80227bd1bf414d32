#include "Reader.h"

#include <windows.h>

namespace morvenal::link {

namespace {

// One overlapped operation and the event it signals.
struct Operation {
    Operation() { overlapped.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~Operation() { ::CloseHandle(overlapped.hEvent); }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;
    OVERLAPPED overlapped{};
};

}  // namespace

Reader::Reader(Device& device, std::function<void()> wake) : device_(device), wake_(std::move(wake))
{
    stopHandle_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this] { Run(); });
}

Reader::~Reader()
{
    Stop();
    ::CloseHandle(stopHandle_);
}

void Reader::Interrupt()
{
    ::SetEvent(stopHandle_);
}

void Reader::DrainDriver()
{
    const HANDLE handle = device_.Handle();
    Operation reading;
    std::vector<std::uint8_t> buffer;
    std::size_t taken = 0;
    while (taken < kDrainLimit) {
        // Only what the driver counts now; a read of that much does not wait.
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(handle, &errors, &status) || status.cbInQue == 0)
            return;
        buffer.resize(status.cbInQue);
        DWORD got = 0;
        if (!::ReadFile(handle, buffer.data(), status.cbInQue, nullptr, &reading.overlapped)
            && ::GetLastError() != ERROR_IO_PENDING)
            return;
        if (!::GetOverlappedResult(handle, &reading.overlapped, &got, TRUE) || got == 0)
            return;
        // The taker takes these itself, at once: no one to wake.
        Append(buffer.data(), got);
        taken += got;
    }
}

// The component's own way: wait for EV_RXCHAR, then take what ClearCommError
// counts with one ReadFile, as one delivery.  A failure of any of them that
// is not our stop means the device has gone.
void Reader::Run()
{
    const HANDLE handle = device_.Handle();
    Operation waiting, reading;
    std::vector<std::uint8_t> buffer;
    long error = 0;

    // Waits for op, or for a stop; after a stop the operation is ended, and
    // the system is done with it before it goes out of scope.
    const auto await = [&](Operation& op, DWORD& transferred) {
        const HANDLE events[2] = {op.overlapped.hEvent, stopHandle_};
        if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) {
            // A wait on the line ends with mask 0 when the mask changes.
            ::SetCommMask(handle, 0);
            ::CancelIoEx(handle, &op.overlapped);
            ::GetOverlappedResult(handle, &op.overlapped, &transferred, TRUE);
            return false;
        }
        if (!::GetOverlappedResult(handle, &op.overlapped, &transferred, FALSE)) {
            error = static_cast<long>(::GetLastError());
            return false;
        }
        return true;
    };

    if (!::SetCommMask(handle, EV_RXCHAR)) {
        End(static_cast<long>(::GetLastError()));
        return;
    }
    while (!Stopping()) {
        // What came while nobody waited is taken before the next wait, so a
        // byte that lands between a read and the wait is not left waiting.
        DWORD errors = 0;
        COMSTAT status{};
        if (!::ClearCommError(handle, &errors, &status)) {
            error = static_cast<long>(::GetLastError());
            break;
        }
        if (status.cbInQue > 0) {
            buffer.resize(status.cbInQue);
            DWORD got = 0;
            if (!::ReadFile(handle, buffer.data(), status.cbInQue, nullptr, &reading.overlapped)
                && ::GetLastError() != ERROR_IO_PENDING) {
                error = static_cast<long>(::GetLastError());
                break;
            }
            if (!await(reading, got))
                break;
            if (got > 0)
                Deliver(buffer.data(), got);
            continue;
        }
        DWORD mask = 0, unused = 0;
        if (!::WaitCommEvent(handle, &mask, &waiting.overlapped) && ::GetLastError() != ERROR_IO_PENDING) {
            error = static_cast<long>(::GetLastError());
            break;
        }
        if (!await(waiting, unused))
            break;
    }
    End(error);
}

}  // namespace morvenal::link
