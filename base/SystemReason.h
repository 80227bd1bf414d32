#pragma once

// The system's own words for why something failed, the one place every room
// takes them from.

#include <string>

namespace morvenal::base {

// "Permission denied" for EACCES: an errno (or a C run time's errno on
// Windows) in the system's words.
std::string ErrnoReason(int err);

#ifdef _WIN32
// "Access is denied" for 5: a Win32 error code in the system's words; the
// code itself when the system has none.
std::string Win32Reason(unsigned long code);
#endif

}  // namespace morvenal::base
