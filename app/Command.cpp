#include "Command.h"

#include "Report.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

const char kUsage[] = "Usage: volarix --export FILE [OPTIONS] SOURCE\n"
                      "       volarix --diff OLD --export FILE [--format listing|csv] [--files] NEW\n"
                      "       volarix --treemap-png FILE [--size WxH] [--partition N] SOURCE\n"
                      "       volarix --drives\n"
                      "       volarix [SOURCE...]\n"
                      "\n"
                      "Scans the NTFS volume in SOURCE (an image file or a block device; on a\n"
                      "partitioned disk its first NTFS partition) and writes the listing of every\n"
                      "directory, largest first, as a semicolon-separated export file. SOURCE may\n"
                      "be a raw image, an EWF image (E01, the first of a split set), a VHD, VHDX,\n"
                      "VMDK or QCOW2 disk, the first segment of a split raw set (.000, .001, .aa),\n"
                      "or a bare $MFT file (no volume read: no free space, no serial number).\n"
                      "A scan saved by --format sqlite, or an ncdu JSON export (from ncdu, gdu or\n"
                      "volarix; gzip-compressed or not), is opened as the volume it was made of.\n"
                      "\n"
                      "Options:\n"
                      "  --export FILE    write the export to FILE (\"-\": standard output)\n"
                      "  --format NAME    listing (default): the first listing as the window exports it;\n"
                      "                   csv, ncdu, sqlite or bodyfile: every file and directory of\n"
                      "                   the volume for a spreadsheet, ncdu/gdu -f, SQLite or mactime -b;\n"
                      "                   types: the files by extension (count, sizes, share) as csv\n"
                      "  --unit B|K|M|G|auto\n"
                      "                   size unit: bytes (default), kilobytes, megabytes, gigabytes,\n"
                      "                   or each size in its own unit (\"4.29 GB\")\n"
                      "  --no-path        names instead of drive and path\n"
                      "  --files          include the files\n"
                      "  --no-dirs        leave out the directories\n"
                      "  --all-dirs       list every directory (the listing options do not apply)\n"
                      "  --partition N    scan partition N of a partitioned disk\n"
                      "  --cluster-size N the cluster size in bytes of a bare $MFT's volume (default 4096)\n"
                      "  --shadow N       read shadow copy N of the volume (from 1) instead of the volume\n"
                      "  --shadow list    print the volume's shadow copies: number, creation time, size\n"
                      "  --include GLOB   only the files that match GLOB (repeatable: any of them)\n"
                      "  --exclude GLOB   leave out what matches GLOB (repeatable); a GLOB without \\\n"
                      "                   matches file names, one with \\ whole paths (C:\\dir\\name, or\n"
                      "                   \\dir\\name on any drive) and leaves out a folder's subtree;\n"
                      "                   * and ? as in file names, without regard to case\n"
                      "  --min-size N     leave out files smaller than N bytes (or NK, NM, NG: 1024-based)\n"
                      "  --modified-before TIME, --modified-after TIME\n"
                      "                   only the files modified before TIME, or at or after it\n"
                      "                   (ISO 8601 in UTC: 2024-05-01 or 2024-05-01T12:30:00); folder\n"
                      "                   sums are then of what passes, and a line on standard error\n"
                      "                   says what the filter hides\n"
                      "  --treemap-png FILE  write the volume's treemap as a PNG picture instead\n"
                      "  --size WxH       the picture's size in pixels (default 1600x1000)\n"
                      "  --diff OLD       compare the scan of OLD (an earlier image of the volume) with\n"
                      "                   the scan of SOURCE: every folder whose subtree changed, largest\n"
                      "                   change first (--files: the files added, removed, moved or\n"
                      "                   changed in size too), as listing or csv; --partition applies to\n"
                      "                   both, --shadow N reads OLD's shadow copy N\n"
                      "  --drives         print the machine's volumes as the Drive menu lists them, one\n"
                      "                   line each, tab-separated: letter, label, device, size in\n"
                      "                   bytes, fixed or removable, file system, where it was found\n"
                      "                   (udisks2 or kernel), how it is opened (direct or udisks2)\n"
                      "  --help           show this help and exit\n"
                      "  --version        show the version and exit\n"
                      "\n"
                      "Without --export, `volarix [SOURCE...]` opens the window; SOURCEs become drives\n"
                      "C, D, ... and the first is scanned at start; the machine's volumes follow them.\n"
                      "A device the user may not read is opened through udisks2 (polkit asks for\n"
                      "the right); without it, or when refused, the error says whose group may.\n"
                      "  --treemap        open the window with the treemap shown\n"
                      "\n"
                      "Exit status: 0 on success (--diff: the comparison was written, whatever it\n"
                      "found), 1 when a source cannot be scanned or the export cannot be written,\n"
                      "2 on wrong usage, 3 when the export was written but\n"
                      "the scan is incomplete: records, parts of $MFT or of the source could not\n"
                      "be read (each cause is said on standard error).\n";

