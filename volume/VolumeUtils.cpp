#include "VolumeUtils.h"

#include "platform/standin/winapi.h"

#include <cstring>

namespace {

// The first target the system gives for the drive's device name ("C:");
// false when it gives none longer than four characters.
bool DosDeviceTarget(const std::string &rootName, std::string &target) {
    const std::string device = rootName.substr(0, 1) + ":";
    char buffer[1024] = {};
    if (win::QueryDosDeviceA(device.c_str(), buffer, sizeof buffer) <= 4) return false;
    target.assign(buffer, strnlen(buffer, sizeof buffer));
    return true;
}

} // namespace

std::int32_t GetDriveTypeEx(const std::string &rootName) {
    auto type = static_cast<std::int32_t>(win::GetDriveTypeA(rootName.c_str()));
    if (type != 3) return type;
    std::string target;
    if (!DosDeviceTarget(rootName, target)) return 3;
    return target.compare(0, 4, "\\??\\") == 0 ? 7 : 3;
}

std::string GetDriveSource(const std::string &rootName) {
    std::string target;
    return DosDeviceTarget(rootName, target) ? target : std::string();
}

std::string GetVolumeLabel(const std::string &rootName) {
    char label[512] = {}, fs[512] = {};
    win::DWORD serial = 0, maxLen = 0, flags = 0;
    if (!win::GetVolumeInformationA(rootName.c_str(), label, sizeof label, &serial, &maxLen, &flags, fs, sizeof fs))
        return {};
    return std::string(label, strnlen(label, sizeof label));
}
