#pragma once

// What morvenal-check meets differently on each system (Platform_linux.cpp,
// Platform_win.cpp): its arguments, the paths of the files it reads and
// writes, and its text on a console.  The program's text is UTF-8
// throughout; on Windows the C run time's argv and narrow file names are in
// the ANSI code page, where a folder such as C:\Users\Иван may not be, and a
// console shows bytes in its own code page, not as UTF-8.

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvenal::check {

// The arguments after the program's name, as UTF-8.
std::vector<std::string> Arguments(int argc, char* argv[]);

// A path given as UTF-8, as the system opens it.
std::filesystem::path FilePath(const std::string& utf8);

// UTF-8 text to stdout or stderr.  A file or a pipe (a CI job's log) gets
// the bytes as they are; a console gets the characters.
void Write(std::FILE* stream, std::string_view utf8);

}  // namespace morvenal::check
