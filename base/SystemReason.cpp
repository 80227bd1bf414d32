/*
 * Looks up the text for an error code, with NativeReason choosing the Win32 or errno table at
 * compile time.
 */
#include "SystemReason.h"

#include <system_error>

#ifdef _WIN32
#include "WinText_win.h"
#endif

namespace morvenal::base {

std::string ErrnoReason(int err)
{
    return std::generic_category().message(err);
}

std::string NativeReason(long code)
{
#ifdef _WIN32
    return Win32Reason(static_cast<unsigned long>(code));
#else
    return ErrnoReason(static_cast<int>(code));
#endif
}

#ifdef _WIN32
std::string Win32Reason(unsigned long code)
{
    wchar_t* buffer = nullptr;
    // The system allocates the buffer, hence LocalFree below. Inserts are ignored because no
    // arguments are passed for placeholders such as %1.
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                              | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length ? Narrow(std::wstring_view(buffer, length)) : std::string();
    if (buffer)
        ::LocalFree(buffer);
    // "Access is denied.\r\n" becomes "Access is denied", ready to stand inside a longer message.
    // Trimming comes first, so a text of nothing else also falls back to the number.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    if (text.empty())
        text = "system error " + std::to_string(code);
    return text;
}
#endif

}  // namespace morvenal::base
