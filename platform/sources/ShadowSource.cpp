// Volume shadow copy stores through libvshadow, which reads the volume
// through a libbfio handle over the byte source beneath it (a raw image, a
// container, a partition of either).
#include "platform/sources/LibrarySource.h"
#include "platform/sources/ShadowCopies.h"

#include <libbfio.h>
#include <libvshadow.h>

#include <cstdio>

namespace platform::sources {

namespace {

// The error is passed by reference, to be printed and freed with libvshadow's own functions.
std::string Why(libvshadow_error_t *&error) {
    return TakeError(error, libvshadow_error_backtrace_sprint, libvshadow_error_free);
}

// The volume's bytes for libbfio: a window of a byte source with a position.
struct VolumeWindow {
    // Shared, so the source beneath lives at least as long as any window or clone of it.
    std::shared_ptr<ByteSource> Source;
    // Offset counts from the start of the source, Position from the start of the window: with
    // Offset 4096 and Position 512 the next read is at byte 4608 of the source.
    std::uint64_t Offset = 0, Length = 0, Position = 0;
};

// libbfio passes its user's state around as an intptr_t pointer; the callbacks below turn it back
// into the window it really is.
VolumeWindow *Window(intptr_t *io) { return reinterpret_cast<VolumeWindow *>(io); }

// Called by libbfio for a handle it manages. The pointer is cleared so that the window is not
// freed twice.
int FreeWindow(intptr_t **io, libbfio_error_t **) {
    delete Window(*io);
    *io = nullptr;
    return 1;
}
// The copy has a position of its own, starting where the original stands, but shares the byte
// source.
int CloneWindow(intptr_t **to, intptr_t *from, libbfio_error_t **) {
    *to = reinterpret_cast<intptr_t *>(new VolumeWindow(*Window(from)));
    return 1;
}
// The source is already open when the window is made, so opening and closing have nothing to do
// and just report success.
int OpenWindow(intptr_t *, int, libbfio_error_t **) { return 1; }
int CloseWindow(intptr_t *, libbfio_error_t **) { return 1; }
// Returns the bytes read, 0 at or past the end of the window, -1 on failure. A failed read leaves
// the position where it was.
ssize_t ReadWindow(intptr_t *io, uint8_t *buffer, size_t size, libbfio_error_t **) {
    VolumeWindow &w = *Window(io);
    if (w.Position >= w.Length) return 0;
    // Cut to what the window still holds, so a read never runs into what follows the volume: at
    // Position 900 of 1000, a request for 512 bytes gets 100.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, w.Length - w.Position));
    if (!w.Source->Read(w.Offset + w.Position, buffer, n)) return -1;
    w.Position += n;
    return static_cast<ssize_t>(n);
}
ssize_t WriteWindow(intptr_t *, const uint8_t *, size_t, libbfio_error_t **) { return -1; } // read-only
// Any whence other than SEEK_SET and SEEK_CUR counts from the end: -24 in a window of 1000 bytes
// gives 976. A target before the start is refused, one past the end is accepted and the next read
// there returns 0.
off64_t SeekWindow(intptr_t *io, off64_t offset, int whence, libbfio_error_t **) {
    VolumeWindow &w = *Window(io);
    const off64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? static_cast<off64_t>(w.Position)
                                              : static_cast<off64_t>(w.Length);
    if (base + offset < 0) return -1;
    w.Position = static_cast<std::uint64_t>(base + offset);
    return static_cast<off64_t>(w.Position);
}
int WindowExists(intptr_t *, libbfio_error_t **) { return 1; }
int WindowIsOpen(intptr_t *, libbfio_error_t **) { return 1; }
// The size of the volume alone, not of the source around it.
int WindowSize(intptr_t *io, size64_t *size, libbfio_error_t **) {
    *size = Window(io)->Length;
    return 1;
}

// One volume opened by libvshadow, with the stores it lists.
class ShadowVolume {
public:
    // The volume reads through io_, so it is closed and freed before the handle. Either may be
    // null when Open stopped early.
    ~ShadowVolume() {
        if (volume_) {
            libvshadow_volume_close(volume_, nullptr);
            libvshadow_volume_free(&volume_, nullptr);
        }
        if (io_) libbfio_handle_free(&io_, nullptr);
    }
    // Call once per object. On false, None tells a volume without shadow copies from one that
    // could not be opened.
    bool Open(const std::shared_ptr<ByteSource> &source, std::uint64_t offset, std::uint64_t length,
              std::string *error) {
        // Owned by hand until libbfio takes it over in the next call.
        auto *window = new VolumeWindow{source, offset, length, 0};
        // The MANAGED flag gives the window to the handle: freeing io_ calls FreeWindow. The
        // callbacks must stand in the order libbfio declares them.
        if (libbfio_handle_initialize(&io_, reinterpret_cast<intptr_t *>(window), FreeWindow, CloneWindow, OpenWindow,
                                      CloseWindow, ReadWindow, WriteWindow, SeekWindow, WindowExists, WindowIsOpen,
                                      WindowSize, LIBBFIO_FLAG_IO_HANDLE_MANAGED, nullptr) != 1) {
            // No handle was made to own the window, so it is deleted here.
            delete window;
            if (error) *error = "shadow copies: cannot read the volume";
            return false;
        }
        libvshadow_error_t *e = nullptr;
        // A volume that never had shadow copies has no area for them.
        const int signature = libvshadow_check_volume_signature_file_io_handle(io_, &e);
        // The answer is in signature; the error's text is not used, and e must be null again for
        // the calls below.
        libvshadow_error_free(&e);
        if (signature != 1) {
            None = true;
            if (error) *error = "the volume has no shadow copies";
            return false;
        }
        // The volume only borrows io_, which stays with this object and is freed in the
        // destructor.
        if (libvshadow_volume_initialize(&volume_, &e) != 1 ||
            libvshadow_volume_open_file_io_handle(volume_, io_, LIBVSHADOW_OPEN_READ, &e) != 1) {
            if (error) *error = "shadow copies: " + Why(e);
            return false;
        }
        return true;
    }
    // Needs an open volume. A failure is not reported; its error is just dropped.
    int Count() const {
        int n = 0;
        libvshadow_error_t *e = nullptr;
        if (libvshadow_volume_get_number_of_stores(volume_, &n, &e) != 1) libvshadow_error_free(&e);
        return n;
    }
    libvshadow_volume_t *volume_ = nullptr;
    libbfio_handle_t *io_ = nullptr;
    bool None = false; // no shadow copy area at all
};

// One store of a volume as a byte source. It owns the ShadowVolume it came from, because the store
// reads its blocks through that volume.
class ShadowSource final : public LibrarySource {
public:
    // This body runs before the members are destroyed, so the store is freed while volume_ is
    // still open.
    ~ShadowSource() override {
        if (store_) libvshadow_store_free(&store_, nullptr);
    }
    const char *Kind() const override { return "shadow copy"; }

