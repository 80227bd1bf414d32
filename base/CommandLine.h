#pragma once

// A program's arguments and the paths they name, as UTF-8 everywhere
// (CommandLine_linux.cpp, CommandLine_win.cpp).  On Windows the C run time's
// argv and narrow file names are in the ANSI code page, where a folder such
// as C:\Users\Иван or a name such as Müller may not be.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace morvenal::base {

// The arguments after the program's name.
std::vector<std::string> Utf8Arguments(int argc, char* argv[]);
// A path given as UTF-8, as the system opens it.
std::filesystem::path PathOfUtf8(const std::string& utf8);
// std::fopen of such a path.
std::FILE* OpenUtf8File(const std::string& utf8, const char* mode);

}  // namespace morvenal::base
