// QCOW (QEMU) disks through libqcow.
#include "platform/sources/Containers.h"
#include "platform/sources/LibrarySource.h"

#include <libqcow.h>

namespace platform::sources {

namespace {

// Takes the pointer by reference and hands TakeError the libqcow functions that print and free
// this error type, since each library has its own.
std::string Why(libqcow_error_t *&error) {
    return TakeError(error, libqcow_error_backtrace_sprint, libqcow_error_free);
}

// One libqcow file handle for the life of the object. Open must have returned true before anything
// is read.
class QcowSource final : public PathLibrarySource<QcowSource> {
public:
    // file_ is null only if Open never got a handle. A handle whose Open was refused later is
    // released here too.
    ~QcowSource() override {
        if (!file_) return;
        libqcow_file_close(file_, nullptr);
        libqcow_file_free(&file_, nullptr);
    }
    const char *Kind() const override { return "QCOW2"; }

    bool Open(const std::string &path, std::string *error) {
        libqcow_error_t *e = nullptr;
        auto fail = [&](const std::string &why) {
            if (error) *error = why;
            return false;
        };
        if (libqcow_file_initialize(&file_, &e) != 1) return fail("QCOW image: " + Why(e));
        if (libqcow_file_open(file_, path.c_str(), libqcow_get_access_flags_read(), &e) != 1)
            return fail("damaged QCOW image: " + Why(e));
        // An image on a backing file needs that file, which is not looked for.
        std::size_t backing = 0;
        // The size counts the closing NUL, so an empty name gives 1 and only a larger value names
        // a backing file.
        if (libqcow_file_get_utf8_backing_filename_size(file_, &backing, &e) == 1 && backing > 1)
            return fail("QCOW image: stored as changes to a backing file, which is not read");
        // A failed query may leave an error behind without the image being refused; it is dropped
        // so that the next call starts with a null one.
        libqcow_error_free(&e);
        std::uint32_t encrypted = 0;
        if (libqcow_file_get_encryption_method(file_, &encrypted, &e) == 1 &&
            encrypted != LIBQCOW_ENCRYPTION_METHOD_NONE)
            return fail("QCOW image: encrypted");
        libqcow_error_free(&e);
        size64_t size = 0;
        if (libqcow_file_get_media_size(file_, &size, &e) != 1) return fail("damaged QCOW image: " + Why(e));
        // Set only once every check has passed, so a refused image never gets a size or a path.
        size_ = size;
        path_ = path;
        return true;
    }

protected:
    bool ReadLocked(std::uint64_t offset, std::uint8_t *buffer, std::size_t length) const override {
        return ReadFully(file_, libqcow_file_read_buffer_at_offset, offset, buffer, length, libqcow_error_free);
    }

private:
    libqcow_file_t *file_ = nullptr;
};

} // namespace

// The library answers 1 for a match, 0 for none and -1 on failure; a file that cannot be checked
// therefore counts as no QCOW.
bool IsQcow(const std::string &path) {
    libqcow_error_t *e = nullptr;
    const int found = libqcow_check_file_signature(path.c_str(), &e);
    if (e) libqcow_error_free(&e);
    return found == 1;
}

std::shared_ptr<ByteSource> OpenQcow(const std::string &path, std::string *error) {
    auto source = std::make_shared<QcowSource>();
    if (!source->Open(path, error)) return nullptr;
    return source;
}

} // namespace platform::sources
