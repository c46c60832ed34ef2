// The running system's own volumes: on Windows a fixed drive is opened as a
// volume device and the volume requests go to the file system itself. Linux
// has none (every call fails). Plain types only, so that the Windows side can
// include the system's headers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::live {

// The drive a source path names as a volume ("C:", "C:\", "\\.\C:"), 0 when
// it names none (always on Linux, where such a path is a file name).
char DriveOfPath(const std::string &path);
// The letters of the system's fixed drives, in order.
std::vector<char> FixedDrives();
// "\\?\Volume{...}\" of the drive's mount point; empty (with code) on failure.
std::string VolumeName(char letter, std::uint32_t &code);
// Label, serial number and file-system name of the drive; false (with code) on failure.
bool VolumeInformation(char letter, std::string &label, std::uint32_t &serial, std::string &fileSystem,
                       std::uint32_t &code);
// The volume device, opened for reading with others reading and writing
// beside; null (with code) on failure.
void *Open(char letter, std::uint32_t &code);
void Close(void *volume);
// Why the opened volume cannot be scanned, empty when it can: the volume-data
// and file-record requests are tried once. Denied access asks for an
// administrator.
std::string Problem(char letter);
// A DeviceIoControl request on the opened volume; false (with code) on failure.
bool Control(void *volume, std::uint32_t request, const void *in, std::uint32_t inSize, void *out,
             std::uint32_t outSize, std::uint32_t &returned, std::uint32_t &code);
// Bytes of the volume at offset; false (with code) on failure.
bool Read(void *volume, std::uint64_t offset, void *buffer, std::uint32_t length, std::uint32_t &returned,
          std::uint32_t &code);

} // namespace platform::live
