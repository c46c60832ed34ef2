// The kernel's side of finding the machine's volumes: /sys/class/block for
// the devices, sizes and disks, the udev database for file systems and labels.
#include "platform/drives/Discovery.h"

#include "ntfs/BootSector.h"
#include "ntfs/Bytes.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

namespace platform::discovery {

namespace {

// Null until SetServiceFinder() is called; Discover() then goes straight to the kernel's list.
std::atomic<Finder> g_finder{nullptr};
// Set by Discover() and not cleared again.
std::atomic<bool> g_discovering{false};

// A file that cannot be opened gives an empty string, just like an empty file, so callers test for
// empty and not for an error. Trailing blanks and line ends are cut.
std::string FirstLine(const std::string &path) {
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

// udev's "\x20" escapes of ID_FS_LABEL_ENC back to bytes.
std::string Unescape(const std::string &s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both hex digits must be there, else the backslash is copied as an ordinary character.
        // "My\x20Disk" becomes "My Disk"; the step of 3 and the loop's own step pass over all four
        // characters.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The udev properties (E: lines) of a device: file system and label.
bool ReadUdev(const std::string &path, std::string &fileSystem, std::string &label) {
    std::ifstream f(path);
    // False means that there is no readable record. A record without a file system line still
    // returns true and leaves fileSystem as it was, so the caller does not go on to read the
    // sector.
    if (!f) return false;
    std::string line, plainLabel;
    bool encoded = false;
    while (std::getline(f, line)) {
        if (line.rfind("E:ID_FS_TYPE=", 0) == 0) fileSystem = line.substr(13);
        else if (line.rfind("E:ID_FS_LABEL_ENC=", 0) == 0) {
            label = Unescape(line.substr(18));
            encoded = true;
        } else if (line.rfind("E:ID_FS_LABEL=", 0) == 0)
            plainLabel = line.substr(14);
    }
    // The encoded label wins whichever line comes first.
    if (!encoded) label = plainLabel;
    return true;
}

// Where udev has not seen the device: its first sector, when readable.
std::string FileSystemOfSector(const std::string &device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::uint8_t s[512];
    const bool read = ::pread(fd, s, sizeof s, 0) == static_cast<ssize_t>(sizeof s);
    ::close(fd);
    // A short read counts as a failure, since the buffer would be partly unset.
    if (!read) return {};
    switch (ntfs::IdentifyBootSector(ntfs::Bytes(s, sizeof s))) {
    case ntfs::FsKind::NTFS: return "ntfs";
    // The three FAT kinds share udev's one name, so that TakesLetter() treats both ways of finding
    // them alike.
    case ntfs::FsKind::FAT12:
    case ntfs::FsKind::FAT16:
    case ntfs::FsKind::FAT32: return "vfat";
    case ntfs::FsKind::exFAT: return "exfat";
    default: return {};
    }
}

// A property of the block device, or of its disk for a partition.
std::string DiskProperty(const std::string &base, bool partition, const std::string &name) {
    // The entries of /sys/class/block are links into the device tree, so "sda1/.." leads to the
    // directory of the disk sda and not back to the list.
    return FirstLine(base + (partition ? "/../" : "/") + name);
}

} // namespace

std::vector<Volume> KernelVolumes(const std::string &sysClassBlock, const std::string &udevData,
                                  const std::string &devDir) {
    std::vector<Volume> out;
    std::error_code failed;
    // With the error code passed in, a missing directory gives an empty list instead of an
    // exception.
    for (const auto &entry : std::filesystem::directory_iterator(sysClassBlock, failed)) {
        const std::string name = entry.path().filename().string();
        const std::string base = sysClassBlock + "/" + name;
        Volume v;
        v.Device = devDir + "/" + name;
        v.FoundBy = "kernel";
        const std::string sectors = FirstLine(base + "/size");
        // The kernel counts in units of 512 bytes whatever the device's own sector size: "65536"
        // gives 33554432 bytes.
        v.Size = sectors.empty() ? 0 : std::stoull(sectors) * 512;
        if (v.Size == 0) continue; // an empty loop device, a drive without medium
        // The database names its files by device number: "8:1" in the dev file leads to "b8:1".
        if (!ReadUdev(udevData + "/b" + FirstLine(base + "/dev"), v.FileSystem, v.Label))
            v.FileSystem = FileSystemOfSector(v.Device);
        if (!TakesLetter(v.FileSystem)) continue;
        const bool partition = std::filesystem::exists(base + "/partition", failed);
        v.Removable = DiskProperty(base, partition, "removable") == "1";
        v.Model = DiskProperty(base, partition, "device/model");
        out.push_back(v);
    }
    return out;
}

const char *OpenedHow(const Volume &volume) {
    return ::access(volume.Device.c_str(), R_OK) == 0 ? "direct" : "udisks2";
}

void SetServiceFinder(Finder finder) { g_finder = finder; }

bool Discovering() { return g_discovering; }

std::vector<Volume> Discover() {
    g_discovering = true;
    std::vector<Volume> volumes;
    const Finder finder = g_finder;
    // When the finder reports failure, whatever it put in the list is replaced by the kernel's.
    if (!finder || !finder(volumes)) volumes = KernelVolumes();
    return MenuVolumes(std::move(volumes));
}

} // namespace platform::discovery
