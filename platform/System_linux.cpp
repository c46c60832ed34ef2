#include "System.h"

#include "Mounts.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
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
    if (::access(path.c_str(), W_OK) == 0) return true;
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

namespace {

// Read by the signal handler: a fixed buffer and a flag, nothing that allocates.
char g_tempPath[4096];
volatile std::sig_atomic_t g_tempActive = 0;

extern "C" void RemoveTempAndDie(int sig) {
    if (g_tempActive) ::unlink(g_tempPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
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
    std::memcpy(g_tempPath, pattern.c_str(), pattern.size() + 1);
    std::signal(SIGINT, RemoveTempAndDie);
    std::signal(SIGTERM, RemoveTempAndDie);
    std::signal(SIGHUP, RemoveTempAndDie);
    const int fd = ::mkstemp(g_tempPath);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    g_tempActive = 1;
    // mkstemp makes the file private; an export is an ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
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
