#include "platform/System.h"

#include "platform/drives/DriveTable.h"
#include "platform/MessageText.h"
#include "platform/SystemText.h"

#include <cstdlib>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

namespace platform {

std::vector<std::string> ProgramArguments(int argc, char **argv) {
    int count = 0;
    wchar_t **wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.push_back(NarrowText(wide[i]));
    ::LocalFree(wide);
    return args;
}

void UseBinaryStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool RegionalSeparators(std::string &group, std::string &decimal) {
    wchar_t text[8] = {};
    if (!::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STHOUSAND, text, 8)) return false;
    group = NarrowText(text);
    if (!::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, text, 8)) return false;
    decimal = NarrowText(text);
    return true;
}

bool GetFileStatus(const std::string &path, FileStatus &status, std::string &why) {
    // Opened for no access at all: only to ask which file it is.
    HANDLE h = ::CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = ErrorText(::GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = ::GetFileInformationByHandle(h, &info);
    const DWORD type = ::GetFileType(h);
    const DWORD code = ::GetLastError();
    ::CloseHandle(h);
    if (!ok) {
        why = ErrorText(code);
        return false;
    }
    status.Directory = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    status.Regular = !status.Directory && type == FILE_TYPE_DISK;
    status.Device = info.dwVolumeSerialNumber;
    status.Node = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

bool SameFile(const std::string &a, const std::string &b) {
    FileStatus sa, sb;
    std::string why;
    return GetFileStatus(a, sa, why) && GetFileStatus(b, sb, why) && sa.Device == sb.Device && sa.Node == sb.Node;
}

bool CanWrite(const std::string &path, std::string &why) {
    HANDLE h = ::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = ErrorText(::GetLastError());
        return false;
    }
    ::CloseHandle(h);
    return true;
}

std::string ResolvedPath(const std::string &path) {
    wchar_t full[32768];
    const DWORD n = ::GetFullPathNameW(WidePath(path).c_str(), 32768, full, nullptr);
    return n == 0 || n >= 32768 ? path : NarrowText(full);
}

bool IsSymbolicLink(const std::string &path) {
    const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// A disk image the system has attached (a VHD) is not traced back to its file
// here: only the same file shares storage.
bool SharesStorage(const std::string &source, const std::string &target, const std::string &) {
    return SameFile(source, target);
}

bool ErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// Windows always has a desktop to show the window on.
bool DisplayAvailable() { return true; }

bool MountedPath(const std::string &drivePath, std::string &mounted, std::string &why, const std::string &,
                 const std::string &) {
    // A live drive's path is already the system's own; an image is mounted nowhere.
    const auto drive = drivePath.empty() ? std::nullopt : FindDrive(drivePath[0]);
    if (drive && drive->Live) {
        mounted = drivePath;
        return true;
    }
    why = "The drive of " + drivePath + " is not mounted";
    return false;
}

} // namespace platform

// ---------------------------------------------------------------- the export's temporary file

namespace platform {

namespace {

// Read by the console's interrupt handler: a fixed buffer and a flag.
wchar_t g_tempPath[32768];
volatile LONG g_tempActive = 0;

BOOL WINAPI RemoveTempOnInterrupt(DWORD) {
    if (g_tempActive) ::DeleteFileW(g_tempPath);
    static const char kLine[] = "volarix: stopped before the export was complete\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kLine, sizeof kLine - 1, &written, nullptr);
    return FALSE; // the default handler ends the program
}

} // namespace

void HandleExportSignals() {
    static bool handlerSet = ::SetConsoleCtrlHandler(RemoveTempOnInterrupt, TRUE);
    (void)handlerSet;
}

bool CreateTempFile(const std::string &target, std::FILE *&file, std::string &why) {
    file = nullptr;
    // Hidden beside the target, so the final rename stays on one volume.
    const std::size_t slash = target.find_last_of("/\\");
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::wstring base = WidePath(target.substr(0, start) + "." + target.substr(start) + ".tmp-");
    HandleExportSignals();
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::wstring name =
            base + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount() + attempt);
        if (name.size() >= sizeof g_tempPath / sizeof g_tempPath[0]) {
            why = ErrorText(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            why = ErrorText(::GetLastError());
            return false;
        }
        name.copy(g_tempPath, name.size());
        g_tempPath[name.size()] = 0;
        g_tempActive = 1;
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
        file = fd < 0 ? nullptr : _fdopen(fd, "wb");
        if (!file) {
            why = ErrorText(ERROR_TOO_MANY_OPEN_FILES);
            if (fd < 0) ::CloseHandle(h);
            else
                _close(fd);
            DiscardTempFile();
            return false;
        }
        return true;
    }
    why = ErrorText(ERROR_FILE_EXISTS);
    return false;
}

bool CommitTempFile(const std::string &target, std::string &why) {
    if (!::MoveFileExW(g_tempPath, WidePath(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        why = ErrorText(::GetLastError());
        return false;
    }
    g_tempActive = 0;
    return true;
}

std::string TempFilePath() { return g_tempActive ? NarrowText(g_tempPath) : std::string(); }

void DiscardTempFile() {
    if (!g_tempActive) return;
    ::DeleteFileW(g_tempPath);
    g_tempActive = 0;
}

} // namespace platform
