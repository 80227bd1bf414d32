#pragma once

#include <filesystem>

namespace morvenal::base {

// Whatever the program writes replaces only a plain file on a real file
// system: a FIFO would stall the writer until someone read it, a device node
// or a folder is not the program's to write over, renaming a new file over
// one deletes it, and a file of the kernel's own (procfs, sysfs and the
// like) changes the system when written, even as it looks plain.  A link
// leads to its target, as it does everywhere.  The one reason told when
// something else stands there:
inline constexpr const char* kNotAPlainFile = "Not a regular file";

// True when nothing is at path yet, or a plain file on a real file system.
bool MayReplace(const std::filesystem::path& path);

// Whether a file system, by the kernel's magic number for it (statfs's
// f_type), is one of the kernel's own views rather than storage.
bool IsKernelFileSystem(unsigned long magic);

}  // namespace morvenal::base
