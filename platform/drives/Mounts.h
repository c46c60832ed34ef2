// Where a drive's volume is mounted, so that a path on it can be handed to
// the desktop. A drive stands for an image or device that may not be mounted.
#pragma once

#include "platform/drives/DriveTable.h"

#include <string>

namespace platform {

// The mount point of the drive's volume, empty when it is not mounted:
// the device itself (by device number or path), or for an image file a loop
// device backed by it at the drive's offset, or the image mounted directly.
std::string MountPointOf(const Drive &drive, const std::string &mountInfo = "/proc/self/mountinfo",
                         const std::string &sysBlock = "/sys/block");
// "C:\dir\file" to the same entry under the mount point; empty with a reason
// when the drive is unknown or not mounted.
std::string ToMountedPath(const std::string &drivePath, std::string *error,
                          const std::string &mountInfo = "/proc/self/mountinfo",
                          const std::string &sysBlock = "/sys/block");

} // namespace platform
