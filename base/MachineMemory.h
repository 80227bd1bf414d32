#pragma once

#include <cstdint>

namespace morvenal::base {

// The machine's physical memory in bytes, as the system tells it; 0 when
// it does not say (MachineMemory_linux.cpp, MachineMemory_win.cpp).
std::uint64_t PhysicalMemoryBytes();

}  // namespace morvenal::base
