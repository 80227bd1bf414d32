/*
 * Assembles the manifest text in memory and hands it, with a path derived from the running
 * executable, to WriteManifestFile, which each platform implements for itself.
 */
#include "manifest.h"

#include "Version.h"

std::string ManifestText(const std::string& name, const std::string& description)
{
    const std::string lines[] = {
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)",
        R"(<assembly xmlns="urn:schemas-microsoft-com:asm.v1")",
        R"(manifestVersion="1.0">)",
        R"(<assemblyIdentity)",
        R"(name=")" + name + R"(")",
        R"(processorArchitecture="x86")",
        R"(version=")" + std::string(morvenal::kVersion) + R"(")",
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
    // The line break also separates the attributes: without it "<assemblyIdentity" and "type="
    // would run together into one word.
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text;
}

std::string ManifestPathFor(const std::string& executablePath)
{
    // Appended after any extension, not in place of it: "C:\a\b.exe" gives "C:\a\b.exe.manifest".
    return executablePath + ".manifest";
}

void WriteManifest(const std::string& name, const std::string& description)
{
    // EManifestWrite from either step passes through to the caller.
    WriteManifestFile(ManifestPathFor(RunningExecutablePath()), ManifestText(name, description));
}