// The options of the command line proper: any of them leaves the window shut.
bool IsHeadlessOption(const std::string &arg) {
    static const char *const kOptions[] = {"--export",      "--help",   "-h",    "--version",
                                           "--treemap-png", "--drives", "--diff"};
    for (const char *o : kOptions) {
        const std::size_t n = std::strlen(o);
        if (arg.compare(0, n, o) == 0 && (arg.size() == n || arg[n] == '=')) return true;
    }
    return false;
}

} // namespace

const char *UsageText() { return kUsage; }

namespace {

int Refuse(const std::string &why) {
    ReportError("", why);
    return kExitUsage;
}

// A picture side in pixels: 32 to 10000.
bool ParseSide(const std::string &text, int &side) {
    char *end = nullptr;
    errno = 0;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || n < 32 || n > 10000) return false;
    side = static_cast<int>(n);
    return true;
}

int SetTreemapValue(const std::string &option, const std::string &value, TCommand &cmd) {
    if (option == "--treemap-png") {
        if (value.empty()) return Refuse("option '--treemap-png' needs a file name");
        cmd.TreemapPngGiven = true;
        cmd.TreemapPng = value == "-" ? std::string() : value;
        return kExitOk;
    }
    const std::size_t x = value.find('x');
    if (x == std::string::npos || !ParseSide(value.substr(0, x), cmd.TreemapWidth) ||
        !ParseSide(value.substr(x + 1), cmd.TreemapHeight))
        return Refuse("invalid size '" + value + "' (WIDTHxHEIGHT, 32 to 10000 pixels each)");
    cmd.SizeGiven = true;
    return kExitOk;
}

int SetFormat(const std::string &value, TCommand &cmd) {
    static const std::pair<const char *, TCommand::TFormat> kFormats[] = {{"listing", TCommand::TFormat::Listing},
                                                                          {"csv", TCommand::TFormat::Csv},
                                                                          {"ncdu", TCommand::TFormat::Ncdu},
                                                                          {"sqlite", TCommand::TFormat::Sqlite},
                                                                          {"bodyfile", TCommand::TFormat::Bodyfile},
                                                                          {"types", TCommand::TFormat::Types}};
    for (const auto &[name, format] : kFormats) {
        if (value == name) {
            cmd.Format = format;
            return kExitOk;
        }
    }
    return Refuse("unknown format '" + value + "' (listing, csv, ncdu, sqlite, bodyfile or types)");
}

int SetFilterValue(const std::string &option, const std::string &value, TScanFilter &filter) {
    if (option == "--include" || option == "--exclude") {
        if (value.empty()) return Refuse("option '" + option + "' needs a pattern");
        (option == "--include" ? filter.Include : filter.Exclude).push_back(value);
    } else if (option == "--min-size") {
        if (!ParseFilterSize(value, filter.MinSize))
            return Refuse("invalid size '" + value + "' (bytes, or a number with K, M or G)");
    } else if (!ParseFilterTime(value, option == "--modified-before" ? filter.ModifiedBefore : filter.ModifiedAfter)) {
        return Refuse("invalid time '" + value + "' for '" + option +
                      "' (ISO 8601 in UTC: 2024-05-01 or 2024-05-01T12:30:00)");
    }
    return kExitOk;
}

