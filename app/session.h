#pragma once

// How the program meets the system at its start and its end, which differs
// between systems (session_linux.cpp, session_win.cpp):
// - a failure before any window is shown as the system shows a program's
//   last-chance error, and ends the program with code 1;
// - the system's requests to end (SIGTERM, SIGINT and SIGHUP on Linux;
//   Ctrl+C, a closed console and the end of the session on Windows) end the
//   program as closing its window does, with the port put back as found.

#include <string>

namespace morvenal::session {

// First thing in main: on Windows a window program started from a console
// joins it, so that its error lines reach it and Ctrl+C or closing it end the
// program; nothing to do on Linux.
void Begin();

// Whether what the program says on stderr is seen: a terminal, a console or
// a file takes it.  Started from a shortcut or a menu, nobody reads it, and a
// bad command line is told in a box instead.
bool ErrorLinesSeen();

// The "Application Error" box with message, the same line on stderr; returns
// the exit code.
int ReportStartFailure(int argc, char* argv[], const std::string& message);

// Once the application object exists.  Until WindowUp() only the start-up's
// modal boxes run and no port is open, so a request to end ends the program
// at once, rather than letting the start-up carry on behind it.
void QuitOnSystemRequests();
void WindowUp();
// From any thread: the program ends as closing its window ends it, or at
// once while only the start-up's boxes are up.  What a system's request to
// end does, on either system.
void QuitAsClosingDoes();

// The event loop has returned and the window, with its port, is gone.
void Ended();

}  // namespace morvenal::session
