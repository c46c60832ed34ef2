// VHD and VHDX disks through libvhdi.
#include "platform/sources/Containers.h"
#include "platform/sources/LibrarySource.h"

#include <libvhdi.h>

namespace platform::sources {

namespace {

// Error printing and freeing for libvhdi's own error type.
std::string Why(libvhdi_error_t *&error) {
    return TakeError(error, libvhdi_error_backtrace_sprint, libvhdi_error_free);
}

// Serves both formats through one libvhdi handle; which one it is becomes known in Open.
class VhdSource final : public PathLibrarySource<VhdSource> {
public:
    // Also releases a handle left by an Open that was refused halfway.
    ~VhdSource() override {
        if (!file_) return;
        libvhdi_file_close(file_, nullptr);
        libvhdi_file_free(&file_, nullptr);
    }
    const char *Kind() const override { return kind_; }

    bool Open(const std::string &path, std::string *error) {
        libvhdi_error_t *e = nullptr;
        auto fail = [&](const std::string &why) {
            if (error) *error = why;
            return false;
        };
        if (libvhdi_file_initialize(&file_, &e) != 1) return fail("VHD image: " + Why(e));
        // The format is not known yet, so a failure here names both.
        if (libvhdi_file_open(file_, path.c_str(), libvhdi_get_access_flags_read(), &e) != 1)
            return fail("damaged VHD/VHDX image: " + Why(e));
        int type = 0;
        // Asked before the other checks because their messages use kind_. If the type cannot be
        // read, the name stays "VHD" and opening goes on.
        if (libvhdi_file_get_file_type(file_, &type, &e) == 1 && type == LIBVHDI_FILE_TYPE_VHDX) kind_ = "VHDX";
        libvhdi_error_free(&e);
        // A differencing disk needs its parent, which is not looked for.
        std::uint32_t disk = 0;
        if (libvhdi_file_get_disk_type(file_, &disk, &e) == 1 && disk == LIBVHDI_DISK_TYPE_DIFFERENTIAL)
            return fail(std::string(kind_) + " image: a differencing disk, which needs its parent disk");
        // Drops what a failed disk type query may have left, so that the size query starts without
        // an old error.
        libvhdi_error_free(&e);
        size64_t size = 0;
        if (libvhdi_file_get_media_size(file_, &size, &e) != 1)
            return fail("damaged " + std::string(kind_) + " image: " + Why(e));
        // Reached only by an image that passed all checks.
        size_ = size;
        path_ = path;
        return true;
    }

protected:
    bool ReadLocked(std::uint64_t offset, std::uint8_t *buffer, std::size_t length) const override {
        return ReadFully(file_, libvhdi_file_read_buffer_at_offset, offset, buffer, length, libvhdi_error_free);
    }

private:
    libvhdi_file_t *file_ = nullptr;
    // Points at string literals only, so Kind can return it without anyone owning it.
    const char *kind_ = "VHD";
};

} // namespace

// Only 1 is a match; 0 and the -1 of a failed check both mean that this is not taken for a VHD.
bool IsVhd(const std::string &path) {
    libvhdi_error_t *e = nullptr;
    const int found = libvhdi_check_file_signature(path.c_str(), &e);
    if (e) libvhdi_error_free(&e);
    return found == 1;
}

// On failure the half-opened source is dropped here and its destructor closes the file.
std::shared_ptr<ByteSource> OpenVhd(const std::string &path, std::string *error) {
    auto source = std::make_shared<VhdSource>();
    if (!source->Open(path, error)) return nullptr;
    return source;
}

} // namespace platform::sources
