// The raw byte source on Windows: an image file (or a disk or volume device path)
// opened read-only with sharing, read at positions through OVERLAPPED.
#include "platform/sources/ByteSource.h"

#include "platform/SystemText.h"
#include "platform/Utf.h"

#include <windows.h>
#include <winioctl.h>

namespace platform {

void LogRead(std::uint64_t, std::size_t) {}

std::shared_ptr<RawSource> RawSource::Open(const std::string &path, std::uint32_t *errorCode, std::string *error) {
    auto fail = [&](DWORD code, HANDLE h) -> std::shared_ptr<RawSource> {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
        if (errorCode) *errorCode = code;
        if (error) *error = ErrorText(code);
        return nullptr;
    };
    const std::wstring wide = WidePath(path);
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        // A folder cannot be opened as a file at all: say what it is.
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) code = ERROR_DIRECTORY;
        return fail(code, h);
    }
    std::shared_ptr<RawSource> s(new RawSource());
    s->handle_ = h;
    LARGE_INTEGER fileSize{};
    if (::GetFileSizeEx(h, &fileSize)) {
        s->size_ = static_cast<std::uint64_t>(fileSize.QuadPart);
        return s;
    }
    // A disk or volume device has no file size: ask the device.
    GET_LENGTH_INFORMATION length{};
    DWORD got = 0;
    if (!::DeviceIoControl(h, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &got, nullptr))
        return fail(::GetLastError(), INVALID_HANDLE_VALUE); // s closes h
    s->size_ = static_cast<std::uint64_t>(length.Length.QuadPart);
    s->blockDevice_ = true;
    return s;
}

RawSource::~RawSource() {
    if (handle_) ::CloseHandle(handle_);
}

bool RawSource::Read(std::uint64_t offset, void *buffer, std::size_t length) const {
    if (offset > size_ || length > size_ - offset) return false;
    auto *out = static_cast<std::uint8_t *>(buffer);
    while (length > 0) {
        // The position goes with each read, so threads never share a file pointer.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD ask = length > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length);
        DWORD got = 0;
        if (!::ReadFile(handle_, out, ask, &got, &at) || got == 0) return false;
        out += got;
        offset += got;
        length -= got;
    }
    return true;
}

void RawSource::WillNeed(std::uint64_t, std::uint64_t) const {}

} // namespace platform
