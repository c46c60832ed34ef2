// The command line: export, usage, and every way it can fail.
#include "analysis/analysis_test_util.h"

#include "analysis/Listing.h"
#include "run_headless.h"
#include "platform/drives/DriveTable.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace {

int Lines(const std::string &s) { return static_cast<int>(std::count(s.begin(), s.end(), '\n')); }

std::vector<std::string> DataLines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = text.find("\r\n");
    while (start != std::string::npos && start + 2 < text.size()) {
        const std::size_t end = text.find("\r\n", start + 2);
        lines.push_back(text.substr(start + 2, end - start - 2));
        start = end;
    }
    return lines;
}

// Registers the image as drive C and scans it as the window does.
bool Scan(TVolumeAnalysis &a, const std::string &path) {
    platform::ResetDrives();
    std::string why;
    const auto letters = platform::AddSource(path, 0, &why);
    if (letters.empty() || !a.ChooseDrive(std::string(1, letters[0]) + ":\\")) return false;
    a.ScanDrive();
    return true;
}

// A size as the auto unit writes it: digits with separators, a space and a unit.
bool IsAutoSize(const std::string &cell) {
    const std::size_t space = cell.find(' ');
    if (space == 0 || space == std::string::npos || !std::isdigit(static_cast<unsigned char>(cell[0]))) return false;
    if (cell.find_first_not_of("0123456789,.") < space) return false;
    const std::string unit = cell.substr(space + 1);
    return unit == "B" || unit == "KB" || unit == "MB" || unit == "GB" || unit == "TB";
}

} // namespace

TEST(Command, ExportWritesTheFirstListing) {
    const std::string image = FixtureImage("basic");
    if (image.empty()) GTEST_SKIP() << "no basic fixture";
    const std::string dir = TempDir();
    const TRun r = Volarix({"--export", dir + "/out.txt", image});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(FolderEntries(dir), std::set<std::string>{"out.txt"}); // no temporary file left
    const std::string text = ReadFileBytes(dir + "/out.txt");
    ASSERT_EQ(text.rfind("\"ID\";\"Base ID\";", 0), 0u);
    const auto lines = DataLines(text);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[0].rfind("5;5;5;\"C:\\", 0), 0u) << lines[0]; // the root is the largest directory
    // "-" is standard output, and printing without --export gives the same.
    EXPECT_EQ(Volarix({"--export", "-", image}).Out, text);
    EXPECT_EQ(Volarix({image}, true).Out, text);
    // A second export replaces the file.
    EXPECT_EQ(Volarix({"--export", dir + "/out.txt", "--unit", "K", image}).Status, 0);
    EXPECT_NE(ReadFileBytes(dir + "/out.txt"), text);
}

TEST(Command, OptionsSteerTheListing) {
    const std::string image = FixtureImage("basic");
    if (image.empty()) GTEST_SKIP() << "no basic fixture";
    const auto dirs = DataLines(Volarix({"--export", "-", image}).Out);
    const auto withFiles = DataLines(Volarix({"--export=-", "--files", image}).Out);
    const auto onlyFiles = DataLines(Volarix({"--export", "-", "--files", "--no-dirs", image}).Out);
    const auto none = DataLines(Volarix({"--export", "-", "--no-dirs", image}).Out);
    const auto all = DataLines(Volarix({"--export", "-", "--all-dirs", "--no-dirs", image}).Out);
    const auto names = DataLines(Volarix({"--export", "-", "--no-path", image}).Out);
    const auto kilo = DataLines(Volarix({"--export", "-", "--unit=K", image}).Out);
    const auto autoUnit = DataLines(Volarix({"--export", "-", "--unit", "auto", image}).Out);
    EXPECT_EQ(withFiles.size(), dirs.size() + onlyFiles.size());
    EXPECT_EQ(none, std::vector<std::string>{";;;\"\";;;"});
    EXPECT_EQ(all.size(), dirs.size()); // the toggles do not apply
    ASSERT_EQ(names.size(), dirs.size());
    for (std::size_t k = 0; k < dirs.size(); ++k) {
        EXPECT_NE(dirs[k].find(";\"C:\\"), std::string::npos) << dirs[k];
        EXPECT_EQ(names[k].find(";\"C:\\"), std::string::npos) << names[k];
    }
    ASSERT_EQ(kilo.size(), dirs.size());
    EXPECT_NE(kilo[0].find('.'), std::string::npos) << kilo[0];
    // Each size with its own unit; the same rows otherwise.
    ASSERT_EQ(autoUnit.size(), dirs.size());
    for (const std::string &line : autoUnit) {
        // The three sizes end the line (a name may hold ';').
        std::string rest = line;
        for (int k = 0; k < 3; ++k) {
            const std::size_t cut = rest.rfind(';');
            ASSERT_NE(cut, std::string::npos) << line;
            EXPECT_TRUE(IsAutoSize(rest.substr(cut + 1))) << line;
            rest.resize(cut);
        }
    }
}

