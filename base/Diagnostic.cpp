#include "base/Diagnostic.h"

#include <cstdio>
#include <mutex>

#include "base/Visible.h"

namespace morvenal::base {

namespace {

void WriteBytes(const std::string& line)
{
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}

// Set once at the start, before any thread writes.
struct Target {
    std::string program = "Morvenal";
    void (*write)(const std::string&) = WriteBytes;
    std::mutex mutex;
};

Target& TheTarget()
{
    static Target target;
    return target;
}

}  // namespace

void SetDiagnosticProgram(std::string name)
{
    std::lock_guard lock(TheTarget().mutex);
    TheTarget().program = std::move(name);
}

void SetDiagnosticWriter(void (*write)(const std::string& line))
{
    std::lock_guard lock(TheTarget().mutex);
    TheTarget().write = write ? write : WriteBytes;
}

void Diagnostic(const std::string& line)
{
    Target& target = TheTarget();
    // Lines from the writer threads and the window thread stay whole.
    std::lock_guard lock(target.mutex);
    target.write(target.program + ": " + VisibleText(line) + "\n");
}

}  // namespace morvenal::base
