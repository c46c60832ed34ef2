#include "Command.h"

#include "Report.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

const char kUsage[] = "Usage: volarix --export FILE [OPTIONS] SOURCE\n"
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
                      "  --treemap-png FILE  write the volume's treemap as a PNG picture instead\n"
                      "  --size WxH       the picture's size in pixels (default 1600x1000)\n"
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
                      "Exit status: 0 on success, 1 when the source cannot be scanned or the\n"
                      "export cannot be written, 2 on wrong usage, 3 when the export was written but\n"
                      "the scan is incomplete: records, parts of $MFT or of the source could not\n"
                      "be read (each cause is said on standard error).\n";

// The options of the command line proper: any of them leaves the window shut.
bool IsHeadlessOption(const std::string &arg) {
    static const char *const kOptions[] = {"--export", "--help", "-h", "--version", "--treemap-png", "--drives"};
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

// The options that take a value.
int SetValue(const std::string &option, const std::string &value, TCommand &cmd) {
    if (option == "--export") {
        if (value.empty()) return Refuse("option '--export' needs a file name");
        cmd.ExportGiven = true;
        cmd.Export = value == "-" ? std::string() : value;
    } else if (option == "--format") {
        return SetFormat(value, cmd);
    } else if (option == "--unit") {
        if (value == "auto") cmd.Options.SizeUnit = 'A';
        else if (value.size() != 1 || std::strchr("BKMG", value[0]) == nullptr)
            return Refuse("unknown unit '" + value + "' (B, K, M, G or auto)");
        else
            cmd.Options.SizeUnit = value[0];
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
        arg == "--format" || arg == "--cluster-size" || arg == "--shadow") {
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
        if (arg.size() > 1 && arg[0] == '-' && arg.rfind("--screenshot", 0) != 0 && arg != "--treemap")
            return true;
    }
    return false;
}