TEST(Command, PartitionOfADisk) {
    // Partition 1 of this disk is FAT, partition 2 NTFS.
    const std::string image = FixtureImage("disk_mbr");
    if (image.empty()) GTEST_SKIP() << "no disk_mbr fixture";
    const TRun first = Volarix({"--export", "-", image});
    const TRun second = Volarix({"--export", "-", "--partition", "2", image});
    EXPECT_EQ(first.Status, 0) << first.Err;
    EXPECT_EQ(second.Status, 0) << second.Err;
    EXPECT_EQ(first.Out, second.Out);
    EXPECT_GT(DataLines(first.Out).size(), 2u);
    const TRun fat = Volarix({"--export", "-", "--partition", "1", image});
    EXPECT_EQ(fat.Status, 1);
    EXPECT_EQ(fat.Err, "volarix: " + image + ": not an NTFS volume (FAT12)\n");
    const TRun missing = Volarix({"--export", "-", "--partition", "9", image});
    EXPECT_EQ(missing.Status, 1);
    EXPECT_EQ(missing.Err, "volarix: " + image + ": has no partition 9\n");
}

TEST(Command, FailuresGiveOneLineAndLeaveNoFile) {
    const std::string dir = TempDir();
    const std::string fat = FixtureImage("notntfs_fat32");
    const std::string random = FixtureImage("random");
    const std::string basic = FixtureImage("basic");
    const std::string empty = dir + "/empty.img";
    RunCommand("truncate -s 0 '" + empty + "'");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // the message, or "" when only the status is checked
    } cases[] = {
        {{"--export", dir + "/o.txt", "/nonexistent/x.img"},
         1,
         "volarix: /nonexistent/x.img: No such file or directory\n"},
        {{"--export", dir + "/o.txt", fat}, 1, fat.empty() ? "" : "volarix: " + fat + ": not an NTFS volume (FAT32)\n"},
        {{"--export", dir + "/o.txt", random}, 1, ""},
        {{"--export", dir + "/o.txt", empty}, 1, ""},
        {{"--export", dir + "/o.txt", dir}, 1, ""},
        {{"--export", dir + "/o.txt", "--bogus", basic}, 2, "volarix: unknown option '--bogus' (see volarix --help)\n"},
        {{"--export", dir + "/o.txt", "--unit", "T", basic}, 2, "volarix: unknown unit 'T' (B, K, M, G or auto)\n"},
        {{"--export", dir + "/o.txt", "--partition", "x", basic}, 2, ""},
        {{"--export"}, 2, "volarix: option '--export' needs a value\n"},
        {{"--export", dir + "/o.txt"}, 2, "volarix: no source given (see volarix --help)\n"},
        {{"--export", dir + "/o.txt", basic, basic}, 2, ""},
        {{"--files", basic}, 2, "volarix: no export file given (--export FILE)\n"},
        {{"--export", "/nonexistent/dir/o.txt", basic},
         1,
         "volarix: /nonexistent/dir/o.txt: No such file or directory\n"},
        {{"--export", dir, basic}, 1, "volarix: " + dir + ": Is a directory\n"},
        {{"--export", "/dev/full", basic}, 1, "volarix: /dev/full: No space left on device\n"},
    };
    for (const Case &c : cases) {
        if (c.args.back().empty()) continue; // fixture missing
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        const TRun r = Volarix(c.args);
        EXPECT_EQ(r.Status, c.status) << shown;
        EXPECT_EQ(Lines(r.Err), 1) << shown << r.Err;
        EXPECT_EQ(r.Err.rfind("volarix: ", 0), 0u) << shown << r.Err;
        if (!c.err.empty()) {
            EXPECT_EQ(r.Err, c.err) << shown;
        }
        EXPECT_EQ(r.Out, "") << shown;
        EXPECT_EQ(FolderEntries(dir), std::set<std::string>{"empty.img"}) << shown;
    }
}

TEST(Command, FailedScanKeepsTheOldFile) {
    const std::string fat = FixtureImage("notntfs_fat32");
    if (fat.empty()) GTEST_SKIP() << "no FAT fixture";
    const std::string dir = TempDir();
    const std::string out = dir + "/keep.txt";
    RunCommand("printf old > '" + out + "'");
    EXPECT_EQ(Volarix({"--export", out, fat}).Status, 1);
    EXPECT_EQ(ReadFileBytes(out), "old");
    EXPECT_EQ(FolderEntries(dir), std::set<std::string>{"keep.txt"});
}

