// Reads ranges of a disk image container (EWF, QCOW2, VHD/VHDX) straight
// through its library, one handle, in order, 4 MiB per request: the
// library's own cost of reading the $MFT, which a scan through the
// container cannot undercut on one core.
//   volarix_container_read CONTAINER OFFSET:LENGTH...
#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A positioned read of the opened container, null when it is not of the kind.
using Reader = std::function<ssize_t(void *, std::size_t, off64_t)>;

Reader OpenEwf(const char *path) {
    char **names = nullptr;
    int count = 0;
    libewf_handle_t *h = nullptr;
    if (libewf_check_file_signature(path, nullptr) != 1 ||
        libewf_glob(path, std::strlen(path), LIBEWF_FORMAT_UNKNOWN, &names, &count, nullptr) != 1 ||
        libewf_handle_initialize(&h, nullptr) != 1 ||
        libewf_handle_open(h, names, count, libewf_get_access_flags_read(), nullptr) != 1)
        return nullptr;
    return [h](void *b, std::size_t n, off64_t at) { return libewf_handle_read_random(h, b, n, at, nullptr); };
}

Reader OpenQcow(const char *path) {
    libqcow_file_t *f = nullptr;
    if (libqcow_check_file_signature(path, nullptr) != 1 || libqcow_file_initialize(&f, nullptr) != 1 ||
        libqcow_file_open(f, path, libqcow_get_access_flags_read(), nullptr) != 1)
        return nullptr;
    return [f](void *b, std::size_t n, off64_t at) { return libqcow_file_read_buffer_at_offset(f, b, n, at, nullptr); };
}

Reader OpenVhd(const char *path) {
    libvhdi_file_t *f = nullptr;
    if (libvhdi_check_file_signature(path, nullptr) != 1 || libvhdi_file_initialize(&f, nullptr) != 1 ||
        libvhdi_file_open(f, path, libvhdi_get_access_flags_read(), nullptr) != 1)
        return nullptr;
    return [f](void *b, std::size_t n, off64_t at) { return libvhdi_file_read_buffer_at_offset(f, b, n, at, nullptr); };
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: volarix_container_read CONTAINER OFFSET:LENGTH...\n");
        return 2;
    }
    Reader read = OpenEwf(argv[1]);
    if (!read) read = OpenQcow(argv[1]);
    if (!read) read = OpenVhd(argv[1]);
    if (!read) {
        std::fprintf(stderr, "%s: not an EWF, QCOW2 or VHD/VHDX image that opens\n", argv[1]);
        return 1;
    }
    std::vector<char> buffer(std::size_t{4} << 20);
    unsigned long long total = 0;
    for (int i = 2; i < argc; ++i) {
        char *colon = nullptr;
        unsigned long long at = std::strtoull(argv[i], &colon, 0);
        unsigned long long left = *colon == ':' ? std::strtoull(colon + 1, nullptr, 0) : 0;
        while (left > 0) {
            const std::size_t n = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
            const ssize_t got = read(buffer.data(), n, static_cast<off64_t>(at));
            if (got <= 0) {
                std::fprintf(stderr, "%s: read failed at %llu\n", argv[1], at);
                return 1;
            }
            at += static_cast<unsigned long long>(got);
            left -= static_cast<unsigned long long>(got);
            total += static_cast<unsigned long long>(got);
        }
    }
    std::printf("bytes=%llu\n", total);
    return 0;
}
