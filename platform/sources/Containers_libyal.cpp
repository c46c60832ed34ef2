// The containers of a build linked with the libyal libraries.
#include "platform/sources/Containers.h"

namespace platform::sources {

const Container *Containers(std::size_t &count) {
    // Signatures first; the split raw set, known by its name alone, last.
    static const Container kContainers[] = {
        {"EWF", IsEwf, OpenEwf},
        {"VHD", IsVhd, OpenVhd},
        {"VMDK", IsVmdk, OpenVmdk},
        {"QCOW", IsQcow, OpenQcow},
        {"split raw", IsSplitRaw, OpenSplitRaw},
    };
    count = sizeof kContainers / sizeof kContainers[0];
    return kContainers;
}

const char *UnreadableContainer(const ByteSource &, const std::string &) { return nullptr; }

} // namespace platform::sources
