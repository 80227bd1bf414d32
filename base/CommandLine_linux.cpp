#include "base/CommandLine.h"

namespace morvenal::base {

std::vector<std::string> Utf8Arguments(int argc, char* argv[])
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

// A Linux name is bytes, which need not be UTF-8: passed on untouched.
std::filesystem::path PathOfUtf8(const std::string& utf8)
{
    return std::filesystem::path(utf8);
}

std::FILE* OpenUtf8File(const std::string& utf8, const char* mode)
{
    return std::fopen(utf8.c_str(), mode);
}

}  // namespace morvenal::base
