#pragma once

// What the system tells about a serial device before and beside its use:
// on Linux the kernel's sysfs and /proc (whether it may be taken, which USB
// device it is), on Windows the device registry (which adapter it is).  Each
// takes folders or a record source as a parameter, so tests can feed it.

#ifdef _WIN32
#include "DeviceRegistry_win.h"
namespace morvenal::link {
using SystemView = DeviceRegistry;
}
#else
#include "KernelView_linux.h"
namespace morvenal::link {
using SystemView = KernelView;
}
#endif
