// EWF images (E01, also split E01, E02, ...) through libewf.
#include "platform/sources/Containers.h"
#include "platform/sources/LibrarySource.h"

#include <libewf.h>

namespace platform::sources {

namespace {

std::string Why(libewf_error_t *&error) { return TakeError(error, libewf_error_backtrace_sprint, libewf_error_free); }

class EwfSource final : public LibrarySource {
public:
    ~EwfSource() override {
        if (!handle_) return;
        libewf_handle_close(handle_, nullptr);
        libewf_handle_free(&handle_, nullptr);
    }
    const char *Kind() const override { return "EWF"; }

    bool Open(const std::string &path, std::string *error) {
        libewf_error_t *e = nullptr;
        char **names = nullptr;
        int count = 0;
        auto fail = [&](const std::string &why) {
            if (error) *error = why;
            if (names) libewf_glob_free(names, count, nullptr);
            return false;
        };
        if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &e) != 1)
            return fail("EWF image: " + Why(e));
        if (libewf_handle_initialize(&handle_, &e) != 1) return fail("EWF image: " + Why(e));
        if (libewf_handle_open(handle_, names, count, libewf_get_access_flags_read(), &e) != 1)
            return fail("damaged EWF image: " + Why(e));
        // libewf reads a set with its last segments missing without a word:
        // the set is complete only when its last segment ends it.
        if (libewf_handle_segment_files_corrupted(handle_, &e) != 0) {
            libewf_error_free(&e);
            const std::string next = NextSegmentName(names[count - 1]);
            return fail(next.empty()
                            ? "EWF image: a segment file after " + std::string(names[count - 1]) + " is missing"
                            : "EWF image: segment file " + next + " is missing");
        }
        size64_t size = 0;
        if (libewf_handle_get_media_size(handle_, &size, &e) != 1) return fail("damaged EWF image: " + Why(e));
        size_ = size;
        libewf_glob_free(names, count, nullptr);
        return true;
    }

    std::string Damage() const override {
        const auto lock = Lock();
        const std::uint32_t n = ChecksumErrors();
        if (n == 0) return {};
        return n == 1 ? "EWF image: 1 chunk failed its checksum; the records in it were not read"
                      : "EWF image: " + std::to_string(n) + " chunks failed their checksums; the records in them " +
                            "were not read";
    }

protected:
    bool ReadLocked(std::uint64_t offset, std::uint8_t *buffer, std::size_t length) const override {
        // libewf returns a chunk whose checksum fails as it found it and only
        // counts it: such a read fails here, so that nothing damaged is used.
        const std::uint32_t before = ChecksumErrors();
        if (!ReadFully(handle_, libewf_handle_read_random, offset, buffer, length, libewf_error_free)) return false;
        return ChecksumErrors() == before;
    }

private:
    std::uint32_t ChecksumErrors() const {
        std::uint32_t n = 0;
        libewf_error_t *e = nullptr;
        if (libewf_handle_get_number_of_checksum_errors(handle_, &n, &e) != 1) libewf_error_free(&e);
        return n;
    }
    libewf_handle_t *handle_ = nullptr;
};

} // namespace

bool IsEwf(const std::string &path) {
    libewf_error_t *e = nullptr;
    const int found = libewf_check_file_signature(path.c_str(), &e);
    if (e) libewf_error_free(&e);
    return found == 1;
}

std::shared_ptr<ByteSource> OpenEwf(const std::string &path, std::string *error) {
    auto source = std::make_shared<EwfSource>();
    if (!source->Open(path, error)) return nullptr;
    return source;
}

} // namespace platform::sources
