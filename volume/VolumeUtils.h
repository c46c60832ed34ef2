// Drive helpers for the drive menu.
#pragma once

#include <cstdint>
#include <string>

// The drive type of a root ("C:\"): the system's code, 7 for a letter that
// stands for a folder.
std::int32_t GetDriveTypeEx(const std::string &rootName);
// What the drive's letter stands for (the image file or device), empty when
// it cannot be read.
std::string GetDriveSource(const std::string &rootName);
// The volume label, empty when it cannot be read.
std::string GetVolumeLabel(const std::string &rootName);
