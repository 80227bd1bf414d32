#pragma once

#include <filesystem>

namespace morvenal::base {

// Whatever the program writes replaces only a plain file: a FIFO would
// stall the writer until someone read it, a device node or a folder is not
// the program's to write over, and renaming a new file over one deletes it.
// A link leads to its target, as it does everywhere.  The one reason told
// when something else stands there:
inline constexpr const char* kNotAPlainFile = "Not a regular file";

// True when nothing is at path yet, or a plain file.
inline bool MayReplace(const std::filesystem::path& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    return !std::filesystem::exists(status) || std::filesystem::is_regular_file(status);
}

}  // namespace morvenal::base
