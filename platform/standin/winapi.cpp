// The volume calls served from the drive table's sources: image files and
// block devices through the image reader, the system's own drives (Windows)
// through the system.
#include "platform/standin/winapi.h"
#include "platform/drives/DriveTable.h"
#include "platform/drives/LiveVolume.h"
#include "platform/Utf.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace win {

namespace {

thread_local DWORD t_lastError = 0;

struct OpenVolume {
    platform::Drive Drive;
    std::shared_ptr<platform::ByteSource> Source;
    std::shared_ptr<const platform::NtfsImage> Image; // the drive's; null when not a usable NTFS volume
    std::unique_ptr<platform::RecordCursor> Cursor;   // this handle's place in the image's records
    void *Live = nullptr;                             // the system's volume device, for a live drive
    std::int64_t Pointer = 0;
    OpenVolume() = default;
    OpenVolume(const OpenVolume &) = delete;
    OpenVolume &operator=(const OpenVolume &) = delete;
    ~OpenVolume() {
        Cursor.reset(); // before the image it reads
        platform::live::Close(Live);
    }
};

std::mutex g_handlesMutex;
std::map<std::uintptr_t, std::unique_ptr<OpenVolume>> g_handles;
std::uintptr_t g_nextHandle = 0x100;

BOOL Fail(DWORD code) {
    t_lastError = code;
    return 0;
}

// "C:\", "C:" or "c": the drive of a root path.
std::optional<platform::Drive> DriveOfRoot(const char *root) {
    if (!root || !root[0]) return std::nullopt;
    char c = root[0];
    if (root[1] != 0 && root[1] != ':') return std::nullopt;
    if (root[1] == ':' && root[2] != 0 && !((root[2] == '\\' || root[2] == '/') && root[3] == 0)) return std::nullopt;
    return platform::FindDrive(c);
}

bool CopyOut(const std::string &text, char *buffer, DWORD size) {
    if (!buffer || text.size() + 1 > size) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

// Bumped by every close, so a thread's remembered handle is looked up again
// after any close (handle values are never reused).
std::atomic<std::uint64_t> g_closes{0};

OpenVolume *Lookup(HANDLE h) {
    // A walk asks through the same handle a million times: the last answer
    // of this thread is kept while no handle has been closed.
    thread_local struct {
        HANDLE Handle = nullptr;
        OpenVolume *Volume = nullptr;
        std::uint64_t Closes = 0;
    } last;
    const std::uint64_t closes = g_closes.load(std::memory_order_acquire);
    if (h && last.Handle == h && last.Closes == closes) return last.Volume;
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(h));
    OpenVolume *found = it == g_handles.end() ? nullptr : it->second.get();
    if (found) last = {h, found, closes};
    return found;
}

BOOL VolumeInformationOut(std::string labelText, DWORD volSerial, const std::string &fs, char *label, DWORD labelSize,
                          DWORD *serial, DWORD *maxComponent, DWORD *fsFlags, char *fsName, DWORD fsNameSize) {
    if (label && labelSize) {
        if (labelText.size() + 1 > labelSize) labelText.resize(labelSize - 1);
        std::memcpy(label, labelText.c_str(), labelText.size() + 1);
    }
    if (serial) *serial = volSerial;
    if (maxComponent) *maxComponent = 255;
    if (fsFlags) *fsFlags = 0x00080000; // read-only volume: nothing here ever writes
    if (fsName && !CopyOut(fs, fsName, fsNameSize)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    return 1;
}

BOOL LiveVolumeInformation(const platform::Drive &d, char *label, DWORD labelSize, DWORD *serial, DWORD *maxComponent,
                           DWORD *fsFlags, char *fsName, DWORD fsNameSize) {
    std::string labelText, fs;
    DWORD volSerial = 0, code = 0;
    if (!platform::live::VolumeInformation(d.Letter, labelText, volSerial, fs, code)) return Fail(code);
    return VolumeInformationOut(labelText, volSerial, fs, label, labelSize, serial, maxComponent, fsFlags, fsName,
                                fsNameSize);
}

// Registers an opened volume under a handle of its own.
HANDLE AddHandle(std::unique_ptr<OpenVolume> vol) {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    std::uintptr_t h = g_nextHandle;
    g_nextHandle += 4;
    g_handles[h] = std::move(vol);
    return reinterpret_cast<HANDLE>(h);
}

} // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

BOOL GetVolumeNameForVolumeMountPointA(const char *mountPoint, char *volumeName, DWORD length) {
    auto d = DriveOfRoot(mountPoint);
    if (!d) return Fail(ERROR_FILE_NOT_FOUND);
    DWORD code = 0;
    if (d->Live) {
        const std::string name = platform::live::VolumeName(d->Letter, code);
        if (name.empty()) return Fail(code);
        return CopyOut(name, volumeName, length) ? 1 : Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (!platform::SourceOf(*d, &code, nullptr)) return Fail(code);
    if (!CopyOut("\\\\?\\" + d->Guid + "\\", volumeName, length)) return Fail(ERROR_INSUFFICIENT_BUFFER);
    return 1;
}

BOOL GetVolumeInformationA(const char *root, char *label, DWORD labelSize, DWORD *serial, DWORD *maxComponent,
                           DWORD *fsFlags, char *fsName, DWORD fsNameSize) {
    auto d = DriveOfRoot(root);
    if (!d) return Fail(ERROR_FILE_NOT_FOUND);
    if (d->Live) return LiveVolumeInformation(*d, label, labelSize, serial, maxComponent, fsFlags, fsName, fsNameSize);
    // A volume of the machine not opened yet: what its discovery found, so
    // that building the menu asks for no password.
    if (d->Discovered && !d->Source)
        return VolumeInformationOut(d->Found.Label, 0, platform::discovery::FileSystemName(d->Found.FileSystem).c_str(),
                                    label, labelSize, serial, maxComponent, fsFlags, fsName, fsNameSize);
    DWORD code = 0;
    auto src = platform::SourceOf(*d, &code, nullptr);
    if (!src) return Fail(code);
    // A saved scan: what its file said once read.
    if (d->SavedScan)
        return VolumeInformationOut(d->SavedLabel, static_cast<DWORD>(d->Serial), "NTFS", label, labelSize, serial,
                                    maxComponent, fsFlags, fsName, fsNameSize);
    if (d->Fs == platform::FsKind::NTFS) {
        // The label is in $Volume's record; a bare $MFT has no boot sector
        // to give a serial number.
        auto img = platform::ImageOf(*d, nullptr);
        if (!img) return Fail(ERROR_FILE_CORRUPT);
        return VolumeInformationOut(platform::ToUtf8(img->Label()), static_cast<DWORD>(img->Geometry().Serial),
                                    "NTFS", label, labelSize, serial, maxComponent, fsFlags, fsName, fsNameSize);
    }
    std::uint8_t s[512];
    if (!src->Read(d->Offset, s, sizeof s)) return Fail(ERROR_UNRECOGNIZED_VOLUME);
    const ntfs::Bytes sector(s, sizeof s);
    const platform::FsKind fs = ntfs::IdentifyBootSector(sector);
    std::string labelText;
    std::uint64_t volSerial = 0;
    switch (fs) {
    case platform::FsKind::FAT12:
    case platform::FsKind::FAT16:
    case platform::FsKind::FAT32:
        labelText = ntfs::FatLabel(fs, sector);
        volSerial = ntfs::SerialOf(fs, sector);
        break;
    case platform::FsKind::exFAT: volSerial = ntfs::SerialOf(fs, sector); break;
    default: return Fail(ERROR_UNRECOGNIZED_VOLUME);
    }
    return VolumeInformationOut(labelText, static_cast<DWORD>(volSerial), platform::FsKindName(fs), label, labelSize,
                                serial, maxComponent, fsFlags, fsName, fsNameSize);
}

HANDLE CreateFileA(const char *fileName, DWORD, DWORD, void *, DWORD, DWORD, HANDLE) {
    if (!fileName) {
        t_lastError = ERROR_INVALID_PARAMETER;
        return INVALID_HANDLE_VALUE;
    }
    std::string name = fileName;
    if (name.size() > 4 && name.back() == '\\') name.pop_back();
    std::optional<platform::Drive> d;
    if (name.rfind("\\\\.\\", 0) == 0 || name.rfind("\\\\?\\", 0) == 0) {
        std::string rest = name.substr(4);
        if (rest.size() == 2 && rest[1] == ':') d = platform::FindDrive(rest[0]);
        else
            d = platform::FindDriveByGuid(rest);
    }
    if (!d) {
        t_lastError = ERROR_FILE_NOT_FOUND;
        return INVALID_HANDLE_VALUE;
    }
    auto vol = std::make_unique<OpenVolume>();
    vol->Drive = *d;
    DWORD code = 0;
    if (d->Live) {
        vol->Live = platform::live::Open(d->Letter, code);
        if (!vol->Live) {
            t_lastError = code;
            return INVALID_HANDLE_VALUE;
        }
        return AddHandle(std::move(vol));
    }
    vol->Source = platform::SourceOf(*d, &code, nullptr);
    if (!vol->Source) {
        t_lastError = code;
        return INVALID_HANDLE_VALUE;
    }
    if (d->Fs == platform::FsKind::NTFS) vol->Image = platform::ImageOf(*d, nullptr);
    if (vol->Image) vol->Cursor = std::make_unique<platform::RecordCursor>(*vol->Image);
    return AddHandle(std::move(vol));
}

BOOL CloseHandle(HANDLE object) {
    std::lock_guard<std::mutex> lock(g_handlesMutex);
    if (g_handles.erase(reinterpret_cast<std::uintptr_t>(object)) == 0) return Fail(ERROR_INVALID_HANDLE);
    g_closes.fetch_add(1, std::memory_order_acq_rel);
    return 1;
}

namespace {

BOOL VolumeBitmap(const OpenVolume &v, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned) {
    // A bare $MFT has no volume whose clusters it could say.
    if (!v.Image || v.Image->BareMft()) return Fail(ERROR_INVALID_FUNCTION);
    VOLUME_BITMAP_BUFFER_HEADER head{};
    if (!in || inSize < sizeof(STARTING_LCN_INPUT_BUFFER) || !out) return Fail(ERROR_INVALID_PARAMETER);
    if (outSize < sizeof head) return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(&head.StartingLcn, in, sizeof head.StartingLcn);
    const std::int64_t total = v.Image->Geometry().TotalClusters;
    if (head.StartingLcn < 0 || head.StartingLcn >= total) return Fail(ERROR_INVALID_PARAMETER);
    std::vector<std::uint8_t> bits;
    if (!v.Image->ClusterBitmap(bits)) return Fail(ERROR_IO_DEVICE);
    head.StartingLcn &= ~std::int64_t{7};
    head.BitmapSize = total - head.StartingLcn;
    const auto from = static_cast<std::size_t>(head.StartingLcn / 8);
    const auto want = static_cast<std::size_t>((head.BitmapSize + 7) / 8);
    const std::size_t room = std::min<std::size_t>(want, outSize - sizeof head);
    auto *to = static_cast<std::uint8_t *>(out);
    std::memcpy(to, &head, sizeof head);
    // Bytes of the bitmap the source does not hold mark nothing.
    const std::size_t held = from < bits.size() ? std::min(room, bits.size() - from) : 0;
    if (held) std::memcpy(to + sizeof head, bits.data() + from, held);
    std::memset(to + sizeof head + held, 0, room - held);
    if (returned) *returned = static_cast<DWORD>(sizeof head + room);
    return room < want ? Fail(ERROR_MORE_DATA) : 1;
}

} // namespace

BOOL DeviceIoControl(HANDLE device, DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned,
                     void *) {
    OpenVolume *v = Lookup(device);
    if (returned) *returned = 0;
    if (!v) return Fail(ERROR_INVALID_HANDLE);
    if (v->Live && (code == FSCTL_VOLARIX_EXTENSION_RECORDS || code == FSCTL_VOLARIX_FILE_RECORD_AT_OR_ABOVE))
        return Fail(ERROR_INVALID_FUNCTION);
    if (v->Live) {
        DWORD got = 0, error = 0;
        if (!platform::live::Control(v->Live, code, in, inSize, out, outSize, got, error)) return Fail(error);
        if (returned) *returned = got;
        return 1;
    }
    switch (code) {
    case FSCTL_GET_NTFS_VOLUME_DATA: {
        if (!v->Image) return Fail(ERROR_INVALID_FUNCTION);
        if (!out || outSize < sizeof(NTFS_VOLUME_DATA_BUFFER)) return Fail(ERROR_INSUFFICIENT_BUFFER);
        NTFS_VOLUME_DATA_BUFFER data;
        if (DWORD e = v->Image->VolumeData(data)) return Fail(e);
        std::memcpy(out, &data, sizeof data);
        if (returned) *returned = sizeof data;
        return 1;
    }
    case FSCTL_GET_NTFS_FILE_RECORD:
    case FSCTL_VOLARIX_FILE_RECORD_AT_OR_ABOVE: {
        if (!v->Image) return Fail(ERROR_INVALID_FUNCTION);
        if (!in || inSize < sizeof(NTFS_FILE_RECORD_INPUT_BUFFER) || !out) return Fail(ERROR_INVALID_PARAMETER);
        std::int64_t n;
        std::memcpy(&n, in, 8);
        DWORD got = 0;
        const bool up = code == FSCTL_VOLARIX_FILE_RECORD_AT_OR_ABOVE;
        if (DWORD e = v->Image->FileRecord(*v->Cursor, n, static_cast<std::uint8_t *>(out), outSize, &got, up))
            return Fail(e);
        if (returned) *returned = got;
        return 1;
    }
    case FSCTL_GET_VOLUME_BITMAP: return VolumeBitmap(*v, in, inSize, out, outSize, returned);
    case FSCTL_VOLARIX_EXTENSION_RECORDS: {
        if (!v->Image || !v->Image->BareMft()) return Fail(ERROR_INVALID_FUNCTION);
        if (!in || inSize < 8 || !out) return Fail(ERROR_INVALID_PARAMETER);
        std::int64_t base;
        std::memcpy(&base, in, 8);
        const std::vector<std::int64_t> found = v->Image->ExtensionRecords(base);
        if (found.size() * 8 > outSize) return Fail(ERROR_INSUFFICIENT_BUFFER);
        if (!found.empty()) std::memcpy(out, found.data(), found.size() * 8);
        if (returned) *returned = static_cast<DWORD>(found.size() * 8);
        return 1;
    }
    default: return Fail(ERROR_INVALID_FUNCTION);
    }
}

BOOL SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t *newPointer, DWORD moveMethod) {
    OpenVolume *v = Lookup(file);
    if (!v) return Fail(ERROR_INVALID_HANDLE);
    std::int64_t base = moveMethod == 0 ? 0 : moveMethod == 1 ? v->Pointer : static_cast<std::int64_t>(v->Drive.Length);
    if (moveMethod > 2 || base + distance < 0) return Fail(ERROR_INVALID_PARAMETER);
    v->Pointer = base + distance;
    if (newPointer) *newPointer = v->Pointer;
    return 1;
}

BOOL ReadFile(HANDLE file, void *buffer, DWORD toRead, DWORD *bytesRead, void *) {
    OpenVolume *v = Lookup(file);
    if (bytesRead) *bytesRead = 0;
    if (!v) return Fail(ERROR_INVALID_HANDLE);
    auto pos = static_cast<std::uint64_t>(v->Pointer);
    if (v->Live) {
        DWORD got = 0, error = 0;
        if (!platform::live::Read(v->Live, pos, buffer, toRead, got, error)) return Fail(error);
        v->Pointer += got;
        if (bytesRead) *bytesRead = got;
        return 1;
    }
    // A bare $MFT has no volume to read clusters from.
    if (v->Drive.BareMft) return Fail(ERROR_IO_DEVICE);
    if (pos >= v->Drive.Length) return 1;
    std::uint64_t n = std::min<std::uint64_t>(toRead, v->Drive.Length - pos);
    if (!v->Source->Read(v->Drive.Offset + pos, buffer, n)) return Fail(ERROR_IO_DEVICE);
    v->Pointer += static_cast<std::int64_t>(n);
    if (bytesRead) *bytesRead = static_cast<DWORD>(n);
    return 1;
}

DWORD GetLogicalDrives() {
    DWORD mask = 0;
    for (const platform::Drive &d : platform::Drives()) mask |= 1u << (d.Letter - 'A');
    return mask;
}

UINT GetDriveTypeA(const char *root) {
    auto d = DriveOfRoot(root);
    if (!d) return DRIVE_NO_ROOT_DIR;
    return d->Removable ? DRIVE_REMOVABLE : DRIVE_FIXED; // live drives are fixed ones
}

DWORD QueryDosDeviceA(const char *deviceName, char *target, DWORD maxChars) {
    if (!deviceName || !deviceName[0] || deviceName[1] != ':' || deviceName[2] != 0) {
        t_lastError = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    auto d = platform::FindDrive(deviceName[0]);
    if (!d) {
        t_lastError = ERROR_FILE_NOT_FOUND;
        return 0;
    }
    // The list form: the path, its NUL, and a closing NUL.
    std::size_t need = d->SourcePath.size() + 2;
    if (!target || need > maxChars) {
        t_lastError = ERROR_INSUFFICIENT_BUFFER;
        return 0;
    }
    std::memcpy(target, d->SourcePath.c_str(), d->SourcePath.size() + 1);
    target[need - 1] = 0;
    return static_cast<DWORD>(need);
}

} // namespace win
