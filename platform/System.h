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
// True when the file may be opened for writing.
bool CanWrite(const std::string &path, std::string &why);
// The absolute path without links; path itself when it cannot be resolved.
std::string ResolvedPath(const std::string &path);

// The temporary file a complete file is written under before it replaces
// target: a new file in target's folder with the rights of any new file. An
// interrupt (Ctrl+C, hang-up, termination) removes it before the program
// ends. One at a time.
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
