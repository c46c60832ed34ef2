// Handing a local path to the desktop: show a folder, show an item's
// properties, open an item with the program that belongs to it. Each call
// returns false with the reason, as the user is to read it, when nothing
// took the path.
#pragma once

#include <memory>
#include <string>

namespace platform {

class TDesktop {
public:
    virtual ~TDesktop() = default;
    virtual bool ShowFolder(const std::string &path, std::string &why) = 0;
    virtual bool ShowProperties(const std::string &path, std::string &why) = 0;
    virtual bool Open(const std::string &path, std::string &why) = 0;

    // Where MountedPath looks for the mounts and the block devices before a
    // path is handed over; empty: the system's own. Tests point them at
    // tables of their own.
    std::string MountTable;
    std::string BlockDevices;
};

// A new instance of the system's own desktop.
std::unique_ptr<TDesktop> SystemDesktop();

// The desktop the program hands paths to: the system's own unless tests put
// a stand-in here (nullptr: the system's own again).
TDesktop &Desktop();
void SetDesktop(TDesktop *desktop);

} // namespace platform
