// The raw byte source on Linux: pread on a file or block device.
#include "platform/sources/ByteSource.h"
#include "platform/sources/ReadAccess.h"
#include "platform/standin/winapi.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// With VOLARIX_READ_LOG set to a path, every read request of every source is
// appended there as "offset length" in the order issued (for the benchmark's
// device model: what a cold disk is asked for).
class ReadLog {
public:
    static ReadLog &Get() {
        static ReadLog log;
        return log;
    }
    void Add(std::uint64_t offset, std::size_t length) {
        if (!file_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        std::fprintf(file_, "%llu %zu\n", static_cast<unsigned long long>(offset), length);
    }
    ~ReadLog() {
        if (file_) std::fclose(file_);
    }

private:
    ReadLog() {
        if (const char *path = std::getenv("VOLARIX_READ_LOG"); path && *path) file_ = std::fopen(path, "we");
    }
    std::FILE *file_ = nullptr;
    std::mutex mutex_;
};

// For tests only: with VOLARIX_FAIL_READS set to "OFFSET+LENGTH,..." (bytes
// of the file or device, decimal), every read that touches one of those
// ranges fails as a bad sector does (EIO). Read at every read, so a
// test may set it between scans; the one place reads are made to fail.
bool InjectedFailure(std::uint64_t offset, std::size_t length) {
    const char *failing = std::getenv("VOLARIX_FAIL_READS");
    if (!failing || !*failing) return false;
    static std::mutex lock;
    static std::string parsed;
    static std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    std::lock_guard<std::mutex> guard(lock);
    if (parsed != failing) {
        parsed = failing;
        ranges.clear();
        for (const char *p = failing; *p;) {
            char *end = nullptr;
            const std::uint64_t start = std::strtoull(p, &end, 10);
            if (*end != '+') break;
            const std::uint64_t size = std::strtoull(end + 1, &end, 10);
            ranges.emplace_back(start, size);
            p = *end == ',' ? end + 1 : end;
        }
    }
    for (const auto &[start, size] : ranges)
        if (offset < start + size && start < offset + length) return true;
    return false;
}

std::atomic<DeviceOpener> g_opener{nullptr};

// The descriptors the disk service gave, by path: a device opened once is
// not asked for again (each request may mean a password) while the path
// still names the same device.
std::mutex g_grantedMutex;
std::map<std::string, std::pair<dev_t, int>> g_granted;

int OpenThroughService(const std::string &path, const struct stat &st) {
    std::lock_guard<std::mutex> lock(g_grantedMutex);
    auto it = g_granted.find(path);
    if (it != g_granted.end() && it->second.first == st.st_rdev) return ::fcntl(it->second.second, F_DUPFD_CLOEXEC, 0);
    const DeviceOpener opener = g_opener;
    if (!opener) return -1;
    std::string why;
    const int fd = opener(path, &why);
    if (fd < 0) return -1;
    if (it != g_granted.end()) ::close(it->second.second);
    g_granted[path] = {st.st_rdev, fd};
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

} // namespace

void SetDeviceOpener(DeviceOpener opener) { g_opener = opener; }

void LogRead(std::uint64_t offset, std::size_t length) { ReadLog::Get().Add(offset, length); }

namespace {

// A failed open in the volume calls' terms and in words.
std::shared_ptr<RawSource> Refused(int err, const std::string &path, std::uint32_t *errorCode, std::string *error) {
    if (errorCode)
        *errorCode = err == ENOENT || err == ENOTDIR ? win::ERROR_FILE_NOT_FOUND
                     : err == EACCES || err == EPERM ? win::ERROR_ACCESS_DENIED
                                                     : win::ERROR_IO_DEVICE;
    if (error) *error = std::strerror(err);
    // Refused for lack of rights: say whose group may read it and what to do.
    if (error && (err == EACCES || err == EPERM))
        if (std::string reason = NoReadAccessReason(path); !reason.empty()) *error = reason;
    return nullptr;
}

// Only files and block devices are read: a FIFO would block the open and a
// terminal or other device lose what is read; none of them is opened.
std::shared_ptr<RawSource> RefusedKind(mode_t mode, std::uint32_t *errorCode, std::string *error) {
    if (errorCode) *errorCode = win::ERROR_INVALID_FUNCTION;
    if (error)
        *error = std::string(S_ISFIFO(mode)   ? "is a FIFO"
                             : S_ISCHR(mode)  ? "is a character device"
                             : S_ISSOCK(mode) ? "is a socket"
                                              : "is not a file") +
                 ", not an image file or block device";
    return nullptr;
}

} // namespace

std::shared_ptr<RawSource> RawSource::Open(const std::string &path, std::uint32_t *errorCode, std::string *error) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode) && !S_ISDIR(st.st_mode))
        return RefusedKind(st.st_mode, errorCode, error);
    // Without waiting, should the path have become a FIFO since.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // A block device the user may not read: the disk service may open it.
    if (fd < 0 && (errno == EACCES || errno == EPERM) && S_ISBLK(st.st_mode)) {
        const int refused = errno;
        fd = OpenThroughService(path, st);
        if (fd < 0) return Refused(refused, path, errorCode, error);
    }
    if (fd < 0) return Refused(errno, path, errorCode, error);
    std::shared_ptr<RawSource> s(new RawSource());
    s->fd_ = fd; // closed with s from here on
    if (::fstat(fd, &st) != 0) return Refused(errno, path, errorCode, error);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) return Refused(errno, path, errorCode, error);
        s->size_ = bytes;
        s->blockDevice_ = true;
    } else if (S_ISREG(st.st_mode)) {
        s->size_ = static_cast<std::uint64_t>(st.st_size);
    } else {
        return S_ISDIR(st.st_mode) ? Refused(EISDIR, path, errorCode, error)
                                   : RefusedKind(st.st_mode, errorCode, error);
    }
    return s;
}

RawSource::~RawSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawSource::Read(std::uint64_t offset, void *buffer, std::size_t length) const {
    if (offset > size_ || length > size_ - offset) return false;
    LogRead(offset, length);
    if (InjectedFailure(offset, length)) {
        errno = EIO;
        return false;
    }
    auto *out = static_cast<std::uint8_t *>(buffer);
    while (length > 0) {
        ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

void RawSource::WillNeed(std::uint64_t offset, std::uint64_t length) const {
    if (offset >= size_) return;
    length = std::min(length, size_ - offset);
    ::posix_fadvise(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), POSIX_FADV_WILLNEED);
}

} // namespace platform
