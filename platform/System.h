// What the program layer and the windows need of the operating system beyond
// the volume calls: file status, the export's temporary file, the terminal,
// the display, where a drive is mounted. Helpers that can fail return false
// with the reason in why (the system's own text).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// The program's arguments as UTF-8 (on Windows taken from the wide command
// line, whatever the code page).
std::vector<std::string> ProgramArguments(int argc, char **argv);
// Standard output and error take the bytes as written: no line ends are
// translated (an export ends its lines in CR LF itself).
void UseBinaryStandardStreams();
// The thousands and decimal separators (UTF-8) of the user's regional
// settings; false where the system keeps none of its own (Linux: the window
// toolkit reads the locale).
bool RegionalSeparators(std::string &group, std::string &decimal);

struct FileStatus {
    bool Directory = false;
    bool Regular = false;
    std::uint64_t Device = 0, Node = 0; // together: which file it is
};

// The status of the file path names (links followed).
bool GetFileStatus(const std::string &path, FileStatus &status, std::string &why);
// True when both paths name one existing file.
bool SameFile(const std::string &a, const std::string &b);
// True when the file may be opened for writing (by the program's effective
// user: root may write a read-only file).
bool CanWrite(const std::string &path, std::string &why);
// The absolute path without links; path itself when it cannot be resolved.
std::string ResolvedPath(const std::string &path);
// True when path itself is a symbolic link (followed or not).
bool IsSymbolicLink(const std::string &path);
// True when writing target could change the bytes of source: both name one
// file or device, or one stands on the other (a loop device on its backing
// file, a partition on its disk, a device-mapper device on the devices under
// it, a file on the device of its file system, through any number of such
// steps). sysRoot: where the kernel's device tree is mounted (empty: /sys).
bool SharesStorage(const std::string &source, const std::string &target, const std::string &sysRoot = {});

// From now on a signal that ends the program (Ctrl+C, hang-up, termination
// and the like) writes one line on standard error and removes the temporary
// file first; writing past the file-size limit or into a pipe nobody reads
// fails with an error instead of ending the program. A signal the program was
// started to ignore stays ignored.
void HandleExportSignals();

// The temporary file a complete file is written under before it replaces
// target: a new file in target's folder with the rights of any new file, or
// where target exists its mode, and its owner and group as far as the program
// may set them. Calls HandleExportSignals. One at a time.
bool CreateTempFile(const std::string &target, std::FILE *&file, std::string &why);
// Renames the temporary file (closed by the caller) onto target.
bool CommitTempFile(const std::string &target, std::string &why);
// Removes the temporary file, if one is left.
void DiscardTempFile();
// The temporary file's name, for a writer that opens it by name; empty when
// none is open.
std::string TempFilePath();

// True when standard error is a terminal (progress may be drawn there).
bool ErrorIsTerminal();
// True when a window can be shown: a display server, or a window platform
// chosen for the toolkit.
bool DisplayAvailable();

// Font files with the metrics of the faces the window was laid out with,
// where the system keeps them outside the folders its font lookup searches
// (Debian's fonts-wine has Tahoma's).
std::vector<std::string> LayoutFontFiles();

// "C:\dir\file" to the same entry where the drive's volume is mounted; false
// when the drive is unknown or not mounted. mountTable and blockDevices say
// where the mounts and block devices are listed (empty: the system's own).
bool MountedPath(const std::string &drivePath, std::string &mounted, std::string &why,
                 const std::string &mountTable = {}, const std::string &blockDevices = {});

} // namespace platform
