/*
 * Writes a side-by-side manifest next to the running executable. WriteManifest finds the
 * executable, builds the text and hands both to WriteManifestFile, which rewrites the file only
 * when its bytes differ. A failed comparison is no error, it only leads to the write; a failed
 * write ends in EManifestWrite.
 */
#include "manifest.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

std::string ManifestText(const std::string& name, const std::string& description)
{
    const std::string lines[] = {
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)",
        R"(<assembly xmlns="urn:schemas-microsoft-com:asm.v1")",
        R"(manifestVersion="1.0">)",
        R"(<assemblyIdentity)",
        R"(name=")" + name + R"(")",
        R"(processorArchitecture="x86")",
        R"(version="1.0.0.0")",
        R"(type="win32"/>)",
        "<description>" + description + "</description>",
        R"(<dependency>)",
        R"(<dependentAssembly>)",
        R"(<assemblyIdentity)",
        R"(type="win32")",
        R"(name="Microsoft.Windows.Common-Controls")",
        R"(version="6.0.0.0")",
        R"(processorArchitecture="x86")",
        R"(publicKeyToken="6595b64144ccf1df")",
        R"(language="*")",
        R"(/>)",
        R"(</dependentAssembly>)",
        R"(</dependency>)",
        R"(</assembly>)",
    };
    // HoldsExactly compares byte for byte, so a change to a line or its CRLF makes existing files
    // be rewritten at the next call.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

std::string ManifestPathFor(const std::string& executablePath)
{
    return executablePath + ".manifest";
}

namespace {

// err comes in by value because building the message may change errno.
[[noreturn]] void Fail(const char* what, const std::string& path, int err)
{
    throw EManifestWrite(std::string(what) + " \"" + path + "\": " + std::strerror(err));
}

}  // namespace

namespace {

// The program is often run as root: a symbolic link planted at the path must
// not lead the write to another file, and a FIFO must not stall the start.
constexpr int kNoSurprises = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

[[noreturn]] void FailNotRegular(const char* what, const std::string& path)
{
    throw EManifestWrite(std::string(what) + " \"" + path + "\": Not a regular file");
}

// A descriptor that closes itself.
struct Descriptor {
    // Negative when the open failed or the descriptor was taken out.
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool HoldsExactly(const std::string& path, const std::string& text)
{
    const Descriptor in{::open(path.c_str(), O_RDONLY | kNoSurprises)};
    struct stat info{};
    // A missing file or one of another size is settled here without reading its contents.
    if (in.fd < 0 || ::fstat(in.fd, &info) < 0 || !S_ISREG(info.st_mode)
        || info.st_size != static_cast<off_t>(text.size()))
        return false;
    std::string held(text.size(), '\0');
    std::size_t done = 0;
    while (done < held.size()) {
        const ssize_t n = ::read(in.fd, held.data() + done, held.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file got shorter after fstat.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return held == text;
}

}  // namespace

void WriteManifestFile(const std::string& path, const std::string& text)
{
    // A file that already holds these bytes is left as it is: an installed
    // copy in a folder its users cannot write to must still start.
    if (HoldsExactly(path, text))
        return;
    // The mode applies only to a file created here, less the umask; an existing one keeps its own.
    Descriptor out{::open(path.c_str(), O_WRONLY | O_CREAT | kNoSurprises, 0644)};
    if (out.fd < 0)
        Fail("Cannot create file", path, errno);
    struct stat info{};
    if (::fstat(out.fd, &info) < 0)
        Fail("Cannot create file", path, errno);
    // Truncated only once it is known to be a plain file.
    if (!S_ISREG(info.st_mode))
        FailNotRegular("Cannot create file", path);
    if (::ftruncate(out.fd, 0) < 0)
        Fail("Cannot create file", path, errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(out.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            Fail("Cannot write file", path, errno);
        // A write may take fewer bytes than asked; the next round goes on from there.
        done += static_cast<std::size_t>(n);
    }
    // Taken out before the close, so the destructor does not close the same number again. The
    // close is checked because some file systems report a failed write only then.
    const int fd = std::exchange(out.fd, -1);
    if (::close(fd) < 0)
        Fail("Cannot write file", path, errno);
}

void WriteManifest(const std::string& name, const std::string& description)
{
    std::error_code ec;
    // The error_code form keeps a failed lookup from being thrown as filesystem_error, so it can
    // be reported as EManifestWrite. For /opt/app/run the manifest is /opt/app/run.manifest.
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw EManifestWrite("Cannot find the running executable: " + ec.message());
    WriteManifestFile(ManifestPathFor(executable.string()), ManifestText(name, description));
}
