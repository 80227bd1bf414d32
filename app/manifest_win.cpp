#include "manifest.h"

#include <windows.h>

#include <utility>

#include "base/PlainFile.h"
#include "base/SystemReason.h"
#include "base/WinText_win.h"

namespace {

using morvenal::base::Narrow;
using morvenal::base::Widen;
using morvenal::base::Win32Reason;

[[noreturn]] void Fail(const char* what, const std::string& path, const std::string& reason)
{
    throw EManifestWrite(std::string(what) + " \"" + path + "\": " + reason);
}

// A handle that closes itself.
struct Handle {
    HANDLE handle;
    ~Handle()
    {
        if (handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(handle);
    }
};

// A plain file on a disk, not a link planted at the path, a device or a pipe.
bool IsPlainFile(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info)
        && !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY));
}

bool HoldsExactly(const std::wstring& path, const std::string& text)
{
    const Handle in{::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    LARGE_INTEGER size{};
    if (in.handle == INVALID_HANDLE_VALUE || !IsPlainFile(in.handle) || !::GetFileSizeEx(in.handle, &size)
        || size.QuadPart != static_cast<LONGLONG>(text.size()))
        return false;
    std::string held(text.size(), '\0');
    DWORD got = 0;
    return ::ReadFile(in.handle, held.data(), static_cast<DWORD>(held.size()), &got, nullptr) && got == held.size()
        && held == text;
}

}  // namespace

void WriteManifestFile(const std::string& path, const std::string& text)
{
    // A file that already holds these bytes is left as it is: an installed
    // copy in a folder its users cannot write to must still start.
    const std::wstring wide = Widen(path);
    if (HoldsExactly(wide, text))
        return;
    // A link planted at the path is opened as itself, and refused.
    Handle out{::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
    if (out.handle == INVALID_HANDLE_VALUE)
        Fail("Cannot create file", path, Win32Reason(::GetLastError()));
    // Truncated only once it is known to be a plain file.
    if (!IsPlainFile(out.handle))
        Fail("Cannot create file", path, morvenal::base::kNotAPlainFile);
    if (!::SetEndOfFile(out.handle))
        Fail("Cannot create file", path, Win32Reason(::GetLastError()));
    DWORD written = 0;
    if (!::WriteFile(out.handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)
        || written != text.size())
        Fail("Cannot write file", path, Win32Reason(::GetLastError()));
    if (!::CloseHandle(std::exchange(out.handle, INVALID_HANDLE_VALUE)))
        Fail("Cannot write file", path, Win32Reason(::GetLastError()));
}

std::string RunningExecutablePath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            throw EManifestWrite("Cannot find the running executable: " + Win32Reason(::GetLastError()));
        if (length < path.size()) {
            path.resize(length);
            return Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}
