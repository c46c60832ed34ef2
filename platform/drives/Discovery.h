// The machine's own volumes on Linux, found without opening them: through the
// disk service (udisks2, platform/drives/Udisks.h) when it answers, else from
// the kernel's block-device list and the udev database, which every user may
// read. Plain types, no Qt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::discovery {

struct Volume {
    std::string Device;     // "/dev/sdb1"
    std::string Label;      // the file system's label, empty when none
    std::uint64_t Size = 0; // bytes
    bool Removable = false; // what the kernel says of the disk
    std::string FileSystem; // as udev names it: "ntfs", "vfat", "exfat", "refs"
    std::string Model;      // the disk's model, empty when unknown
    std::string FoundBy;    // "udisks2" or "kernel"
    std::string Object;     // the disk service's object path, empty for the kernel list
};

// True for the file systems that get a drive letter on Windows.
bool TakesLetter(const std::string &fileSystem);
// "NTFS", "FAT", "exFAT", "ReFS".
std::string FileSystemName(const std::string &fileSystem);
// NTFS alone is listed among the removable volumes.
bool IsNtfs(const std::string &fileSystem);
// Whole disks before their partitions, disks in natural order of their names
// ("sda" < "sdb", "loop2" < "loop10"), partitions by number.
bool DeviceOrder(const std::string &a, const std::string &b);
// The kernel's list: every block device with a letter-taking file system that
// udev (or, where the device is readable, its first sector) names.
std::vector<Volume> KernelVolumes(const std::string &sysClassBlock = "/sys/class/block",
                                  const std::string &udevData = "/run/udev/data", const std::string &devDir = "/dev");
// Keeps the volumes that become drives: fixed ones with a letter-taking file
// system, removable ones with NTFS; the fixed ones first, each group in
// DeviceOrder.
std::vector<Volume> MenuVolumes(std::vector<Volume> volumes);
// "direct" when this process may open the device itself, else "udisks2".
const char *OpenedHow(const Volume &volume);
// "sdb1, 32 MiB (33554432 bytes), NTFS, Model" for a tooltip.
std::string Describe(const Volume &volume);

// How the volumes are found: the disk service's list when it answers, else
// the kernel's. Set by a program that links the disk service's side.
using Finder = bool (*)(std::vector<Volume> &volumes);
void SetServiceFinder(Finder finder);
// The service's list when it answers, else KernelVolumes(); MenuVolumes of it.
std::vector<Volume> Discover();
// True once Discover() ran in this process: a window whose menu lists the
// machine's volumes follows their changes; one without them (the tests'
// windows of image files alone) keeps to its sources.
bool Discovering();

} // namespace platform::discovery
