#include "base/MachineMemory.h"

#include <windows.h>

namespace morvenal::base {

std::uint64_t PhysicalMemoryBytes()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return ::GlobalMemoryStatusEx(&status) ? status.ullTotalPhys : 0;
}

}  // namespace morvenal::base
