/*
 * Finds where a drive's volume is mounted and rewrites drive paths into paths below that mount
 * point. ToMountedPath looks the drive up and asks MountPointOf, which reads the mount table
 * afresh at each call and matches it by device number or resolved path. When an image is not
 * mounted directly, the loop devices under sysBlock are searched for one backed by the same file,
 * and their device nodes are matched in turn. An empty string means not mounted throughout.
 */
#include "platform/drives/Mounts.h"

#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

namespace platform {

namespace {

// Falls back to the path as given when it cannot be resolved, so a missing file still compares by
// its text.
std::string RealPath(const std::string &p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// mountinfo writes space, tab, newline and backslash as octal escapes.
std::string Unescape(const std::string &s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Three characters must follow the backslash, and all must be octal digits, or it is kept
        // as it stands. "\040" gives 0, 4, then 32: a space.
        if (s[i] == '\\' && i + 3 < s.size()) {
            int v = 0;
            bool ok = true;
            for (int k = 1; k <= 3; ++k) {
                char c = s[i + k];
                if (c < '0' || c > '7') ok = false;
                else
                    v = v * 8 + (c - '0');
            }
            if (ok) {
                out.push_back(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

struct MountEntry {
    std::string DevNumber; // "major:minor"
    std::string Root;
    std::string MountPoint;
    std::string Source;
};

// Splitting at white space is sound because spaces inside paths are still escaped here; the fields
// are unescaped only afterwards.
std::vector<MountEntry> ReadMountInfo(const std::string &path) {
    std::vector<MountEntry> out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::vector<std::string> fields;
        std::string w;
        while (in >> w) fields.push_back(w);
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::size_t dash = 0;
        // The number of optional fields varies, so the separator is searched for after the six
        // fixed ones. Index 0 can then stand for "not found".
        for (std::size_t i = 6; i < fields.size(); ++i)
            if (fields[i] == "-") {
                dash = i;
                break;
            }
        if (dash == 0 || dash + 2 >= fields.size()) continue;
        out.push_back({fields[2], Unescape(fields[3]), Unescape(fields[4]), Unescape(fields[dash + 2])});
    }
    return out;
}

std::string ReadLine(const std::string &path) {
    std::ifstream f(path);
    std::string s;
    std::getline(f, s);
    return s;
}

// Empty for anything but a block device, so an image file is matched by its path alone.
std::string DevNumberOf(const std::string &device) {
    struct stat st {};
    if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

// Returns the first match in table order. Only sources starting with "/" are resolved: a name such
// as "tmpfs" would otherwise be looked up relative to the current directory.
std::string FindMount(const std::vector<MountEntry> &mounts, const std::string &device) {
    const std::string number = DevNumberOf(device);
    const std::string real = RealPath(device);
    for (const MountEntry &m : mounts) {
        if (m.Root != "/") continue; // a bind mount of a subfolder does not hold the whole volume
        if ((!number.empty() && m.DevNumber == number) ||
            (!m.Source.empty() && m.Source[0] == '/' && RealPath(m.Source) == real))
            return m.MountPoint;
    }
    return {};
}

} // namespace

std::string MountPointOf(const Drive &drive, const std::string &mountInfo, const std::string &sysBlock) {
    auto mounts = ReadMountInfo(mountInfo);
    struct stat st {};
    bool isDevice = ::stat(drive.SourcePath.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
    // Only a volume starting at the first byte can be mounted straight from its source. For a
    // block device this answer is final, even when empty; an image goes on to the loop devices.
    if (drive.Offset == 0) {
        std::string m = FindMount(mounts, drive.SourcePath);
        if (!m.empty() || isDevice) return m;
    }
    if (isDevice) return {};
    // An image: loop devices that show it from the drive's first byte.
    const std::string image = RealPath(drive.SourcePath);
    DIR *dir = ::opendir(sysBlock.c_str());
    if (!dir) return {};
    std::vector<std::string> loops;
    while (dirent *e = ::readdir(dir)) {
        // The name is copied because the next readdir may overwrite the entry.
        std::string n = e->d_name;
        if (n.rfind("loop", 0) == 0) loops.push_back(n);
    }
    ::closedir(dir);
    for (const std::string &n : loops) {
        std::string base = sysBlock + "/" + n + "/loop/";
        std::string backing = ReadLine(base + "backing_file");
        // A loop device with nothing attached has no backing file to read and is passed over.
        if (backing.empty() || RealPath(backing) != image) continue;
        std::uint64_t offset = std::strtoull(ReadLine(base + "offset").c_str(), nullptr, 10);
        // For a drive at offset 1048576, a loop device set up with that offset shows the volume
        // itself. If it is not mounted, the search goes on, since another loop device may show the
        // same image.
        if (offset == drive.Offset) {
            std::string m = FindMount(mounts, "/dev/" + n);
            if (!m.empty()) return m;
        }
        // A partitioned loop device: its partitions start where the drive does.
        if (offset == 0 && drive.Partition > 0) {
            // With partition 2 and a whole-disk loop1, this looks for /dev/loop1p2.
            std::string m = FindMount(mounts, "/dev/" + n + "p" + std::to_string(drive.Partition));
            if (!m.empty()) return m;
        }
    }
    return {};
}

std::string ToMountedPath(const std::string &drivePath, std::string *error, const std::string &mountInfo,
                          const std::string &sysBlock) {
    auto fail = [&](const std::string &why) {
        if (error) *error = why;
        return std::string();
    };
    if (drivePath.size() < 2 || drivePath[1] != ':') return fail("not a drive path: " + drivePath);
    auto d = FindDrive(drivePath[0]);
    if (!d) return fail(std::string("no drive ") + drivePath.substr(0, 2));
    std::string mount = MountPointOf(*d, mountInfo, sysBlock);
    if (mount.empty())
        return fail("the volume of drive " + drivePath.substr(0, 2) + " (" + d->SourcePath + ") is not mounted");
    // With the volume on /mnt/x, "C:\dir\file" leaves "\dir\file", turns into "/dir/file" and ends
    // as "/mnt/x/dir/file".
    std::string rest = drivePath.substr(2);
    for (char &c : rest)
        if (c == '\\') c = '/';
    // The root's own entry is "\.": the mount point itself.
    if (rest == "/." || rest == "/" || rest.empty()) return mount;
    // The rest brings its own leading slash, so one at the end of the mount point is dropped; a
    // mount at "/" adds nothing for the same reason.
    if (mount.size() > 1 && mount.back() == '/') mount.pop_back();
    return (mount == "/" ? "" : mount) + rest;
}

} // namespace platform
