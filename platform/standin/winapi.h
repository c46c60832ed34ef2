// The handful of operating-system volume calls the program is written against.
// On Linux they are served from NTFS volume images and block devices (see
// DriveTable.h); a Windows build could map these names onto the real calls.
#pragma once

#include <cstdint>

namespace win {

using BOOL = int;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using HANDLE = void *;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;

constexpr DWORD FSCTL_GET_NTFS_VOLUME_DATA = 0x00090064;
constexpr DWORD FSCTL_GET_NTFS_FILE_RECORD = 0x00090068;
// Input STARTING_LCN_INPUT_BUFFER, output VOLUME_BITMAP_BUFFER: the volume's
// bitmap of clusters in use from the starting cluster (rounded down to a
// multiple of 8); ERROR_MORE_DATA when the output holds only its start.
constexpr DWORD FSCTL_GET_VOLUME_BITMAP = 0x0009006F;
// Volarix's own request, answered only by the image reader of a bare $MFT
// file (whose attribute lists' clusters are not there): input the base
// record's number (64-bit), output the numbers (64-bit each) of the
// extension records whose base reference names it, ascending.
constexpr DWORD FSCTL_VOLARIX_EXTENSION_RECORDS = 0x0009FF00;
// Volarix's own request, answered by the image reader: as
// FSCTL_GET_NTFS_FILE_RECORD, but the record returned is the in-use one at
// or above the number asked, so that a walk goes up $MFT as it lies on the
// disk. ERROR_FILE_NOT_FOUND when no record in use lies there.
constexpr DWORD FSCTL_VOLARIX_FILE_RECORD_AT_OR_ABOVE = 0x0009FF04;

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_UNRECOGNIZED_VOLUME = 1005;
constexpr DWORD ERROR_FILE_CORRUPT = 1392;
constexpr DWORD ERROR_IO_DEVICE = 1117;

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;

#pragma pack(push, 1)
struct NTFS_VOLUME_DATA_BUFFER {
    std::int64_t VolumeSerialNumber;
    std::int64_t NumberSectors;
    std::int64_t TotalClusters;
    std::int64_t FreeClusters;
    std::int64_t TotalReserved;
    DWORD BytesPerSector;
    DWORD BytesPerCluster;
    DWORD BytesPerFileRecordSegment;
    DWORD ClustersPerFileRecordSegment;
    std::int64_t MftValidDataLength;
    std::int64_t MftStartLcn;
    std::int64_t Mft2StartLcn;
    std::int64_t MftZoneStart;
    std::int64_t MftZoneEnd;
};
struct NTFS_FILE_RECORD_INPUT_BUFFER {
    std::int64_t FileReferenceNumber;
};
struct STARTING_LCN_INPUT_BUFFER {
    std::int64_t StartingLcn;
};
// Followed by the bitmap's bytes: bit k of byte k / 8 for cluster StartingLcn + k.
struct VOLUME_BITMAP_BUFFER_HEADER {
    std::int64_t StartingLcn;
    std::int64_t BitmapSize; // clusters from StartingLcn to the volume's end
};
// Followed by FileRecordLength record bytes.
struct NTFS_FILE_RECORD_OUTPUT_BUFFER_HEADER {
    std::int64_t FileReferenceNumber;
    DWORD FileRecordLength;
};
#pragma pack(pop)
static_assert(sizeof(NTFS_VOLUME_DATA_BUFFER) == 96);
static_assert(sizeof(NTFS_FILE_RECORD_OUTPUT_BUFFER_HEADER) == 12);

BOOL GetVolumeNameForVolumeMountPointA(const char *volumeMountPoint, char *volumeName, DWORD bufferLength);
BOOL GetVolumeInformationA(const char *rootPathName, char *volumeNameBuffer, DWORD volumeNameSize,
                           DWORD *volumeSerialNumber, DWORD *maximumComponentLength, DWORD *fileSystemFlags,
                           char *fileSystemNameBuffer, DWORD fileSystemNameSize);
// Volumes are only ever opened read-only, whatever access is asked for.
HANDLE CreateFileA(const char *fileName, DWORD desiredAccess, DWORD shareMode, void *securityAttributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, const void *inBuffer, DWORD inBufferSize, void *outBuffer,
                     DWORD outBufferSize, DWORD *bytesReturned, void *overlapped);
// Raw reads of the volume; used only where a record's data lies outside the MFT
// (a non-resident attribute list).
BOOL SetFilePointerEx(HANDLE file, std::int64_t distanceToMove, std::int64_t *newFilePointer, DWORD moveMethod);
BOOL ReadFile(HANDLE file, void *buffer, DWORD bytesToRead, DWORD *bytesRead, void *overlapped);
BOOL CloseHandle(HANDLE object);
DWORD GetLastError();
void SetLastError(DWORD code);

DWORD GetLogicalDrives();
UINT GetDriveTypeA(const char *rootPathName);
DWORD QueryDosDeviceA(const char *deviceName, char *targetPath, DWORD maxChars);

} // namespace win
