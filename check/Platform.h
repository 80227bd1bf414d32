#pragma once

// What morvenal-check meets differently on each system (Platform_linux.cpp,
// Platform_win.cpp): its text on a console.  The program's text is UTF-8
// throughout (its arguments and paths: base/CommandLine.h); on Windows a
// console shows bytes in its own code page, not as UTF-8.

#include <cstdio>
#include <string_view>

namespace morvenal::check {

// UTF-8 text to stdout or stderr.  A file or a pipe (a CI job's log) gets
// the bytes as they are; a console gets the characters.
void Write(std::FILE* stream, std::string_view utf8);

}  // namespace morvenal::check