// The options that take a value.
int SetValue(const std::string &option, const std::string &value, TCommand &cmd) {
    if (option == "--export") {
        if (value.empty()) return Refuse("option '--export' needs a file name");
        cmd.ExportGiven = true;
        cmd.Export = value == "-" ? std::string() : value;
    } else if (option == "--diff") {
        if (value.empty()) return Refuse("option '--diff' needs the older source");
        cmd.DiffGiven = true;
        cmd.DiffOld = value;
    } else if (option == "--format") {
        return SetFormat(value, cmd);
    } else if (option == "--unit") {
        if (value == "auto") cmd.Options.SizeUnit = 'A';
        else if (value.size() != 1 || std::strchr("BKMG", value[0]) == nullptr)
            return Refuse("unknown unit '" + value + "' (B, K, M, G or auto)");
        else
            cmd.Options.SizeUnit = value[0];
    } else if (option == "--include" || option == "--exclude" || option == "--min-size" ||
               option == "--modified-before" || option == "--modified-after") {
        return SetFilterValue(option, value, cmd.Filter);
    } else if (option == "--treemap-png" || option == "--size") {
        return SetTreemapValue(option, value, cmd);
    } else if (option == "--shadow") {
        if (value == "list") {
            cmd.ShadowList = true;
            return kExitOk;
        }
        char *end = nullptr;
        errno = 0;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > 10000)
            return Refuse("invalid shadow copy '" + value + "' (a store number from 1, or list)");
        cmd.Shadow = static_cast<int>(n);
    } else if (option == "--cluster-size") {
        char *end = nullptr;
        errno = 0;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || errno != 0 || n < 512 || n > (2L << 20) || (n & (n - 1)) != 0)
            return Refuse("invalid cluster size '" + value + "' (a power of two, 512 to 2097152 bytes)");
        cmd.ClusterSize = static_cast<std::uint32_t>(n);
    } else {
        char *end = nullptr;
        errno = 0;
        const long n = std::strtol(value.c_str(), &end, 10);
        if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > 128)
            return Refuse("invalid partition number '" + value + "'");
        cmd.Partition = static_cast<int>(n);
    }
    return kExitOk;
}

// The switches; false when option is none of them.
bool SetSwitch(const std::string &option, TCommand &cmd) {
    if (option == "--no-path") cmd.Options.IncludePath = false;
    else if (option == "--files")
        cmd.Options.ShowFiles = true;
    else if (option == "--no-dirs")
        cmd.Options.ShowDirectories = false;
    else if (option == "--all-dirs")
        cmd.AllDirs = true;
    else if (option == "--treemap")
        cmd.Treemap = true;
    else if (option == "--drives")
        cmd.Drives = true;
    else
        return false;
    return true;
}

// The option at argv[i] ("--name=value" or "--name value"); i moves past a
// value taken from the next argument.
int ParseOption(int &i, int argc, char **argv, TCommand &cmd) {
    std::string arg = argv[i], value;
    bool hasValue = false;
    const std::size_t eq = arg.find('=');
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
        value = arg.substr(eq + 1);
        arg = arg.substr(0, eq);
        hasValue = true;
    }
    if (arg == "--export" || arg == "--unit" || arg == "--partition" || arg == "--treemap-png" || arg == "--size" ||
        arg == "--format" || arg == "--cluster-size" || arg == "--shadow" || arg == "--include" ||
        arg == "--exclude" || arg == "--min-size" || arg == "--modified-before" || arg == "--modified-after" || arg == "--diff") {
        if (!hasValue) {
            if (i + 1 >= argc) return Refuse("option '" + arg + "' needs a value");
            value = argv[++i];
        }
        return SetValue(arg, value, cmd);
    }
    if (arg == "--help" || arg == "-h") {
        cmd.Help = true;
    } else if (arg == "--version") {
        cmd.Version = true;
    } else if (SetSwitch(arg, cmd)) {
        if (hasValue) return Refuse("option '" + arg + "' takes no value");
    } else {
        return Refuse("unknown option '" + arg + "' (see volarix --help)");
    }
    return kExitOk;
}

} // namespace

int ParseCommand(int argc, char **argv, TCommand &cmd) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (!cmd.Source.empty())
                return Refuse("more than one source given ('" + cmd.Source + "' and '" + arg + "')");
            cmd.Source = arg;
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (int status = ParseOption(i, argc, argv, cmd)) {
            return status;
        }
    }
    return kExitOk;
}

bool WantsHeadless(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (IsHeadlessOption(arg)) return true;
        // The window takes sources and its own two options; any other option
        // is the command line's to accept or refuse, never a window left open.
        if (arg.size() > 1 && arg[0] == '-' && arg.rfind("--screenshot", 0) != 0 && arg != "--treemap") return true;
    }
    return false;
}
