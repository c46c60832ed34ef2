/*
 * Turns drive letters into Windows volume access: some functions ask the system about a mounted
 * drive by its root path, the others work on a handle of the volume device. A handle comes from
 * Open, goes through Control and Read, and is released by Close; Problem runs that whole cycle
 * itself as a trial. Failures come back as a result value plus the Windows error in code, which is
 * left untouched on success. No state is kept between calls.
 */
#include "platform/drives/LiveVolume.h"

#include "platform/SystemText.h"

#include <cwctype>
#include <vector>

#include <windows.h>
#include <winioctl.h>

namespace platform::live {

namespace {

// The trailing backslash is required: the volume-name and volume-information calls take a root
// such as "C:\", not "C:".
std::wstring Root(char letter) { return std::wstring{static_cast<wchar_t>(letter), L':', L'\\'}; }

std::string RequestFailure(const char *request, DWORD code) {
    return std::string("the volume answers no ") + request + " request (" + ErrorText(code) + ")";
}

} // namespace

// Strips the device prefix, then one trailing slash, and accepts only what is left as a letter and
// a colon: "\\.\d:\" becomes "d:\", then "d:", and gives 'D'. A longer path such as "C:\disk.img"
// keeps more than two characters and gives 0.
char DriveOfPath(const std::string &path) {
    std::string p = path;
    if (p.rfind("\\\\.\\", 0) == 0 || p.rfind("//./", 0) == 0) p.erase(0, 4);
    if (p.size() == 3 && (p[2] == '\\' || p[2] == '/')) p.pop_back();
    if (p.size() != 2 || p[1] != ':' || !std::iswalpha(static_cast<wint_t>(p[0]))) return 0;
    return static_cast<char>(std::towupper(static_cast<wint_t>(p[0])));
}

std::vector<char> FixedDrives() {
    std::vector<char> letters;
    // Each root takes four characters with its NUL, so 26 drives need 104 and a closing NUL; the
    // array leaves room beyond that.
    wchar_t roots[27 * 4 + 1] = {};
    const DWORD n = ::GetLogicalDriveStringsW(sizeof roots / sizeof roots[0] - 1, roots);
    // The call returns 0 on failure and the size it needs when the buffer is too small; both give
    // an empty list.
    if (n == 0 || n >= sizeof roots / sizeof roots[0]) return letters;
    // "C:\<NUL>D:\<NUL>...<NUL>"
    for (const wchar_t *root = roots; *root; root += wcslen(root) + 1)
        if (::GetDriveTypeW(root) == DRIVE_FIXED && root[0] >= L'A' && root[0] <= L'Z')
            letters.push_back(static_cast<char>(root[0]));
    return letters;
}

std::string VolumeName(char letter, std::uint32_t &code) {
    wchar_t name[MAX_PATH] = {};
    if (!::GetVolumeNameForVolumeMountPointW(Root(letter).c_str(), name, MAX_PATH)) {
        code = ::GetLastError();
        return {};
    }
    return NarrowText(name);
}

bool VolumeInformation(char letter, std::string &label, std::uint32_t &serial, std::string &fileSystem,
                       std::uint32_t &code) {
    wchar_t labelText[MAX_PATH + 1] = {}, fsName[MAX_PATH + 1] = {};
    DWORD serialNumber = 0, maxComponent = 0, flags = 0;
    if (!::GetVolumeInformationW(Root(letter).c_str(), labelText, MAX_PATH + 1, &serialNumber, &maxComponent, &flags,
                                 fsName, MAX_PATH + 1)) {
        code = ::GetLastError();
        return false;
    }
    label = NarrowText(labelText);
    serial = serialNumber;
    fileSystem = NarrowText(fsName);
    return true;
}

void *Open(char letter, std::uint32_t &code) {
    // Read access only: the requests used need no more, and the volume stays
    // usable by everyone else while it is read.
    const wchar_t device[] = {L'\\', L'\\', L'.', L'\\', static_cast<wchar_t>(letter), L':', 0};
    HANDLE h =
        ::CreateFileW(device, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        code = ::GetLastError();
        return nullptr;
    }
    return h;
}

void Close(void *volume) {
    if (volume) ::CloseHandle(volume);
}

std::string Problem(char letter) {
    std::uint32_t code = 0;
    // A denied open is told apart from other failures because the user can act on it.
    void *volume = Open(letter, code);
    if (!volume) {
        if (code == ERROR_ACCESS_DENIED) return "access to the volume device is denied; run as administrator";
        return "cannot open the volume device (" + ErrorText(code) + ")";
    }
    std::string why;
    NTFS_VOLUME_DATA_BUFFER data{};
    std::uint32_t got = 0;
    if (!Control(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, got, code)) {
        why = RequestFailure("volume-data", code);
    } else {
        // The answer is a header followed by the record itself, so the buffer grows with the
        // volume's record size: 1024-byte records need the header plus 1024 bytes.
        std::vector<std::uint8_t> out(sizeof(NTFS_FILE_RECORD_OUTPUT_BUFFER) + data.BytesPerFileRecordSegment);
        // Zeroed, it asks for record 0, the $MFT's own record, which an NTFS volume always has.
        NTFS_FILE_RECORD_INPUT_BUFFER first{};
        if (!Control(volume, FSCTL_GET_NTFS_FILE_RECORD, &first, sizeof first, out.data(),
                     static_cast<std::uint32_t>(out.size()), got, code))
            why = RequestFailure("file-record", code);
    }
    Close(volume);
    return why;
}

bool Control(void *volume, std::uint32_t request, const void *in, std::uint32_t inSize, void *out,
             std::uint32_t outSize, std::uint32_t &returned, std::uint32_t &code) {
    DWORD got = 0;
    const BOOL ok = ::DeviceIoControl(volume, request, const_cast<void *>(in), inSize, out, outSize, &got, nullptr);
    // Set on failure too, so the caller can see how much a partly answered request delivered.
    returned = got;
    if (!ok) code = ::GetLastError();
    return ok != 0;
}

bool Read(void *volume, std::uint64_t offset, void *buffer, std::uint32_t length, std::uint32_t &returned,
          std::uint32_t &code) {
    // The handle is opened without overlapped mode, so this only carries the position and the read
    // still blocks. Offset 0x100000200 splits into low 0x200 and high 1. Volume devices want
    // offset and length in whole sectors.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const BOOL ok = ::ReadFile(volume, buffer, length, &got, &at);
    returned = got;
    if (!ok) code = ::GetLastError();
    return ok != 0;
}

} // namespace platform::live
