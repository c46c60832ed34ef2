// What the discovered volumes are called and in which order they come, on
// every system.
#include "platform/drives/Discovery.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace platform::discovery {

namespace {

// The device names split into runs of digits and the rest.
int NaturalCompare(const std::string &a, const std::string &b) {
    // Digit runs compare by value, other characters by byte, so "sda2" comes before "sda10"
    // because 2 < 10. When one name runs out first it is the smaller, which puts "sda" before
    // "sda1". Runs of equal value such as "01" and "1" count as equal.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])),
                   db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            const unsigned long long va = std::stoull(na), vb = std::stoull(nb);
            // The value is compared rather than the text: as text "10" would sort before "2".
            if (va != vb) return va < vb ? -1 : 1;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
            ++i;
            ++j;
        }
    }
    return i < a.size() ? 1 : j < b.size() ? -1 : 0;
}

} // namespace

std::string FileSystemName(const std::string &fileSystem) {
    if (fileSystem == "ntfs") return "NTFS";
    if (fileSystem == "vfat") return "FAT";
    if (fileSystem == "exfat") return "exFAT";
    if (fileSystem == "refs") return "ReFS";
    // A name not in the list is returned as it came, so "ext4" stays "ext4".
    return fileSystem;
}

bool TakesLetter(const std::string &fs) { return fs == "ntfs" || fs == "vfat" || fs == "exfat" || fs == "refs"; }
bool IsNtfs(const std::string &fs) { return fs == "ntfs"; }

bool DeviceOrder(const std::string &a, const std::string &b) { return NaturalCompare(a, b) < 0; }

std::vector<Volume> MenuVolumes(std::vector<Volume> volumes) {
    volumes.erase(std::remove_if(volumes.begin(), volumes.end(),
                                 [](const Volume &v) {
                                     // A fixed FAT volume stays, a removable one goes; removable
                                     // NTFS passes both tests.
                                     return !TakesLetter(v.FileSystem) || (v.Removable && !IsNtfs(v.FileSystem));
                                 }),
                  volumes.end());
    std::sort(volumes.begin(), volumes.end(), [](const Volume &a, const Volume &b) {
        // The fixed ones first; the removable ones follow them in the menu.
        if (a.Removable != b.Removable) return b.Removable;
        // Inside one group the order is strict, as std::sort requires: equal names give false both
        // ways.
        return DeviceOrder(a.Device, b.Device);
    });
    return volumes;
}

std::string Describe(const Volume &volume) {
    char size[64];
    std::snprintf(size, sizeof size, "%.1f GiB", static_cast<double>(volume.Size) / (1024.0 * 1024 * 1024));
    // Below 2^30 bytes the GiB text is overwritten: 33554432 bytes would read "0.0 GiB" and become
    // "32.0 MiB". The exact byte count follows in either case.
    if (volume.Size < (1ull << 30))
        std::snprintf(size, sizeof size, "%.1f MiB", static_cast<double>(volume.Size) / (1024.0 * 1024));
    std::string text = volume.Device + ", " + size + " (" + std::to_string(volume.Size) + " bytes), " +
                       FileSystemName(volume.FileSystem);
    if (!volume.Model.empty()) text += ", " + volume.Model;
    return text;
}

} // namespace platform::discovery
