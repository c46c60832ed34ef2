// Split raw sets (NAME.001, NAME.002, ... or NAME.aa, NAME.ab, ...) through libsmraw.
#include "platform/sources/Containers.h"
#include "platform/sources/LibrarySource.h"

#include <libsmraw.h>

#include <filesystem>

namespace platform::sources {

namespace {

// Passes libsmraw's own print and free functions, as the error is of its type.
std::string Why(libsmraw_error_t *&error) {
    return TakeError(error, libsmraw_error_backtrace_sprint, libsmraw_error_free);
}

// One libsmraw handle over all segments of a set, read as a single run of bytes.
class SplitRawSource final : public LibrarySource {
public:
    ~SplitRawSource() override {
        if (!handle_) return;
        libsmraw_handle_close(handle_, nullptr);
        libsmraw_handle_free(&handle_, nullptr);
    }
    const char *Kind() const override { return "split raw"; }

    bool Open(const std::string &path, std::string *error) {
        libsmraw_error_t *e = nullptr;
        char **names = nullptr;
        int count = 0;
        // Also frees the list of names, which stays null until the glob has filled it, so each
        // early return can go through here.
        auto fail = [&](const std::string &why) {
            if (error) *error = why;
            if (names) libsmraw_glob_free(names, count, nullptr);
            return false;
        };
        // Finds the set's segment files from the name of the first; an empty result is refused
        // like a failure.
        if (libsmraw_glob(path.c_str(), path.size(), &names, &count, &e) != 1 || count < 1)
            return fail("split raw set: " + Why(e));
        // The set ends at the first name not there: a later segment beside it
        // means one in between is missing.
        if (const std::string gap = NextSegmentName(names[count - 1]); !gap.empty() && HasLaterSegment(gap))
            return fail("split raw set: segment file " + gap + " is missing");
        if (libsmraw_handle_initialize(&handle_, &e) != 1) return fail("split raw set: " + Why(e));
        if (libsmraw_handle_open(handle_, names, count, libsmraw_get_access_flags_read(), &e) != 1)
            return fail("split raw set: " + Why(e));
        size64_t size = 0;
        if (libsmraw_handle_get_media_size(handle_, &size, &e) != 1) return fail("split raw set: " + Why(e));
        size_ = size;
        path_ = path;
        // Success does not pass through fail, so the names are freed here, once the handle is open
        // and the size known.
        libsmraw_glob_free(names, count, nullptr);
        return true;
    }

protected:
    // Globs and opens the set afresh from path_, giving a second source with a handle of its own.
    // Null when the set no longer opens; the reason is not kept.
    std::unique_ptr<LibrarySource> OpenAnother() const override {
        auto other = std::make_unique<SplitRawSource>();
        if (!other->Open(path_, nullptr)) return nullptr;
        return other;
    }
    bool ReadLocked(std::uint64_t offset, std::uint8_t *buffer, std::size_t length) const override {
        return ReadFully(handle_, libsmraw_handle_read_buffer_at_offset, offset, buffer, length, libsmraw_error_free);
    }

private:
    // Looks past a name known to be absent. With .001, .002 and .004 on disk the gap is .003, and
    // the first name tried is .004, so the set is refused rather than cut short.
    static bool HasLaterSegment(std::string name) {
        std::error_code failed;
        // Tries at most 64 names, so from .003 it looks at .004 to .067, and stops sooner when the
        // names of that width run out.
        for (int i = 0; i < 64 && !(name = NextSegmentName(name)).empty(); ++i)
            if (std::filesystem::exists(name, failed)) return true;
        return false;
    }
    libsmraw_handle_t *handle_ = nullptr;
};

} // namespace

std::shared_ptr<ByteSource> OpenSplitRaw(const std::string &path, std::string *error) {
    auto source = std::make_shared<SplitRawSource>();
    if (!source->Open(path, error)) return nullptr;
    return source;
}

} // namespace platform::sources
