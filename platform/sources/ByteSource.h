// Where a volume's bytes come from, read-only: a raw file or block device
// (ByteSource_linux.cpp, ByteSource_windows.cpp) or a disk image container
// read through its library (platform/sources/). Kept apart from the volume
// calls of winapi.h so that its Windows side can include the system's headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class ByteSource {
public:
    // Opens path as the container its signature names, a split raw set by
    // the name of its first segment, else as a raw file or device. On failure
    // returns null and sets errorCode (a Windows error number) and error.
    static std::shared_ptr<ByteSource> Open(const std::string &path, std::uint32_t *errorCode, std::string *error);
    virtual ~ByteSource() = default;
    ByteSource(const ByteSource &) = delete;
    ByteSource &operator=(const ByteSource &) = delete;

    // False when any byte of the range lies past the end or the read fails.
    // Safe to call from several threads at once.
    virtual bool Read(std::uint64_t offset, void *buffer, std::size_t length) const = 0;
    // Tells the system that the range will be read soon, so that a disk
    // starts on it meanwhile; nothing where the source offers no such hint.
    virtual void WillNeed(std::uint64_t, std::uint64_t) const {}
    virtual std::uint64_t Size() const = 0;
    virtual bool IsBlockDevice() const { return false; }
    // The kind of source for messages: "raw", "EWF", "VHDX", ...
    virtual const char *Kind() const = 0;
    // What the reads so far found damaged although they returned bytes (the
    // checksum errors of an EWF image), empty when nothing.
    virtual std::string Damage() const { return {}; }

protected:
    ByteSource() = default;
};

// A raw file or block device: the bytes as they lie.
class RawSource final : public ByteSource {
public:
    static std::shared_ptr<RawSource> Open(const std::string &path, std::uint32_t *errorCode, std::string *error);
    ~RawSource() override;

    bool Read(std::uint64_t offset, void *buffer, std::size_t length) const override;
    void WillNeed(std::uint64_t offset, std::uint64_t length) const override;
    std::uint64_t Size() const override { return size_; }
    bool IsBlockDevice() const override { return blockDevice_; }
    const char *Kind() const override { return "raw"; }

private:
    RawSource() = default;
#ifdef _WIN32
    void *handle_ = nullptr; // the file's HANDLE
#else
    int fd_ = -1;
#endif
    std::uint64_t size_ = 0;
    bool blockDevice_ = false;
};

// Opens a block device the user may not open itself, through the system's
// disk service: a read-only descriptor, or -1 with the service's reason.
// None by default; a byte source refused for lack of rights then says why
// as before.
using DeviceOpener = int (*)(const std::string &path, std::string *why);
void SetDeviceOpener(DeviceOpener opener);

// Appends a read request to the read log (VOLARIX_READ_LOG) when one is kept.
void LogRead(std::uint64_t offset, std::size_t length);

} // namespace platform