TEST(Command, FatVolumeMadeHereIsRefused) {
    if (!HaveCommand("mkfs.vfat")) GTEST_SKIP() << "mkfs.vfat is not installed";
    const std::string dir = TempDir();
    const std::string image = dir + "/fat.img";
    int status = 0;
    RunCommand("truncate -s 8M '" + image + "' && mkfs.vfat '" + image + "' >/dev/null 2>&1", &status);
    ASSERT_EQ(status, 0);
    const TRun r = Volarix({"--export", dir + "/o.txt", image});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err.rfind("volarix: " + image + ": not an NTFS volume", 0), 0u) << r.Err;
    EXPECT_EQ(FolderEntries(dir), std::set<std::string>{"fat.img"});
}

// The export file's (Files) sizes and the listing's (+Subdirs) texts are those
// of the directory table; the root's subtree holds every row's files.
TEST(Command, ExportAgreesWithTheTables) {
    const std::string image = FixtureImage("basic");
    if (image.empty()) GTEST_SKIP() << "no basic fixture";
    TVolumeAnalysis a;
    ASSERT_TRUE(Scan(a, image));
    const std::string out = TempDir() + "/basic.txt";
    std::string arg0 = "volarix", arg1 = "--export", arg2 = out, arg3 = "--all-dirs", arg4 = image;
    char *argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), arg4.data()};
    ASSERT_EQ(RunHeadless(5, argv, false), 0);
    std::istringstream in(ReadFileBytes(out));
    std::string line;
    std::getline(in, line);
    std::size_t rows = 0;
    std::int64_t allFiles = 0;
    while (std::getline(in, line)) {
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.back(), '\r');
        // Names are not escaped and may hold ";": the three IDs lead, the
        // three sizes end the line.
        std::vector<std::string> f;
        std::stringstream s(line.substr(0, line.size() - 1));
        for (std::string x; std::getline(s, x, ';');) f.push_back(x);
        ASSERT_GE(f.size(), 7u) << line;
        f.erase(f.begin() + 3, f.end() - 3);
        auto number = [](std::string t) {
            std::string digits;
            for (char c : t)
                if ((c >= '0' && c <= '9') || c == '-') digits += c;
            return std::stoll(digits);
        };
        const TDirTotals *d = RowOf(a, number(f[0]));
        ASSERT_NE(d, nullptr) << line;
        EXPECT_EQ(number(f[3]), d->RealSizeFiles) << line;
        EXPECT_EQ(number(f[4]), d->AllocatedSizeFiles) << line;
        EXPECT_EQ(number(f[5]), d->UsedSizeFiles) << line;
        allFiles += d->RealSizeFiles;
        ++rows;
    }
    EXPECT_EQ(rows, a.Dirs().size());
    EXPECT_EQ(RowOf(a, 5)->RealSizeSubdirs, allFiles);
    TListing l = BuildAllDirectoriesListing(a, TListingOptions{});
    l.Format = {"", "."};
    for (std::size_t r = 0; r < l.Rows.size(); ++r)
        EXPECT_EQ(CellText(a, l, r, 7), std::to_string(a.Dirs()[r].RealSizeSubdirs));
}

TEST(Command, HelpAndVersion) {
    const TRun help = Volarix({"--help"});
    EXPECT_EQ(help.Status, 0);
    EXPECT_EQ(help.Out.rfind("Usage: volarix --export FILE", 0), 0u);
    EXPECT_EQ(help.Err, "");
    const TRun version = Volarix({"--version"});
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, "volarix 0.1.0\n");
    EXPECT_EQ(Volarix({"-h"}).Out, help.Out);
}

TEST(Command, WhichArgumentsAskForTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        bool headless;
    } cases[] = {
        {{"disk.img"}, false},
        {{}, false},
        {{"--export", "x", "disk.img"}, true},
        {{"--export=x", "disk.img"}, true},
        {{"--help"}, true},
        {{"--version"}, true},
        {{"--files", "disk.img"}, true},
        {{"--bogus"}, true},
        {{"--screenshot", "x.png", "disk.img"}, false},
        {{"--", "--export"}, false},
        {{"--treemap", "disk.img"}, false},
        {{"--treemap-png", "x.png", "disk.img"}, true},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "volarix");
        std::vector<char *> argv;
        for (std::string &s : args) argv.push_back(s.data());
        EXPECT_EQ(WantsHeadless(static_cast<int>(argv.size()), argv.data()), c.headless) << args.size();
    }
}

