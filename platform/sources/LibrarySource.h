// The common part of the containers read through a library of their own:
// every request logged as the raw source logs its own, each library handle
// read one request at a time. A library decodes (decompresses, checks) on
// the thread that reads, so a thread that finds the handle busy reads
// through another handle on the same files, opened when first needed: the
// scan's two walkers then decode on both cores.
#pragma once

#include "platform/sources/ByteSource.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::sources {

class LibrarySource : public ByteSource {
public:
    bool Read(std::uint64_t offset, void *buffer, std::size_t length) const final {
        if (offset > size_ || length > size_ - offset) return false;
        LogRead(offset, length);
        auto *to = static_cast<std::uint8_t *>(buffer);
        if (std::unique_lock<std::mutex> own(mutex_, std::try_to_lock); own) return ReadLocked(offset, to, length);
        const LibrarySource *other = nullptr;
        if (std::unique_lock<std::mutex> lock = TakeOther(other); lock) return other->ReadLocked(offset, to, length);
        std::lock_guard<std::mutex> own(mutex_);
        return ReadLocked(offset, to, length);
    }
    std::uint64_t Size() const final { return size_; }

protected:
    // Reads the whole range, inside the source; called with the handle locked.
    virtual bool ReadLocked(std::uint64_t offset, std::uint8_t *buffer, std::size_t length) const = 0;
    // Another handle on the same files, null when there is none to be had.
    virtual std::unique_ptr<LibrarySource> OpenAnother() const { return nullptr; }
    // Calls f with every handle opened so far (this one first), each locked.
    template <class F> void ForEachHandle(F &&f) const {
        std::lock_guard<std::mutex> lock(othersLock_);
        {
            std::lock_guard<std::mutex> own(mutex_);
            f(*this);
        }
        for (const auto &other : others_) {
            std::lock_guard<std::mutex> its(other->mutex_);
            f(*other);
        }
    }
    std::uint64_t size_ = 0;
    std::string path_; // what the first handle opened, for the others

private:
    // A free handle of the others, else a new one while there are fewer
    // handles than cores (at most four); the handle comes locked. None (an
    // empty lock) when all are busy and no more may be opened.
    std::unique_lock<std::mutex> TakeOther(const LibrarySource *&other) const {
        std::lock_guard<std::mutex> lock(othersLock_);
        for (const auto &o : others_) {
            if (std::unique_lock<std::mutex> its(o->mutex_, std::try_to_lock); its) {
                other = o.get();
                return its;
            }
        }
        const std::size_t handles = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4);
        if (noMore_ || others_.size() + 1 >= handles) return {};
        std::unique_ptr<LibrarySource> opened = OpenAnother();
        if (!opened) {
            noMore_ = true;
            return {};
        }
        other = opened.get();
        others_.push_back(std::move(opened));
        return std::unique_lock<std::mutex>(other->mutex_);
    }

    mutable std::mutex mutex_;
    mutable std::mutex othersLock_;
    mutable std::vector<std::unique_ptr<LibrarySource>> others_;
    mutable bool noMore_ = false;
};

// A library source opened from the path of its first file: another handle
// is a new Derived opened on the same path (Derived::Open(path, error)).
template <class Derived> class PathLibrarySource : public LibrarySource {
protected:
    std::unique_ptr<LibrarySource> OpenAnother() const override {
        auto other = std::make_unique<Derived>();
        if (!other->Open(path_, nullptr)) return nullptr;
        return other;
    }
};

// The first line of a library's error backtrace (the innermost failure, the
// most telling) without the name of the function, and the error freed;
// "unknown error" when there is none.
template <class Error>
std::string TakeError(Error *&error, int (*print)(Error *, char *, std::size_t), void (*release)(Error **)) {
    std::string text;
    if (error) {
        char buffer[4096] = {};
        if (print(error, buffer, sizeof buffer) > 0) text = buffer;
        release(&error);
        error = nullptr;
    }
    text = text.substr(0, text.find('\n'));
    if (const std::size_t colon = text.find(": ");
        colon != std::string::npos && text.find(' ') > colon && text.compare(0, 3, "lib") == 0)
        text.erase(0, colon + 2);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text.empty() ? "unknown error" : text;
}

// Reads [offset, offset + length) through a library's positioned read,
// which may return fewer bytes than asked.
template <class Handle, class Error>
bool ReadFully(Handle *handle, ssize_t (*read)(Handle *, void *, std::size_t, off64_t, Error **), std::uint64_t offset,
               std::uint8_t *buffer, std::size_t length, void (*release)(Error **)) {
    while (length > 0) {
        Error *error = nullptr;
        const ssize_t n = read(handle, buffer, length, static_cast<off64_t>(offset), &error);
        if (error) release(&error);
        if (n <= 0) return false;
        buffer += n;
        offset += static_cast<std::uint64_t>(n);
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace platform::sources
