#pragma once

// The programs' lines on stderr, written in one place: "Morvenal: <line>",
// the line made visible (VisibleText), so that a name or a file's text in it
// can neither split the line nor drive the terminal, and flushed at once, so
// that a CI log sees it when it happens (Windows' run time buffers stderr
// into a pipe).

#include <string>

namespace morvenal::base {

// The program the lines are in the name of: "Morvenal" unless told.
void SetDiagnosticProgram(std::string name);
// How a whole line ("Morvenal: ...\n", UTF-8) reaches stderr; plain bytes
// unless told (a console on Windows wants its characters).
void SetDiagnosticWriter(void (*write)(const std::string& line));

void Diagnostic(const std::string& line);

}  // namespace morvenal::base
