// The common part of the containers read through a library of their own:
// one library handle, read one request at a time, every request logged as
// the raw source logs its own.
#pragma once

#include "platform/sources/ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform::sources {

class LibrarySource : public ByteSource {
public:
    bool Read(std::uint64_t offset, void *buffer, std::size_t length) const final {
        if (offset > size_ || length > size_ - offset) return false;
        LogRead(offset, length);
        std::lock_guard<std::mutex> lock(mutex_);
        return ReadLocked(offset, static_cast<std::uint8_t *>(buffer), length);
    }
    std::uint64_t Size() const final { return size_; }

protected:
    // Reads the whole range, inside the source; called with the handle locked.
    virtual bool ReadLocked(std::uint64_t offset, std::uint8_t *buffer, std::size_t length) const = 0;
    // The handle, for a question between reads.
    std::unique_lock<std::mutex> Lock() const { return std::unique_lock<std::mutex>(mutex_); }
    std::uint64_t size_ = 0;

private:
    mutable std::mutex mutex_;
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
