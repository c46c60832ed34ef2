// A build without the container libraries (the Windows one): containers are
// recognised by their first (or last) bytes only to refuse them.
#include "platform/sources/Containers.h"

#include <algorithm>
#include <cstring>

namespace platform::sources {

const Container *Containers(std::size_t &count) {
    count = 0;
    return nullptr;
}

const char *UnreadableContainer(const ByteSource &raw, const std::string &path) {
    static const struct {
        const char *Kind;
        const char *Magic;
        std::size_t Length;
    } kMagic[] = {{"EWF", "EVF\x09\x0d\x0a\xff\x00", 8},
                  {"EWF", "LVF\x09\x0d\x0a\xff\x00", 8},
                  {"VHDX", "vhdxfile", 8},
                  {"VMDK", "KDMV", 4},
                  {"VMDK", "# Disk DescriptorFile", 21},
                  {"QCOW", "QFI\xfb", 4}};
    char head[32] = {};
    if (raw.Read(0, head, std::min<std::uint64_t>(sizeof head, raw.Size())))
        for (const auto &m : kMagic)
            if (std::memcmp(head, m.Magic, m.Length) == 0) return m.Kind;
    // A VHD keeps its footer in the last sector.
    char foot[8] = {};
    if (raw.Size() >= 512 && raw.Read(raw.Size() - 512, foot, sizeof foot) && std::memcmp(foot, "conectix", 8) == 0)
        return "VHD";
    if (IsSplitRaw(path)) return "split raw";
    return nullptr;
}

} // namespace platform::sources
