#include "TempFolder.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "morvenal-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempFolder::Link(const std::string& name, const std::string& target) const
{
    std::filesystem::create_symlink(target, path_ / name);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

bool MachineTestsAsked()
{
    const char* asked = std::getenv("MORVENAL_MACHINE_TESTS");
    return asked && std::string(asked) == "1";
}

SmallDisk::SmallDisk(const std::string& size)
{
    if (!MachineTestsAsked())
        why_ = "it changes the machine: set MORVENAL_MACHINE_TESTS=1 to mount a tmpfs (CI does)";
    else if (::mount("morvenal-small", folder_.Str().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     ("size=" + size).c_str()) != 0)
        why_ = std::string("cannot mount a small tmpfs here: ") + std::strerror(errno) + "; it needs root";
}

SmallDisk::~SmallDisk()
{
    if (Mounted())
        ::umount2(folder_.Str().c_str(), MNT_DETACH);
}
