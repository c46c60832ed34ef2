#include "VolumeUtils.h"

#include "platform/winapi.h"

#include <cstring>

std::int32_t GetDriveTypeEx(const std::string &rootName) {
    auto type = static_cast<std::int32_t>(win::GetDriveTypeA(rootName.c_str()));
    if (type != 3) return type;
    std::string device = rootName.substr(0, 1) + ":";
    char target[1024] = {};
    win::DWORD stored = win::QueryDosDeviceA(device.c_str(), target, sizeof target);
    if (stored <= 4) return 3;
    return std::strncmp(target, "\\??\\", 4) == 0 ? 7 : 3;
}

std::string GetVolumeLabel(const std::string &rootName) {
    char label[512] = {}, fs[512] = {};
    win::DWORD serial = 0, maxLen = 0, flags = 0;
    if (!win::GetVolumeInformationA(rootName.c_str(), label, sizeof label, &serial, &maxLen, &flags, fs, sizeof fs))
        return {};
    return std::string(label, strnlen(label, sizeof label));
}
