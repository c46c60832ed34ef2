#include "Headless.h"

#include "Analysis.h"
#include "Export.h"
#include "Listing.h"

#include "platform/DriveTable.h"
#include "platform/Workers.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef VOLARIX_VERSION
#define VOLARIX_VERSION "0.0.0"
#endif

namespace {

const char kUsage[] =
    "Usage: volarix --export FILE [OPTIONS] SOURCE\n"
    "       volarix SOURCE\n"
    "\n"
    "Scans the NTFS volume in SOURCE (an image file or a block device; on a\n"
    "partitioned disk its first NTFS partition) and writes the listing of every\n"
    "directory, largest first, as a semicolon-separated export file.\n"
    "\n"
    "Options:\n"
    "  --export FILE    write the export to FILE (\"-\": standard output)\n"
    "  --unit B|K|M|G   size unit: bytes (default), kilobytes, megabytes, gigabytes\n"
    "  --no-path        names instead of drive and path\n"
    "  --files          include the files\n"
    "  --no-dirs        leave out the directories\n"
    "  --all-dirs       list every directory (the listing options do not apply)\n"
    "  --partition N    scan partition N of a partitioned disk\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Without --export, `volarix [SOURCE...]` opens the window; SOURCEs become drives\n"
    "C, D, ... and the first is scanned at start.\n"
    "  --bench-window IMG  time the first listing and \"All Files\" in an unseen window\n"
    "\n"
    "Exit status: 0 on success, 1 when the source cannot be scanned or the\n"
    "export cannot be written, 2 on wrong usage.\n";

struct TCommand {
    std::string Export; // empty: standard output
    bool ExportGiven = false;
    TListingOptions Options;
    bool AllDirs = false;
    int Partition = 0;
    std::string Source;
    bool Help = false, Version = false;
};

void Fail(const std::string &what, const std::string &why) {
    std::fprintf(stderr, "volarix: %s%s%s\n", what.c_str(), what.empty() ? "" : ": ", why.c_str());
}

// Returns 0 when the command line is sound, 2 (after saying why) when not.
int Parse(int argc, char **argv, TCommand &cmd) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            if (!cmd.Source.empty()) {
                Fail("", "more than one source given ('" + cmd.Source + "' and '" + arg + "')");
                return 2;
            }
            cmd.Source = arg;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        bool hasValue = false;
        const std::size_t eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasValue = true;
        }
        auto takeValue = [&]() -> bool {
            if (hasValue) return true;
            if (i + 1 >= argc) {
                Fail("", "option '" + arg + "' needs a value");
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto noValue = [&]() -> bool {
            if (!hasValue) return true;
            Fail("", "option '" + arg + "' takes no value");
            return false;
        };
        if (arg == "--export") {
            if (!takeValue()) return 2;
            if (value.empty()) {
                Fail("", "option '--export' needs a file name");
                return 2;
            }
            cmd.ExportGiven = true;
            cmd.Export = value == "-" ? std::string() : value;
        } else if (arg == "--unit") {
            if (!takeValue()) return 2;
            if (value.size() != 1 || std::strchr("BKMG", value[0]) == nullptr) {
                Fail("", "unknown unit '" + value + "' (B, K, M or G)");
                return 2;
            }
            cmd.Options.SizeUnit = value[0];
        } else if (arg == "--partition") {
            if (!takeValue()) return 2;
            char *end = nullptr;
            errno = 0;
            const long n = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || errno != 0 || n < 1 || n > 128) {
                Fail("", "invalid partition number '" + value + "'");
                return 2;
            }
            cmd.Partition = static_cast<int>(n);
        } else if (arg == "--no-path") {
            if (!noValue()) return 2;
            cmd.Options.IncludePath = false;
        } else if (arg == "--files") {
            if (!noValue()) return 2;
            cmd.Options.ShowFiles = true;
        } else if (arg == "--no-dirs") {
            if (!noValue()) return 2;
            cmd.Options.ShowDirectories = false;
        } else if (arg == "--all-dirs") {
            if (!noValue()) return 2;
            cmd.AllDirs = true;
        } else if (arg == "--help" || arg == "-h") {
            cmd.Help = true;
        } else if (arg == "--version") {
            cmd.Version = true;
        } else {
            Fail("", "unknown option '" + arg + "' (see volarix --help)");
            return 2;
        }
    }
    return 0;
}

// Progress on a terminal: phase, bar and percent, at most ten times a second.
class TProgressLine {
public:
    explicit TProgressLine(const TVolumeAnalysis &a) : a_(a), enabled_(isatty(STDERR_FILENO) == 1) {}
    ~TProgressLine() { Clear(); }
    TProgressLine(const TProgressLine &) = delete;
    TProgressLine &operator=(const TProgressLine &) = delete;

