// EWF images (E01, also split E01, E02, ...) through libewf.
#include "platform/sources/Containers.h"
#include "platform/sources/LibrarySource.h"

#include <libewf.h>

#include <set>
#include <utility>
#include <vector>

namespace platform::sources {

namespace {

std::string Why(libewf_error_t *&error) { return TakeError(error, libewf_error_backtrace_sprint, libewf_error_free); }

class EwfSource final : public PathLibrarySource<EwfSource> {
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
        path_ = path;
        std::uint32_t sectorBytes = 0;
        if (libewf_handle_get_bytes_per_sector(handle_, &sectorBytes, &e) == 1 && sectorBytes > 0)
            sectorBytes_ = sectorBytes;
        libewf_error_free(&e);
        libewf_glob_free(names, count, nullptr);
        return true;
    }

    std::string Damage() const override {
        // Each handle counts what it read; a chunk read through two is one.
        std::set<std::uint64_t> chunks;
        ForEachHandle([&chunks](const LibrarySource &h) {
            for (const Sectors &r : static_cast<const EwfSource &>(h).ChecksumErrors()) chunks.insert(r.first);
        });
        const std::size_t n = chunks.size();
        if (n == 0) return {};
        return n == 1 ? "EWF image: 1 chunk failed its checksum; the records in it were not read"
                      : "EWF image: " + std::to_string(n) + " chunks failed their checksums; the records in them " +
                            "were not read";
    }

protected:
    bool ReadLocked(std::uint64_t offset, std::uint8_t *buffer, std::size_t length) const override {
        // libewf returns a chunk whose checksum fails as it found it and only
        // notes its sectors (once, also when the chunk is read again from its
        // cache): a read that touches them fails here, so that nothing
        // damaged is used.
        if (!ReadFully(handle_, libewf_handle_read_random, offset, buffer, length, libewf_error_free)) return false;
        for (const Sectors &r : ChecksumErrors())
            if (r.first * sectorBytes_ < offset + length && offset < (r.first + r.second) * sectorBytes_) return false;
        return true;
    }

private:
    using Sectors = std::pair<std::uint64_t, std::uint64_t>; // first sector, count
    std::vector<Sectors> ChecksumErrors() const {
        std::vector<Sectors> ranges;
        std::uint32_t n = 0;
        libewf_error_t *e = nullptr;
        if (libewf_handle_get_number_of_checksum_errors(handle_, &n, &e) != 1) libewf_error_free(&e);
        for (std::uint32_t i = 0; i < n; ++i) {
            Sectors r;
            if (libewf_handle_get_checksum_error(handle_, i, &r.first, &r.second, &e) == 1) ranges.push_back(r);
            else
                libewf_error_free(&e);
        }
        return ranges;
    }
    std::uint64_t sectorBytes_ = 512;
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
