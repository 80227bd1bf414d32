#pragma once

// The system's requests that a program end, caught in one place for all
// three programs: SIGINT, SIGTERM and SIGHUP on Linux; Ctrl+C, Ctrl+Break
// and a closed console on Windows (EndRequests_linux.cpp,
// EndRequests_win.cpp).  A request is kept (EndRequested) and told, once
// per request, to the callback given, on a thread of its own: post it to
// the thread that ends the program.

#include <functional>

namespace morvenal::base {

// From now on.  With cutWaitsShort, a blocking call of the program (a
// sleep, a write to a stalled line) returns at a request instead of
// carrying on, so a loop that checks EndRequested() ends within its step.
void CatchEndRequests(std::function<void()> onRequest = {}, bool cutWaitsShort = false);
bool EndRequested();
// The program has done what it does at the end: on Windows a closing
// console gives the program until then, and no longer than four seconds,
// before the system ends the process.
void EndHandled();

}  // namespace morvenal::base
