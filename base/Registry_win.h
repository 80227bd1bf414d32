#pragma once

// Keys of HKEY_CURRENT_USER, for what the program takes away again of what
// it (or Qt under it) made there.

#include <windows.h>

namespace morvenal::base {

inline bool UserKeyIsThere(const wchar_t* key)
{
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    ::RegCloseKey(opened);
    return true;
}

// A key with nothing in it goes; one that holds anything, another
// program's keys or values, stays.
inline void RemoveUserKeyIfEmpty(const wchar_t* key)
{
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return;
    DWORD subkeys = 0, values = 0;
    const bool empty = ::RegQueryInfoKeyW(opened, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                                          nullptr, nullptr, nullptr, nullptr)
            == ERROR_SUCCESS
        && subkeys == 0 && values == 0;
    ::RegCloseKey(opened);
    if (empty)
        ::RegDeleteKeyW(HKEY_CURRENT_USER, key);
}

}  // namespace morvenal::base
