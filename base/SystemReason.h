#pragma once

// The system's own words for why something failed, the one place every room
// takes them from.

#include <string>

namespace morvenal::base {

// "Permission denied" for EACCES: an errno (or a C run time's errno on
// Windows) in the system's words.
std::string ErrnoReason(int err);

// The reason for a code of the system's own kind: an errno on Linux, a
// Win32 error code on Windows (what a port's reader ends with).
std::string NativeReason(long code);

#ifdef _WIN32
// "Access is denied" for 5: a Win32 error code in the system's words; the
// code itself when the system has none.
std::string Win32Reason(unsigned long code);
#endif

}  // namespace morvenal::base
