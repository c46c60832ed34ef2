#include "platform/System.h"

#include "platform/MessageText.h"
#include "platform/drives/Mounts.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char **argv) { return {argv, argv + argc}; }

void UseBinaryStandardStreams() {}

bool RegionalSeparators(std::string &, std::string &) { return false; }

bool GetFileStatus(const std::string &path, FileStatus &status, std::string &why) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return false;
    }
    status.Directory = S_ISDIR(st.st_mode);
    status.Regular = S_ISREG(st.st_mode);
    status.Device = st.st_dev;
    status.Node = st.st_ino;
    return true;
}

bool SameFile(const std::string &a, const std::string &b) {
    FileStatus sa, sb;
    std::string why;
    return GetFileStatus(a, sa, why) && GetFileStatus(b, sb, why) && sa.Device == sb.Device && sa.Node == sb.Node;
}

bool CanWrite(const std::string &path, std::string &why) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0) return true;
    why = std::strerror(errno);
    return false;
}

std::string ResolvedPath(const std::string &path) {
    char *real = ::realpath(path.c_str(), nullptr);
    if (!real) return path;
    std::string resolved = real;
    std::free(real);
    return resolved;
}

bool IsSymbolicLink(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// Where bytes are kept: a file by its file system and inode, or a block
// device by its number.
struct Storage {
    bool Device;
    std::uint64_t A, B;
    bool operator==(const Storage &) const = default;
};

std::string FirstLine(const std::string &path) {
    std::FILE *f = std::fopen(path.c_str(), "re");
    if (!f) return {};
    char buffer[4096];
    std::string line = std::fgets(buffer, sizeof buffer, f) ? buffer : "";
    std::fclose(f);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

void AddStorage(const std::string &path, const std::string &sys, bool fileSystems, std::vector<Storage> &chain,
                int depth);

// The block device numbered "MAJOR:MINOR" and all it stands on, as the kernel's
// device tree shows them.
void AddDevice(const std::string &number, const std::string &sys, bool fileSystems, std::vector<Storage> &chain,
               int depth) {
    unsigned major = 0, minor = 0;
    if (depth > 16 || std::sscanf(number.c_str(), "%u:%u", &major, &minor) != 2) return;
    const Storage device{true, major, minor};
    if (std::find(chain.begin(), chain.end(), device) != chain.end()) return;
    chain.push_back(device);
    const std::string dir = sys + "/dev/block/" + number;
    // A partition's disk is the folder above it.
    if (::access((dir + "/partition").c_str(), F_OK) == 0)
        AddDevice(FirstLine(dir + "/../dev"), sys, fileSystems, chain, depth + 1);
    if (const std::string backing = FirstLine(dir + "/loop/backing_file"); !backing.empty())
        AddStorage(backing, sys, fileSystems, chain, depth + 1);
    // Device-mapper and RAID devices name the devices under them.
    if (DIR *slaves = ::opendir((dir + "/slaves").c_str())) {
        while (const dirent *e = ::readdir(slaves))
            if (e->d_name[0] != '.')
                AddDevice(FirstLine(dir + "/slaves/" + e->d_name + "/dev"), sys, fileSystems, chain, depth + 1);
        ::closedir(slaves);
    }
}

std::string DeviceNumber(dev_t device) { return std::to_string(major(device)) + ":" + std::to_string(minor(device)); }

// The file or device path names and all it stands on; with fileSystems also
// the device of the file system that holds a file.
void AddStorage(const std::string &path, const std::string &sys, bool fileSystems, std::vector<Storage> &chain,
                int depth) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return;
    if (S_ISBLK(st.st_mode)) return AddDevice(DeviceNumber(st.st_rdev), sys, fileSystems, chain, depth);
    chain.push_back({false, st.st_dev, st.st_ino});
    if (fileSystems) AddDevice(DeviceNumber(st.st_dev), sys, fileSystems, chain, depth + 1);
}

} // namespace

bool SharesStorage(const std::string &source, const std::string &target, const std::string &sysRoot) {
    const std::string sys = sysRoot.empty() ? "/sys" : sysRoot;
    std::vector<Storage> s, t;
    // Writing a file through its file system leaves the other files there
    // alone; writing the device under them does not.
    AddStorage(source, sys, true, s, 0);
    AddStorage(target, sys, false, t, 0);
    if (s.empty() || t.empty()) return false;
    return std::find(s.begin(), s.end(), t.front()) != s.end() || std::find(t.begin(), t.end(), s.front()) != t.end();
}

