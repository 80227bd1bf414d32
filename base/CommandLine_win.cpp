/*
 * Takes the arguments from the system's UTF-16 command line as UTF-8, and widens paths again for
 * the system.
 */
#include "base/CommandLine.h"

// shellapi.h stands on windows.h, which the text helpers bring.
#include "base/WinText_win.h"

#include <shellapi.h>

namespace morvenal::base {

std::vector<std::string> Utf8Arguments(int argc, char* argv[])
{
    int count = 0;
    // One block holds the array and its strings, so the single LocalFree must follow the last
    // Narrow.
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

std::filesystem::path PathOfUtf8(const std::string& utf8)
{
    return std::filesystem::path(Widen(utf8));
}

std::FILE* OpenUtf8File(const std::string& utf8, const char* mode)
{
    // _wfopen takes the mode as wide text too.
    return ::_wfopen(Widen(utf8).c_str(), Widen(mode).c_str());
}

}  // namespace morvenal::base
