// VMDK disks (one file, or a descriptor with its extent files) through libvmdk.
#include "platform/sources/Containers.h"
#include "platform/sources/LibrarySource.h"

#include <libvmdk.h>

#include <filesystem>
#include <vector>

namespace platform::sources {

namespace {

// Binds libvmdk's print and free functions to the shared TakeError.
std::string Why(libvmdk_error_t *&error) {
    return TakeError(error, libvmdk_error_backtrace_sprint, libvmdk_error_free);
}

// One libvmdk handle for the descriptor and its extents, opened in two steps by Open.
class VmdkSource final : public PathLibrarySource<VmdkSource> {
public:
    ~VmdkSource() override {
        if (!handle_) return;
        libvmdk_handle_close(handle_, nullptr);
        libvmdk_handle_free(&handle_, nullptr);
    }
    const char *Kind() const override { return "VMDK"; }

    // The order matters: the descriptor comes first, as it names the parent and the extents, then
    // the folder to look in, and last the extent files themselves.
    bool Open(const std::string &path, std::string *error) {
        libvmdk_error_t *e = nullptr;
        auto fail = [&](const std::string &why) {
            if (error) *error = why;
            return false;
        };
        if (libvmdk_handle_initialize(&handle_, &e) != 1) return fail("VMDK image: " + Why(e));
        if (libvmdk_handle_open(handle_, path.c_str(), libvmdk_get_access_flags_read(), &e) != 1)
            return fail("damaged VMDK image: " + Why(e));
        // The size includes the closing NUL, so a disk without a parent has at most 1 here.
        std::size_t parent = 0;
        if (libvmdk_handle_get_utf8_parent_filename_size(handle_, &parent, &e) == 1 && parent > 1)
            return fail("VMDK image: stored as changes to a parent disk, which is not read");
        libvmdk_error_free(&e);
        // The extent files lie beside the descriptor; say which one is missing
        // rather than the library's failure to open it.
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        // A bare name such as "disk.vmdk" has an empty parent path; "." stands for the current
        // folder, so the library is never given an empty one.
        const std::string where = folder.empty() ? std::string(".") : folder.string();
        if (libvmdk_handle_set_extent_data_files_path(handle_, where.c_str(), where.size(), &e) != 1)
            return fail("VMDK image: " + Why(e));
        // Runs before the library opens the extents, while the descriptor's list can already be
        // read.
        if (const std::string missing = MissingExtent(folder); !missing.empty())
            return fail("VMDK image: extent file " + missing + " is missing");
        // Needs the folder set above; without this step the handle knows the layout but has no
        // data files to read from.
        if (libvmdk_handle_open_extent_data_files(handle_, &e) != 1) return fail("damaged VMDK image: " + Why(e));
        size64_t size = 0;
        if (libvmdk_handle_get_media_size(handle_, &size, &e) != 1) return fail("damaged VMDK image: " + Why(e));
        size_ = size;
        path_ = path;
        return true;
    }

protected:
    bool ReadLocked(std::uint64_t offset, std::uint8_t *buffer, std::size_t length) const override {
        return ReadFully(handle_, libvmdk_handle_read_buffer_at_offset, offset, buffer, length, libvmdk_error_free);
    }

private:
    // The first extent file the descriptor names that is not there, as it names it.
    std::string MissingExtent(const std::filesystem::path &folder) const {
        // An empty result means that no missing file was found, not that every extent was checked:
        // one whose descriptor cannot be read is passed over, and opening the extents is left to
        // report it.
        int count = 0;
        libvmdk_error_t *e = nullptr;
        if (libvmdk_handle_get_number_of_extents(handle_, &count, &e) != 1) {
            libvmdk_error_free(&e);
            return {};
        }
        for (int i = 0; i < count; ++i) {
            libvmdk_extent_descriptor_t *extent = nullptr;
            if (libvmdk_handle_get_extent_descriptor(handle_, i, &extent, &e) != 1) {
                libvmdk_error_free(&e);
                continue;
            }
            int type = 0;
            std::size_t size = 0;
            std::string name;
            // An extent of type ZERO has no file behind it and must not be reported missing. A
            // name size of 1 is the NUL alone.
            if (libvmdk_extent_descriptor_get_type(extent, &type, &e) == 1 && type != LIBVMDK_EXTENT_TYPE_ZERO &&
                libvmdk_extent_descriptor_get_utf8_filename_size(extent, &size, &e) == 1 && size > 1) {
                std::vector<std::uint8_t> text(size);
                // Assigned as a C string, so the closing NUL counted in size does not become part
                // of the name.
                if (libvmdk_extent_descriptor_get_utf8_filename(extent, text.data(), size, &e) == 1)
                    name.assign(reinterpret_cast<const char *>(text.data()));
            }
            // Error and descriptor are released in each round, before the return below can leave
            // the loop.
            libvmdk_error_free(&e);
            libvmdk_extent_descriptor_free(&extent, nullptr);
            // Only the last part of the name is looked up: "/old/disk-s001.vmdk" beside
            // "images/disk.vmdk" is sought as "images/disk-s001.vmdk", while the message shows the
            // name as stored. With an error code, exists does not throw, and a failed lookup
            // counts as missing.
            std::error_code failed;
            if (!name.empty() && !std::filesystem::exists(folder / std::filesystem::path(name).filename(), failed))
                return name;
        }
        return {};
    }
    libvmdk_handle_t *handle_ = nullptr;
};

} // namespace

// A failed check gives -1 and is treated like no match, with its error freed.
bool IsVmdk(const std::string &path) {
    libvmdk_error_t *e = nullptr;
    const int found = libvmdk_check_file_signature(path.c_str(), &e);
    if (e) libvmdk_error_free(&e);
    return found == 1;
}

// Returns null with the reason from Open; the handle is released along with the discarded source.
std::shared_ptr<ByteSource> OpenVmdk(const std::string &path, std::string *error) {
    auto source = std::make_shared<VmdkSource>();
    if (!source->Open(path, error)) return nullptr;
    return source;
}

} // namespace platform::sources