namespace {

// Read by the signal handler: fixed buffers and flags, nothing that allocates.
char g_tempPath[4096];
volatile std::sig_atomic_t g_tempActive = 0;
volatile std::sig_atomic_t g_errorTerminal = 0;

// The signals whose default action ends the program.
constexpr struct {
    int Number;
    const char *Name;
} kEndingSignals[] = {{SIGINT, "SIGINT"},       {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},
                      {SIGALRM, "SIGALRM"},     {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGXCPU, "SIGXCPU"},
                      {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}};

void Append(char *line, std::size_t &n, std::size_t size, const char *text) {
    while (*text && n < size) line[n++] = *text++;
}

// Only async-signal-safe calls: unlink, write, raise.
extern "C" void RemoveTempAndEnd(int sig) {
    if (g_tempActive) ::unlink(g_tempPath);
    const char *name = "a signal";
    for (const auto &s : kEndingSignals)
        if (s.Number == sig) name = s.Name;
    char line[128];
    std::size_t n = 0;
    if (g_errorTerminal) Append(line, n, sizeof line, "\r\033[K"); // over the progress line
    Append(line, n, sizeof line, "volarix: stopped by ");
    Append(line, n, sizeof line, name);
    Append(line, n, sizeof line, " before the export was complete\n");
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, n);
    // The handler was reset on entry: once this returns, the signal (blocked
    // until then) ends the program as it would have without it.
    ::raise(sig);
}

// Sets action for sig unless the program was started with sig ignored (nohup).
void Replace(int sig, const struct sigaction &action) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) ::sigaction(sig, &action, nullptr);
}

} // namespace

void HandleExportSignals() {
    g_errorTerminal = ::isatty(STDERR_FILENO) == 1;
    struct sigaction action {};
    action.sa_handler = RemoveTempAndEnd;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const auto &s : kEndingSignals) Replace(s.Number, action);
    // A write past the size limit fails with EFBIG, one into a closed pipe with EPIPE.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    Replace(SIGXFSZ, ignore);
    Replace(SIGPIPE, ignore);
}

namespace {

// The temporary file takes over target's mode, owner and group; each as far
// as the program may set it (a user can give a file only to a group of
// their own). Set-ID bits stay only with the owner and group they were for.
void KeepOwnerAndMode(int fd, const struct stat &target) {
    const bool owned = ::fchown(fd, target.st_uid, target.st_gid) == 0;
    if (!owned) {
        [[maybe_unused]] const int groupKept = ::fchown(fd, static_cast<uid_t>(-1), target.st_gid);
    }
    ::fchmod(fd, target.st_mode & (owned ? 07777 : 01777));
}

} // namespace

bool CreateTempFile(const std::string &target, std::FILE *&file, std::string &why) {
    file = nullptr;
    // Hidden beside the target, so the final rename stays on one file system.
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string pattern = dir + "." + target.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-XXXXXX";
    if (pattern.size() >= sizeof g_tempPath) {
        why = std::strerror(ENAMETOOLONG);
        return false;
    }
    HandleExportSignals();
    std::memcpy(g_tempPath, pattern.c_str(), pattern.size() + 1);
    const int fd = ::mkstemp(g_tempPath);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    g_tempActive = 1;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        KeepOwnerAndMode(fd, old);
    } else {
        // mkstemp makes the file private; a new export is an ordinary file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
    }
    file = ::fdopen(fd, "wb");
    if (!file) {
        why = std::strerror(errno);
        ::close(fd);
        return false;
    }
    return true;
}

bool CommitTempFile(const std::string &target, std::string &why) {
    if (std::rename(g_tempPath, target.c_str()) != 0) {
        why = std::strerror(errno);
        return false;
    }
    g_tempActive = 0;
    return true;
}

void DiscardTempFile() {
    if (!g_tempActive) return;
    ::unlink(g_tempPath);
    g_tempActive = 0;
}

std::string TempFilePath() { return g_tempActive ? std::string(g_tempPath) : std::string(); }

bool ErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool DisplayAvailable() {
    const char *platformName = std::getenv("QT_QPA_PLATFORM");
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || (platformName && *platformName);
}

bool MountedPath(const std::string &drivePath, std::string &mounted, std::string &why, const std::string &mountTable,
                 const std::string &blockDevices) {
    std::string error;
    mounted = ToMountedPath(drivePath, &error, mountTable.empty() ? "/proc/self/mountinfo" : mountTable,
                            blockDevices.empty() ? "/sys/block" : blockDevices);
    if (!mounted.empty()) return true;
    why = error.empty() ? "The drive of " + drivePath + " is not mounted" : error;
    return false;
}

} // namespace platform

std::vector<std::string> platform::LayoutFontFiles() {
    std::vector<std::string> files;
    for (const char *file : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
        if (::access(file, R_OK) == 0) files.emplace_back(file);
    return files;
}
