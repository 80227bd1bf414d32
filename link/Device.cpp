/*
 * Keeps one mutex-guarded, process-wide list of open devices, so that a way out that skips
 * destructors can still put their settings back.
 */
#include "Device.h"

#include "base/SystemReason.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace morvenal::link {

namespace {

// Never destroyed: exit() may reach LeaveAllAsFound after static destructors.
std::mutex& OpenDevicesMutex()
{
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::vector<Device*>& OpenDevices()
{
    static auto* devices = new std::vector<Device*>;
    return *devices;
}

}  // namespace

void Device::Register()
{
    std::lock_guard lock(OpenDevicesMutex());
    OpenDevices().push_back(this);
}

// The destructors call this before closing the handle; LeaveAllAsFound holds the same mutex
// throughout, so it cannot reach a listed device whose handle is already closed.
void Device::Unregister()
{
    std::lock_guard lock(OpenDevicesMutex());
    auto& devices = OpenDevices();
    devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
}

void Device::LeaveAllAsFound()
{
    std::lock_guard lock(OpenDevicesMutex());
    for (Device* device : OpenDevices())
        device->LeaveAsFound();
    // If a destructor still runs after this, its Unregister finds no match and erases nothing.
    OpenDevices().clear();
}

std::string Device::EndReason(long code) const
{
    // On Linux a read() of zero bytes ends Read with 0, which is no errno to look up.
    return code == 0 ? std::string("the device hung up") : base::NativeReason(code);
}

}  // namespace morvenal::link