    void Install(TAnalysisHooks &hooks) {
        if (!enabled_) return;
        hooks.SetProgressCaption = [this](const std::string &caption) {
            phase_ = caption;
            Draw(true);
        };
        hooks.SetStatusText = [this](const std::string &text) {
            phase_ = text;
            showBar_ = false;
            Draw(false);
        };
        hooks.ProcessMessages = [this] {
            // Called once per record: look at the clock only now and then.
            if (++calls_ % 64 == 0) Draw(false);
            return true;
        };
    }

    void Clear() {
        if (!enabled_ || !drawn_) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        drawn_ = false;
    }

private:
    void Draw(bool force) {
        const auto now = std::chrono::steady_clock::now();
        if (!force && drawn_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        drawn_ = true;
        std::string text = "\r\033[K" + phase_;
        if (showBar_ && a_.Volume) {
            double progress = a_.Volume->Progress;
            if (progress < 0) progress = 0;
            if (progress > 100) progress = 100;
            const int width = 30, filled = static_cast<int>(progress * width / 100);
            text += " [" + std::string(static_cast<std::size_t>(filled), '#') +
                    std::string(static_cast<std::size_t>(width - filled), '.') + "] ";
            text += std::to_string(static_cast<int>(progress)) + "%";
        }
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }

    const TVolumeAnalysis &a_;
    bool enabled_;
    bool drawn_ = false;
    bool showBar_ = true;
    std::uint64_t calls_ = 0;
    std::string phase_;
    std::chrono::steady_clock::time_point last_{};
};

// The temporary file that becomes FILE once the export is complete; an
// interrupt removes it rather than leaving it behind.
char g_tempPath[4096];
volatile std::sig_atomic_t g_tempActive = 0;

extern "C" void RemoveTempAndDie(int sig) {
    if (g_tempActive) unlink(g_tempPath);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

class TOutput {
public:
    ~TOutput() { Discard(); }

    // Opens the export target before the scan, so that an unwritable FILE is
    // reported at once. A regular file (or a new one) is written under a
    // temporary name in its directory and renamed at the end; a device or
    // pipe is written in place, but only once the scan has succeeded.
    bool Prepare(const std::string &name, std::string &why) {
        name_ = name;
        if (name.empty()) return true;
        target_ = name;
        struct stat st {};
        if (stat(name.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                why = std::strerror(EISDIR);
                return false;
            }
            if (!S_ISREG(st.st_mode)) {
                inPlace_ = true;
                if (access(name.c_str(), W_OK) != 0) {
                    why = std::strerror(errno);
                    return false;
                }
                return true;
            }
            // Renaming over a symbolic link would replace the link itself.
            if (char *real = realpath(name.c_str(), nullptr)) {
                target_ = real;
                std::free(real);
            }
        }
        const std::size_t slash = target_.rfind('/');
        const std::string dir = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
        const std::string pattern = dir + "." + target_.substr(slash == std::string::npos ? 0 : slash + 1) + ".tmp-XXXXXX";
        if (pattern.size() >= sizeof g_tempPath) {
            why = std::strerror(ENAMETOOLONG);
            return false;
        }
        std::memcpy(g_tempPath, pattern.c_str(), pattern.size() + 1);
        std::signal(SIGINT, RemoveTempAndDie);
        std::signal(SIGTERM, RemoveTempAndDie);
        std::signal(SIGHUP, RemoveTempAndDie);
        const int fd = mkstemp(g_tempPath);
        if (fd < 0) {
            why = std::strerror(errno);
            return false;
        }
        g_tempActive = 1;
        // mkstemp makes the file private; an export is an ordinary file.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        file_ = fdopen(fd, "wb");
        if (!file_) {
            why = std::strerror(errno);
            close(fd);
            return false;
        }
        return true;
    }

    std::FILE *Open(std::string &why) {
        if (name_.empty()) return stdout;
        if (inPlace_) {
            file_ = std::fopen(name_.c_str(), "wb");
            if (!file_) why = std::strerror(errno);
        }
        return file_;
    }

    // Flushes and closes; renames the temporary file into place.
    bool Finish(std::string &why) {
        std::FILE *f = name_.empty() ? stdout : file_;
        bool ok = std::fflush(f) == 0 && !std::ferror(f);
        if (!ok) why = std::strerror(errno ? errno : EIO);
        if (!name_.empty()) {
            file_ = nullptr;
            if (std::fclose(f) != 0 && ok) {
                ok = false;
                why = std::strerror(errno);
            }
            if (ok && !inPlace_) {
                if (std::rename(g_tempPath, target_.c_str()) != 0) {
                    ok = false;
                    why = std::strerror(errno);
                } else {
                    g_tempActive = 0;
                }
            }
        }
        return ok;
    }

    void Discard() {
        if (file_) {
            std::fclose(file_);
            file_ = nullptr;
        }
        if (g_tempActive) {
            unlink(g_tempPath);
            g_tempActive = 0;
        }
    }

    const std::string &Name() const { return name_; }

private:
    std::string name_, target_;
    bool inPlace_ = false;
    std::FILE *file_ = nullptr;
};

bool IsHeadlessOption(const std::string &arg) {
    static const char *const kOptions[] = {"--export", "--help", "-h", "--version"};
    for (const char *o : kOptions) {
        const std::size_t n = std::strlen(o);
        if (arg.compare(0, n, o) == 0 && (arg.size() == n || arg[n] == '=')) return true;
    }
    return false;
}

} // namespace

bool WantsHeadless(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (IsHeadlessOption(arg)) return true;
        // The window takes sources and its own two options; any other option
        // is the command line's to accept or refuse, never a window left open.
        if (arg.size() > 1 && arg[0] == '-' && arg.rfind("--screenshot", 0) != 0 && arg != "--bench-window") return true;
    }
    return false;
}

