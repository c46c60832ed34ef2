// Linux reaches volumes only as image files and block devices (DriveTable.h):
// there are no live drives, and nothing calls these.
#include "platform/drives/LiveVolume.h"

namespace platform::live {

namespace {
constexpr std::uint32_t kInvalidFunction = 1; // ERROR_INVALID_FUNCTION
}

char DriveOfPath(const std::string &) { return 0; }
std::vector<char> FixedDrives() { return {}; }
std::string VolumeName(char, std::uint32_t &code) {
    code = kInvalidFunction;
    return {};
}
bool VolumeInformation(char, std::string &, std::uint32_t &, std::string &, std::uint32_t &code) {
    code = kInvalidFunction;
    return false;
}
void *Open(char, std::uint32_t &code) {
    code = kInvalidFunction;
    return nullptr;
}
void Close(void *) {}
std::string Problem(char) { return "no such drive"; }
bool Control(void *, std::uint32_t, const void *, std::uint32_t, void *, std::uint32_t, std::uint32_t &returned,
             std::uint32_t &code) {
    returned = 0;
    code = kInvalidFunction;
    return false;
}
bool Read(void *, std::uint64_t, void *, std::uint32_t, std::uint32_t &returned, std::uint32_t &code) {
    returned = 0;
    code = kInvalidFunction;
    return false;
}

} // namespace platform::live
