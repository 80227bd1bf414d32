#include "base/FarWriter.h"

#include <io.h>

#include <cerrno>

namespace morvenal::base {

// Windows has no file system that is frozen for writes: files are written
// by the program itself.
void StartWritingProcess() {}

bool FarWriting()
{
    return false;
}

int WritingProcessId()
{
    return 0;
}

bool WrittenFile::Create(const std::filesystem::path& path, int& error)
{
    Close();
    errno = 0;
    file_ = ::_wfopen(path.c_str(), L"wb");
    if (!file_) {
        error = errno != 0 ? errno : EIO;
        return false;
    }
    // Unbuffered: each write goes to the system at once, and a failing one
    // tells how much of it got there.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    return true;
}

std::size_t WrittenFile::Write(const char* data, std::size_t size, int& error)
{
    if (!file_) {
        error = EBADF;
        return 0;
    }
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, size, file_);
    if (written != size)
        error = errno != 0 ? errno : EIO;
    return written;
}

void WrittenFile::CutTo(std::uint64_t size)
{
    if (file_)
        ::_chsize_s(::_fileno(file_), static_cast<long long>(size));
    Close();
}

void WrittenFile::Close()
{
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

Far FarReplace(const std::filesystem::path&, std::string_view, int&)
{
    return Far::NoWriter;
}

Far FarRemove(const std::filesystem::path&)
{
    return Far::NoWriter;
}

}  // namespace morvenal::base
