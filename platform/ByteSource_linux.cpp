// The raw byte source on Linux: pread on a file or block device.
#include "ByteSource.h"
#include "ReadAccess.h"
#include "winapi.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

} // namespace

void LogRead(std::uint64_t offset, std::size_t length) { ReadLog::Get().Add(offset, length); }

std::shared_ptr<RawSource> RawSource::Open(const std::string &path, std::uint32_t *errorCode, std::string *error) {
    auto fail = [&](int err) -> std::shared_ptr<RawSource> {
        if (errorCode)
            *errorCode = err == ENOENT || err == ENOTDIR ? win::ERROR_FILE_NOT_FOUND
                         : err == EACCES || err == EPERM ? win::ERROR_ACCESS_DENIED
                                                         : win::ERROR_IO_DEVICE;
        if (error) *error = std::strerror(err);
        // Refused for lack of rights: say whose group may read it and what to do.
        if (error && (err == EACCES || err == EPERM))
            if (std::string reason = NoReadAccessReason(path); !reason.empty()) *error = reason;
        return nullptr;
    };
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return fail(e);
    }
    std::shared_ptr<RawSource> s(new RawSource());
    s->fd_ = fd;
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
            int e = errno;
            return fail(e);
        }
        s->size_ = bytes;
        s->blockDevice_ = true;
    } else if (S_ISREG(st.st_mode)) {
        s->size_ = static_cast<std::uint64_t>(st.st_size);
    } else {
        return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    return s;
}

RawSource::~RawSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawSource::Read(std::uint64_t offset, void *buffer, std::size_t length) const {
    if (offset > size_ || length > size_ - offset) return false;
    LogRead(offset, length);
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
