/*
 * Words the message for a source the user may not read. The overload taking a path reads the
 * file's status, fills a SourceOwner from it and hands that to the other overload, which picks the
 * advice by whether the owner group has read permission.
 */
#include "platform/sources/ReadAccess.h"

#include <grp.h>
#include <sys/stat.h>

#include <vector>

namespace platform {

std::string NoReadAccessReason(const SourceOwner &owner) {
    const std::string what = owner.BlockDevice ? "this block device" : "this file";
    const std::string sudo = "or the headless export with sudo";
    if (owner.GroupMayRead)
        return "no permission to read " + what + " (owner group " + owner.Group + "): run as a member of group " +
               owner.Group + ", " + sudo;
    return "no permission to read " + what + " (owner group " + owner.Group +
           ", which may not read it either): ask for read access, " + sudo;
}

std::string NoReadAccessReason(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    SourceOwner owner;
    owner.BlockDevice = S_ISBLK(st.st_mode);
    owner.GroupMayRead = (st.st_mode & S_IRGRP) != 0;
    owner.Group = std::to_string(st.st_gid);
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    // A group without an entry gives 0 with found null, so the number set above stays: gid 1234 is
    // then shown as "1234".
    if (::getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->gr_name)
        owner.Group = found->gr_name;
    return NoReadAccessReason(owner);
}

} // namespace platform
