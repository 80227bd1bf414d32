#include "manifest.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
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

[[noreturn]] void Fail(const char* what, const std::string& path, int err)
{
    throw EManifestWrite(std::string(what) + " \"" + path + "\": " + std::strerror(err));
}

}  // namespace

namespace {

bool HoldsExactly(const std::string& path, const std::string& text)
{
    std::ifstream in(path, std::ios::binary);
    std::string held(text.size() + 1, '\0');
    in.read(held.data(), static_cast<std::streamsize>(held.size()));
    return static_cast<std::size_t>(in.gcount()) == text.size() && held.compare(0, text.size(), text) == 0;
}

}  // namespace

void WriteManifestFile(const std::string& path, const std::string& text)
{
    // A file that already holds these bytes is left as it is: an installed
    // copy in a folder its users cannot write to must still start.
    if (HoldsExactly(path, text))
        return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail("Cannot create file", path, errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            Fail("Cannot write file", path, err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) < 0)
        Fail("Cannot write file", path, errno);
}

void WriteManifest(const std::string& name, const std::string& description)
{
    std::error_code ec;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw EManifestWrite("Cannot find the running executable: " + ec.message());
    WriteManifestFile(ManifestPathFor(executable.string()), ManifestText(name, description));
}
