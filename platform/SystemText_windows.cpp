#include "platform/SystemText.h"

#include "platform/Utf.h"

#include <cerrno>
#include <cstring>

#include <windows.h>

namespace platform {

std::wstring WidePath(const std::string &utf8) {
    const std::u16string u = FromUtf8(utf8);
    return std::wstring(u.begin(), u.end());
}

std::string NarrowText(const std::wstring &wide) { return ToUtf8(std::u16string(wide.begin(), wide.end())); }

namespace {

int ErrnoOf(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_DIRECTORY: return EISDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_READY:
    case ERROR_CRC:
    case ERROR_IO_DEVICE: return EIO;
    default: return 0;
    }
}

} // namespace

std::string ErrorText(std::uint32_t code) {
    if (const int e = ErrnoOf(code)) return std::strerror(e);
    wchar_t *text = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::wstring wide = n && text ? std::wstring(text, n) : std::wstring();
    if (text) ::LocalFree(text);
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.')) wide.pop_back();
    return wide.empty() ? "error " + std::to_string(code) : NarrowText(wide);
}

} // namespace platform
