#include "PlainFile.h"

#ifndef _WIN32
#include <sys/vfs.h>
#endif

namespace morvenal::base {

bool IsKernelFileSystem(unsigned long magic)
{
    // linux/magic.h, by value, so that the table reads the same anywhere.
    switch (magic) {
    case 0x9fa0:      // procfs
    case 0x62656572:  // sysfs
    case 0x64626720:  // debugfs
    case 0x74726163:  // tracefs
    case 0x73636673:  // securityfs
    case 0x27e0eb:    // cgroup
    case 0x63677270:  // cgroup2
    case 0x62656570:  // configfs
    case 0xcafe4a11:  // bpf
    case 0x1cd1:      // devpts
    case 0x6e736673:  // nsfs
    case 0xde5e81e4:  // efivarfs
    case 0x50495045:  // pipefs
    case 0x534f434b:  // sockfs
        return true;
    default:
        return false;
    }
}

bool MayReplace(const std::filesystem::path& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!std::filesystem::exists(status))
        return true;
    if (!std::filesystem::is_regular_file(status))
        return false;
#ifndef _WIN32
    struct statfs where {};
    if (::statfs(path.c_str(), &where) == 0 && IsKernelFileSystem(static_cast<unsigned long>(where.f_type)))
        return false;
#endif
    return true;
}

}  // namespace morvenal::base