    bool Open(const std::shared_ptr<ByteSource> &source, std::uint64_t offset, std::uint64_t length, int number,
              std::string *error) {
        if (!volume_.Open(source, offset, length, error)) return false;
        const int count = volume_.Count();
        // Numbers run from 1 to count; with three stores, 0 and 4 are both refused.
        if (number < 1 || number > count) {
            if (error)
                *error = count == 0 ? "the volume has no shadow copies"
                                    : "shadow copy " + std::to_string(number) + " does not exist (the volume has " +
                                          std::to_string(count) + ")";
            return false;
        }
        libvshadow_error_t *e = nullptr;
        size64_t size = 0;
        // The library counts stores from 0, so number 1 is index 0.
        if (libvshadow_volume_get_store(volume_.volume_, number - 1, &store_, &e) != 1 ||
            libvshadow_store_get_volume_size(store_, &size, &e) != 1) {
            if (error) *error = "shadow copy " + std::to_string(number) + ": " + Why(e);
            return false;
        }
        // A store may keep its copied blocks on another volume, which is not read.
        if (libvshadow_store_has_in_volume_data(store_, &e) != 1) {
            libvshadow_error_free(&e);
            if (error)
                *error =
                    "shadow copy " + std::to_string(number) + " keeps its data on another volume, which is not read";
            return false;
        }
        // The size of the volume as the store records it, which need not be the length of the
        // window.
        size_ = size;
        return true;
    }

protected:
    bool ReadLocked(std::uint64_t offset, std::uint8_t *buffer, std::size_t length) const override {
        return ReadFully(store_, libvshadow_store_read_buffer_at_offset, offset, buffer, length, libvshadow_error_free);
    }

private:
    // Must outlive store_; see the destructor.
    ShadowVolume volume_;
    libvshadow_store_t *store_ = nullptr;
};

} // namespace

bool ReadsShadowCopies() { return true; }

// Opens the volume just for the listing and closes it on return. When a store fails, false is
// returned and stores still holds the ones before it.
bool ListShadowStores(const std::shared_ptr<ByteSource> &source, std::uint64_t offset, std::uint64_t length,
                      std::vector<ShadowStore> &stores, std::string *error) {
    stores.clear();
    ShadowVolume volume;
    // A volume without shadow copies gives true and an empty list although error has been filled,
    // so callers must go by the result and not by the text.
    if (!volume.Open(source, offset, length, error)) return volume.None; // none is no error
    for (int i = 0; i < volume.Count(); ++i) {
        libvshadow_store_t *store = nullptr;
        libvshadow_error_t *e = nullptr;
        ShadowStore s;
        s.Number = i + 1;
        size64_t size = 0;
        // The calls stop at the first failure, so store may or may not be set when the error
        // branch is reached.
        if (libvshadow_volume_get_store(volume.volume_, i, &store, &e) != 1 ||
            libvshadow_store_get_creation_time(store, &s.CreationTime, &e) != 1 ||
            libvshadow_store_get_volume_size(store, &size, &e) != 1) {
            if (error) *error = "shadow copy " + std::to_string(i + 1) + ": " + Why(e);
            if (store) libvshadow_store_free(&store, nullptr);
            return false;
        }
        s.Size = size;
        // Freed in each round, before the volume that it belongs to goes away.
        libvshadow_store_free(&store, nullptr);
        stores.push_back(s);
    }
    return true;
}

// The source returned keeps the volume and the byte source beneath it open until it is released.
std::shared_ptr<ByteSource> OpenShadowStore(const std::shared_ptr<ByteSource> &source, std::uint64_t offset,
                                            std::uint64_t length, int number, std::string *error) {
    auto store = std::make_shared<ShadowSource>();
    if (!store->Open(source, offset, length, number, error)) return nullptr;
    return store;
}

} // namespace platform::sources
