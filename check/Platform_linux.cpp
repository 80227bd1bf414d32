#include "check/Platform.h"

namespace morvenal::check {

std::vector<std::string> Arguments(int argc, char* argv[])
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

// A Linux name is bytes, which need not be UTF-8: passed on untouched.
std::filesystem::path FilePath(const std::string& utf8)
{
    return std::filesystem::path(utf8);
}

void Write(std::FILE* stream, std::string_view utf8)
{
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
}

}  // namespace morvenal::check