int RunHeadless(int argc, char **argv, bool printListing) {
    TCommand cmd;
    if (int status = Parse(argc, argv, cmd)) return status;
    if (cmd.Help) {
        std::fputs(kUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (cmd.Version) {
        std::fputs("volarix " VOLARIX_VERSION "\n", stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (!cmd.ExportGiven && !printListing) {
        Fail("", "no export file given (--export FILE)");
        return 2;
    }
    if (cmd.Source.empty()) {
        Fail("", "no source given (see volarix --help)");
        return 2;
    }

    // Replacing the volume being read would lose it: refuse before anything is written.
    struct stat sourceStat {}, exportStat {};
    if (cmd.ExportGiven && cmd.Export != "-" && ::stat(cmd.Source.c_str(), &sourceStat) == 0 &&
        ::stat(cmd.Export.c_str(), &exportStat) == 0 && sourceStat.st_dev == exportStat.st_dev &&
        sourceStat.st_ino == exportStat.st_ino) {
        Fail(cmd.Export, "is the source being read; choose another export file");
        return 2;
    }
    TOutput output;
    std::string why;
    if (!output.Prepare(cmd.Export, why)) {
        Fail(cmd.Export, why);
        return 1;
    }

    platform::ResetDrives();
    const std::vector<char> letters = platform::AddSource(cmd.Source, cmd.Partition, &why);
    if (letters.empty()) {
        Fail(cmd.Source, why.empty() ? "cannot be opened" : why);
        return 1;
    }
    why = platform::DescribeProblem(letters[0]);
    if (!why.empty()) {
        Fail(cmd.Source, why);
        return 1;
    }

    TVolumeAnalysis analysis;
    if (!analysis.ChooseDrive(std::string(1, letters[0]) + ":\\")) {
        Fail(cmd.Source, "cannot be opened as a volume");
        return 1;
    }
    {
        TProgressLine progress(analysis);
        progress.Install(analysis.Hooks);
        // The export needs every folder's path: they are made on the side
        // while the scan's remaining steps run, and joined before the export.
        TWorkers folderPaths;
        analysis.Hooks.VolumeRead = [&] {
            if (analysis.FileIDs && TWorkers::SecondCore())
                folderPaths.Start([table = analysis.FileIDs.get()](std::stop_token) { table->PrepareFolderPaths(); });
        };
        analysis.ScanDrive();
        folderPaths.Join();
    }
    if (!analysis.ScanDone || !analysis.FileIDs || analysis.FileIDs->Count() == 0) {
        Fail(cmd.Source, "no file records could be read");
        return 1;
    }

    const THistory &current = analysis.History[static_cast<std::size_t>(analysis.HistoryTop)];
    const TListing listing = cmd.AllDirs ? BuildAllDirectoriesListing(analysis, cmd.Options)
                                         : BuildDirectoryListing(analysis, current.ID, current.Path, cmd.Options);

    const std::string shownName = cmd.Export.empty() ? "standard output" : cmd.Export;
    std::FILE *out = output.Open(why);
    if (!out) {
        Fail(shownName, why);
        return 1;
    }
    if (!WriteExport(out, GridOf(analysis, listing))) {
        Fail(shownName, std::strerror(errno ? errno : EIO));
        output.Discard();
        return 1;
    }
    if (!output.Finish(why)) {
        Fail(shownName, why);
        output.Discard();
        return 1;
    }
    return 0;
}
