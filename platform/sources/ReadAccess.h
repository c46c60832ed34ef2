// The reason given when the user may not read a source: which kind of
// source, the group that owns it and what to do about it, on one line.
#pragma once

#include <string>

namespace platform {

struct SourceOwner {
    bool BlockDevice = false;
    std::string Group;         // the owner group's name (its number when it has none)
    bool GroupMayRead = false; // members of Group may read it
};

// The line for a source opening it refused for lack of rights.
std::string NoReadAccessReason(const SourceOwner &owner);
// The same for path, from its status; empty when its status cannot be read.
std::string NoReadAccessReason(const std::string &path);

} // namespace platform