#ifdef VOLARIX_PROGRAM
// The program itself: exit statuses and streams as a shell sees them.
TEST(Command, ProgramExitStatuses) {
    const std::string program = VOLARIX_PROGRAM;
    const std::string basic = FixtureImage("basic");
    const std::string dir = TempDir();
    struct Case {
        std::string args;
        int status;
    } cases[] = {
        {"--version", 0},
        {"--bogus x", 2},
        {"--export '" + dir + "/o.txt' /nonexistent.img", 1},
        {"--export /dev/full '" + basic + "'", 1},
        {"--export '" + dir + "/o.txt' '" + basic + "'", 0},
    };
    for (const Case &c : cases) {
        int status = -1;
        RunCommand("'" + program + "' " + c.args + " >/dev/null 2>&1", &status);
        EXPECT_EQ(status, c.status) << c.args;
    }
    EXPECT_EQ(FolderEntries(dir), std::set<std::string>{"o.txt"});
    // The export never replaces the volume it reads.
    const std::string copy = dir + "/copy.img";
    RunCommand("cp '" + basic + "' '" + copy + "'");
    const std::string before = RunCommand("sha256sum < '" + copy + "'");
    int status = -1;
    RunCommand("'" + program + "' --export '" + copy + "' '" + copy + "' >/dev/null 2>&1", &status);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(RunCommand("sha256sum < '" + copy + "'"), before);
}
#endif

namespace {

// Pixels of the legend strip that are neither its background nor a swatch: the texts.
int LegendTextPixels(const QImage &image) {
    int dark = 0;
    for (int y = image.height() - 20; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100) ++dark;
    return dark;
}

} // namespace

// The treemap picture without a display: its size, the legend with its
// texts, and the statuses and messages of the export.
TEST(Command, TreemapPicture) {
    const std::string basic = FixtureImage("basic");
    ASSERT_FALSE(basic.empty());
    const std::string dir = TempDir();
    const struct {
        std::vector<std::string> Options;
        QSize Size;
    } sizes[] = {{{}, QSize(1600, 1000)}, {{"--size", "320x200"}, QSize(320, 200)}, {{"--size=64x48"}, QSize(64, 48)}};
    for (const auto &c : sizes) {
        std::vector<std::string> args{"--treemap-png", dir + "/t.png"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.push_back(basic);
        const TRun r = Volarix(args);
        ASSERT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Out, "");
        const QImage image(QString::fromStdString(dir + "/t.png"), "PNG");
        ASSERT_EQ(image.size(), c.Size);
        EXPECT_GT(LegendTextPixels(image), 20) << "no legend texts";
    }
    const std::string png = dir + "/t.png";
    const struct {
        std::vector<std::string> Args;
        int Status;
        std::string Err;
    } failures[] = {
        {{"--treemap-png", png, "--size", "10x10", basic},
         2,
         "volarix: invalid size '10x10' (WIDTHxHEIGHT, 32 to 10000 pixels each)\n"},
        {{"--treemap-png", png, "--size", "800", basic}, 2, ""},
        {{"--size", "800x600", basic}, 2, "volarix: option '--size' needs --treemap-png\n"},
        {{"--treemap-png", png, "--export", dir + "/o.txt", basic},
         2,
         "volarix: --export and --treemap-png cannot be given together\n"},
        {{"--treemap-png", png}, 2, "volarix: no source given (see volarix --help)\n"},
        {{"--treemap-png"}, 2, "volarix: option '--treemap-png' needs a value\n"},
        {{"--treemap-png", png, "/nonexistent/x.img"}, 1, "volarix: /nonexistent/x.img: No such file or directory\n"},
        {{"--treemap-png", "/nonexistent/dir/t.png", basic},
         1,
         "volarix: /nonexistent/dir/t.png: No such file or directory\n"},
        {{"--treemap-png", "/dev/full", basic}, 1, "volarix: /dev/full: No space left on device\n"},
        {{"--treemap-png", basic, basic},
         2,
         "volarix: " + basic + ": is the source being read; choose another picture file\n"},
    };
    for (const auto &c : failures) {
        const TRun r = Volarix(c.Args);
        EXPECT_EQ(r.Status, c.Status) << c.Args.size();
        EXPECT_EQ(Lines(r.Err), 1) << r.Err;
        if (!c.Err.empty()) {
            EXPECT_EQ(r.Err, c.Err);
        }
    }
    // A failed picture leaves the one before as it was.
    EXPECT_EQ(FolderEntries(dir), std::set<std::string>{"t.png"});
    EXPECT_EQ(QImage(QString::fromStdString(png), "PNG").size(), QSize(64, 48));
}

#ifdef VOLARIX_PROGRAM
// The program with no display at all: no X server, no DISPLAY.
TEST(Command, TreemapPictureWithoutADisplay) {
    const std::string basic = FixtureImage("basic");
    const std::string png = TempDir() + "/t.png";
    int status = -1;
    RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + std::string(VOLARIX_PROGRAM) +
                   "' --treemap-png '" + png + "' --size 400x300 '" + basic + "' 2>&1",
               &status);
    EXPECT_EQ(status, 0);
    const QImage image(QString::fromStdString(png), "PNG");
    EXPECT_EQ(image.size(), QSize(400, 300));
    EXPECT_GT(LegendTextPixels(image), 20);
}
#endif
