#include "check/Platform.h"

// shellapi.h stands on windows.h, which the text helpers bring.
#include "base/WinText_win.h"

#include <shellapi.h>

namespace morvenal::check {

std::vector<std::string> Arguments(int argc, char* argv[])
{
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(base::Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

std::filesystem::path FilePath(const std::string& utf8)
{
    return std::filesystem::path(base::Widen(utf8));
}

void Write(std::FILE* stream, std::string_view utf8)
{
    const HANDLE handle = ::GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !::GetConsoleMode(handle, &mode)) {
        std::fwrite(utf8.data(), 1, utf8.size(), stream);
        return;
    }
    // What the C run time still holds goes first, so that the lines keep
    // their order.
    std::fflush(stream);
    const std::wstring wide = base::Widen(utf8);
    DWORD written = 0;
    ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

}  // namespace morvenal::check
