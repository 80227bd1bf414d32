#pragma once

// The program's writer threads: those that write to a disk and must never
// hold the window (a capture's, the remembered settings').  Each is started
// here and counted until its work returns, and the end of the program
// waits for them all by one rule: up to a limit, and then it ends anyway,
// saying what may be lost, and without running the destructors of statics
// a writer still in a system call may be using (EndWithoutWaitingFor).

#include <chrono>
#include <functional>

namespace morvenal::base {

// Runs work on a thread of its own, counted until it returns.
void StartWriter(std::function<void()> work);
// Whether every writer has returned within limit.
bool WaitForWriters(std::chrono::milliseconds limit);
// Ends the process at once with code, stdout and stderr flushed, for an end
// that left a writer behind: the statics it may use stay as they are.
[[noreturn]] void EndWithoutWaitingFor(int code);

}  // namespace morvenal::base
