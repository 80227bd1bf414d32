#include "check/Platform.h"

#include "base/WinText_win.h"

namespace morvenal::check {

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
