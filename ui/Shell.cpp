#include "Shell.h"

#include "Messages.h"

#include "platform/desktop/Desktop.h"
#include "platform/System.h"

namespace {

void Report(const std::string &text) { ShowMessage("Error on ShellExecuteEx", text, QMessageBox::Critical); }

// Hands the local path to the desktop; false with the reason when nothing took it.
bool HandOver(platform::TDesktop &desktop, const std::string &local, bool directory, const std::string &verb,
              std::string &why) {
    if (verb == "properties") return desktop.ShowProperties(local, why);
    // A folder shown by the file manager, else whatever opens it.
    if (verb == "explore" && directory && desktop.ShowFolder(local, why)) return true;
    if (verb != "explore" && verb != "open") {
        why = "Unknown action " + verb;
        return false;
    }
    return desktop.Open(local, why);
}

} // namespace

// The box is modal over the active window, which is the owner when a command runs.
void ShellExecuteVerb(const std::string &path, const std::string &verb, QWidget *) {
    platform::TDesktop &desktop = platform::Desktop();
    std::string mounted, why;
    if (!platform::MountedPath(path, mounted, why, desktop.MountTable, desktop.BlockDevices)) {
        Report(why);
        return;
    }
    platform::FileStatus status;
    if (!platform::GetFileStatus(mounted, status, why)) {
        Report(mounted + ": " + why);
        return;
    }
    if (!HandOver(desktop, mounted, status.Directory, verb, why)) Report(why);
}
