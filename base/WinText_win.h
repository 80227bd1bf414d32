/*
 * Converts in two passes each way: the first call only measures, the second fills a string of that
 * size.
 */
#pragma once

// UTF-8 (the program's text everywhere) to and from the UTF-16 of Win32's
// W functions.

#include <windows.h>

#include <string>
#include <string_view>

namespace morvenal::base {

inline std::wstring Widen(std::string_view text)
{
    // The system call treats a length of 0 as an error.
    if (text.empty())
        return {};
    // With the length given, no terminator is needed or counted: the two bytes of "é" give a size
    // of 1.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

inline std::string Narrow(std::wstring_view wide)
{
    if (wide.empty())
        return {};
    // Counts bytes, not characters: a single "é" gives 2.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                           nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr, nullptr);
    return text;
}

}  // namespace morvenal::base
