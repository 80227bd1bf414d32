#pragma once

#include <stdexcept>
#include <string>

// The application manifest beside the running executable, rewritten at every
// start: 22 lines, each ended by CR LF, no byte-order mark.

class EManifestWrite : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The manifest's text; name and description are inserted as they stand.
std::string ManifestText(const std::string& name, const std::string& description);

// The executable's full path with ".manifest" appended.
std::string ManifestPathFor(const std::string& executablePath);

// Creates or truncates the file and writes text, unless it already holds
// exactly that text; raises EManifestWrite naming the path and the system's
// reason.
void WriteManifestFile(const std::string& path, const std::string& text);

// The running executable's full path, as the system gives it.
std::string RunningExecutablePath();

// Writes the manifest beside the running executable.
void WriteManifest(const std::string& name, const std::string& description);
