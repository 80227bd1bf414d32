/*
 * Finds a process's open descriptors on a file by comparing device and inode through its /proc fd
 * folder, and adds up this process's CPU time.
 */
#include "ProcessProbes.h"

#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>

FileIdentity IdentityOf(const std::string& path)
{
    struct stat target {};
    // Inode 0 stands for no file: DescriptorsOpenOn then returns 0 without looking.
    if (::stat(path.c_str(), &target) < 0)
        return {};
    return {target.st_dev, target.st_ino};
}

int DescriptorsOpenOn(const FileIdentity& file, const std::string& pid)
{
    // By identity, not by name: the process may see the file under another
    // path, in a mount namespace of its own.
    if (file.inode == 0)
        return 0;
    int count = 0;
    // With an error code, a process that has already ended gives an empty walk here, not an
    // exception.
    std::error_code gone;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + pid + "/fd", gone)) {
        struct stat opened {};
        if (::stat(entry.path().c_str(), &opened) == 0 && opened.st_dev == file.device && opened.st_ino == file.inode)
            ++count;
    }
    return count;
}

int DescriptorsOpenOn(const std::string& path, const std::string& pid)
{
    return DescriptorsOpenOn(IdentityOf(path), pid);
}

double ProcessCpuMs()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}
