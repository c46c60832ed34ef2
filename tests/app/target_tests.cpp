// Where the export may go and what it may read: a replaced file keeps its
// rights, nothing is written that a failure or signal would leave behind, the
// source (or the file under it) is never replaced, a source that is no file
// or block device is refused at once, and names in error lines stay on one
// line. Each case runs the command in a child process, as a shell would.
#include "test_util.h"

#include "app/Headless.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct TChild {
    int Status = -1; // the exit status, -1 when a signal ended the child
    int Signal = 0;
    std::string Err;
};

// RunHeadless in a child process after prepare (which may change its user,
// limits or standard output; standard output goes to /dev/null otherwise).
TChild RunInChild(std::vector<std::string> args, const std::function<void()> &prepare = {}) {
    const std::string errFile = TempDir() + "/stderr";
    const pid_t child = ::fork();
    if (child == 0) {
        const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int null = ::open("/dev/null", O_WRONLY);
        if (err < 0 || null < 0 || ::dup2(err, 2) < 0 || ::dup2(null, 1) < 0) ::_exit(101);
        ::alarm(30); // a source that blocks ends the child, not the test
        if (prepare) prepare();
        args.insert(args.begin(), "volarix");
        std::vector<char *> argv;
        for (std::string &s : args) argv.push_back(s.data());
        argv.push_back(nullptr);
        ::_exit(RunHeadless(static_cast<int>(args.size()), argv.data(), false));
    }
    TChild r;
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return r;
    if (WIFEXITED(status)) r.Status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.Signal = WTERMSIG(status);
    r.Err = ReadFileBytes(errFile);
    return r;
}

std::set<std::string> FolderEntries(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A folder every user may write, with a copy of the basic volume all may read.
struct TSharedFolder {
    std::string Dir, Image;
    TSharedFolder() {
        char tmpl[] = "/tmp/volarix-target-XXXXXX";
        if (::mkdtemp(tmpl)) Dir = tmpl;
        Image = Dir + "/basic.img";
        WriteFileBytes(Image, ReadFileBytes(FixtureImage("basic")));
        ::chmod(Dir.c_str(), 0777);
        ::chmod(Image.c_str(), 0644);
    }
    ~TSharedFolder() { std::filesystem::remove_all(Dir); }
};

const uid_t kNobody = 65534;
const gid_t kNoGroup = 65534;

void BecomeNobody() {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNoGroup, kNoGroup, kNoGroup) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0)
        ::_exit(102);
}

struct stat StatusOf(const std::string &path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

} // namespace

// The export replaces a file with a new one: it takes over the old one's
// mode, owner and group. Root replaces a read-only file (as cp does); any
// other user is refused a file they may not write, their own among them.
TEST(ExportTarget, ReplacedFileKeepsItsRightsAndReadOnlyIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    if (FixtureImage("basic").empty()) GTEST_SKIP() << "no basic fixture";
    TSharedFolder shared;
    const std::string out = shared.Dir + "/out.csv";
    struct Case {
        const char *What;
        bool AsNobody;
        uid_t Owner;
        mode_t Mode;
        int Status;
    } cases[] = {
        {"root replaces another user's private file", false, kNobody, 0600, 0},
        {"root replaces a read-only file", false, 0, 0444, 0},
        {"a user replaces their own file", true, kNobody, 0640, 0},
        {"a user may not replace their own read-only file", true, kNobody, 0444, 1},
        {"nor a file of root's they may only read", true, 0, 0644, 1},
    };
    for (const Case &c : cases) {
        WriteFileBytes(out, "old");
        ASSERT_EQ(::chown(out.c_str(), c.Owner, kNoGroup), 0);
        ASSERT_EQ(::chmod(out.c_str(), c.Mode), 0);
        const TChild r = RunInChild({"--export", out, "--format", "csv", shared.Image},
                                    c.AsNobody ? BecomeNobody : std::function<void()>());
        EXPECT_EQ(r.Status, c.Status) << c.What << ": " << r.Err;
        const struct stat st = StatusOf(out);
        EXPECT_EQ(st.st_mode & 07777, c.Mode) << c.What;
        EXPECT_EQ(st.st_uid, c.Owner) << c.What;
        EXPECT_EQ(st.st_gid, kNoGroup) << c.What;
        if (c.Status == 0) {
            EXPECT_EQ(r.Err, "") << c.What;
            EXPECT_EQ(ReadFileBytes(out).rfind("path,name,", 0), 0u) << c.What;
        } else {
            EXPECT_EQ(r.Err, "volarix: " + out + ": Permission denied\n") << c.What;
            EXPECT_EQ(ReadFileBytes(out), "old") << c.What;
        }
        EXPECT_EQ(FolderEntries(shared.Dir), (std::set<std::string>{"basic.img", "out.csv"})) << c.What;
    }
}

// A link to an existing file is followed (the file is replaced, the link
// stays); a link to a missing file is refused, as cp refuses it.
TEST(ExportTarget, SymbolicLinks) {
    const std::string image = FixtureImage("basic");
    if (image.empty()) GTEST_SKIP() << "no basic fixture";
    const std::string dir = TempDir(), file = dir + "/file.txt", live = dir + "/live", dangling = dir + "/dangling";
    WriteFileBytes(file, "old");
    ASSERT_EQ(::symlink(file.c_str(), live.c_str()), 0);
    ASSERT_EQ(::symlink((dir + "/missing.txt").c_str(), dangling.c_str()), 0);
    TChild r = RunInChild({"--export", live, image});
    EXPECT_EQ(r.Status, 0) << r.Err;
    EXPECT_TRUE(S_ISLNK(StatusOf(live).st_mode));
    EXPECT_NE(ReadFileBytes(file), "old");
    r = RunInChild({"--export", dangling, image});
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Err, "volarix: " + dangling + ": is a symbolic link to a missing file; not written through it\n");
    EXPECT_EQ(FolderEntries(dir), (std::set<std::string>{"dangling", "file.txt", "live"}));
}

// A write past the file-size limit or into a pipe nobody reads fails with one
// line and status 1 instead of ending the program by a signal; no temporary
// file is left behind.
TEST(ExportTarget, SizeLimitAndClosedPipeFailWithOneLine) {
    const std::string image = FixtureImage("basic");
    if (image.empty()) GTEST_SKIP() << "no basic fixture";
    const std::string dir = TempDir();
    const auto limitSize = [] {
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    for (const std::string format : {"csv", "sqlite", "ncdu", "bodyfile"}) {
        const std::string out = dir + "/out." + format;
        const TChild r = RunInChild({"--export", out, "--format", format, image}, limitSize);
        EXPECT_EQ(r.Signal, 0) << format;
        EXPECT_EQ(r.Status, 1) << format;
        EXPECT_EQ(r.Err.rfind("volarix: " + out + ": ", 0), 0u) << format << ": " << r.Err;
        EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
        EXPECT_TRUE(FolderEntries(dir).empty()) << format;
    }
    for (const std::string format : {"csv", "sqlite"})
        EXPECT_EQ(RunInChild({"--export", dir + "/out", "--format", format, image}, limitSize).Err,
                  "volarix: " + dir + "/out: File too large\n");
    const TChild piped = RunInChild({"--export", "-", "--format", "csv", image}, [] {
        int ends[2];
        if (::pipe(ends) != 0 || ::dup2(ends[1], 1) < 0) ::_exit(103);
        ::close(ends[0]);
        ::close(ends[1]);
    });
    EXPECT_EQ(piped.Signal, 0);
    EXPECT_EQ(piped.Status, 1);
    EXPECT_EQ(piped.Err, "volarix: standard output: Broken pipe\n");
}

// A FIFO or character device is refused before it is opened (a FIFO would
// block the open) and before any output file is made.
TEST(ExportSource, FifoAndDevicesAreRefusedAtOnce) {
    const std::string dir = TempDir(), fifo = dir + "/fifo", out = dir + "/out.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::string Source, Kind;
    } cases[] = {{fifo, "a FIFO"}, {"/dev/null", "a character device"}, {"/dev/zero", "a character device"}};
    for (const auto &c : cases) {
        const TChild r = RunInChild({"--export", out, "--format", "csv", c.Source});
        EXPECT_EQ(r.Status, 1) << c.Source << " signal " << r.Signal;
        EXPECT_EQ(r.Err, "volarix: " + c.Source + ": is " + c.Kind + ", not an image file or block device\n");
        EXPECT_EQ(FolderEntries(dir), std::set<std::string>{"fifo"}) << c.Source;
    }
}

// A name holding control characters is shown with them escaped: the error
// stays one line and sends the terminal nothing. Other names stay as they are.
TEST(ExportSource, ControlCharactersInNamesAreEscaped) {
    const std::string dir = TempDir();
    const struct {
        std::string Name, Shown;
    } cases[] = {
        {"a\nb.img", "a\\nb.img"},
        {"\033[31mred\033]0;title\007.img", "\\x1b[31mred\\x1b]0;title\\x07.img"},
        {"tab\there\rdel\x7f.img", "tab\\there\\rdel\\x7f.img"},
        {"c1 \xc2\x9b"
         "2J.img",
         "c1 \\xc2\\x9b2J.img"},
        {"latin1 \xe9.img", "latin1 \\xe9.img"},
        {"Größe 名前 😀.img", "Größe 名前 😀.img"},
    };
    for (const auto &c : cases) {
        const TChild r = RunInChild({"--export", dir + "/out.csv", dir + "/" + c.Name});
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, "volarix: " + dir + "/" + c.Shown + ": No such file or directory\n");
    }
    const TChild twoSources = RunInChild({"--export", "-", "one\n", "two\033"});
    EXPECT_EQ(twoSources.Err, "volarix: more than one source given ('one\\n' and 'two\\x1b')\n");
}

namespace {

// A loop device attached read-only for one test, detached at its end.
struct TLoopDevice {
    std::string Path;
    explicit TLoopDevice(const std::string &image, bool partitions = false) {
        int status = -1;
        Path = RunCommand(
            "losetup -r " + std::string(partitions ? "-P " : "") + "-f --show '" + image + "' 2>/dev/null", &status);
        while (!Path.empty() && Path.back() == '\n') Path.pop_back();
        if (status != 0) Path.clear();
        // Where the kernel's own partition scan made no partitions (as in some
        // virtual machines), partx adds them.
        if (partitions && !Path.empty() && ::access((Path + "p1").c_str(), F_OK) != 0)
            RunCommand("partx -a '" + Path + "' 2>/dev/null");
    }
    ~TLoopDevice() {
        if (!Path.empty()) RunCommand("losetup -d '" + Path + "'");
    }
};

std::string Sha256(const std::string &path) { return RunCommand("sha256sum < '" + path + "'"); }

} // namespace

// The export never replaces the file a loop device reads, whether the source
// is the loop device or one of its partitions.
TEST(ExportSource, LoopDeviceBackingFileIsNotReplaced) {
    if (::geteuid() != 0 || !HaveCommand("losetup")) GTEST_SKIP() << "needs root and losetup for a loop device";
    const std::string basic = FixtureImage("basic"), disk = FixtureImage("disk_mbr");
    if (basic.empty() || disk.empty()) GTEST_SKIP() << "no basic or disk_mbr fixture";
    const std::string dir = TempDir(), image = dir + "/volume.img", diskImage = dir + "/disk.img";
    WriteFileBytes(image, ReadFileBytes(basic));
    WriteFileBytes(diskImage, ReadFileBytes(disk));
    const TLoopDevice loop(image), diskLoop(diskImage, true);
    if (loop.Path.empty() || diskLoop.Path.empty()) GTEST_SKIP() << "losetup could not attach a loop device";
    const std::string partition = diskLoop.Path + "p1";
    struct stat st {};
    const bool havePartition = ::stat(partition.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
    const struct {
        std::vector<std::string> Args;
        std::string Target;
    } cases[] = {
        {{"--format", "csv", loop.Path}, image},
        {{"--partition", "1", diskLoop.Path}, diskImage},
        {{"--format", "sqlite", havePartition ? partition : diskLoop.Path}, diskImage},
    };
    const std::string before = Sha256(image), diskBefore = Sha256(diskImage);
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--export", c.Target};
        args.insert(args.end(), c.Args.begin(), c.Args.end());
        const TChild r = RunInChild(args);
        EXPECT_EQ(r.Status, 2) << c.Args.back() << ": " << r.Err;
        EXPECT_EQ(r.Err, "volarix: " + c.Target +
                             ": shares its storage with the source being read; choose another export file\n");
    }
    EXPECT_EQ(Sha256(image), before);
    EXPECT_EQ(Sha256(diskImage), diskBefore);
    EXPECT_EQ(FolderEntries(dir), (std::set<std::string>{"disk.img", "volume.img"}));
    // Another file is written as ever.
    EXPECT_EQ(RunInChild({"--export", dir + "/out.csv", "--format", "csv", loop.Path}).Status, 0);
    if (!havePartition) std::cout << "note: " << partition << " did not appear: only the whole disk was checked\n";
}

// Through a device-mapper device on a loop device: the image under both is
// never replaced.
TEST(ExportSource, DeviceMapperBackingFileIsNotReplaced) {
    if (::geteuid() != 0 || !HaveCommand("losetup") || !HaveCommand("dmsetup"))
        GTEST_SKIP() << "needs root, losetup and dmsetup";
    const std::string basic = FixtureImage("basic");
    if (basic.empty()) GTEST_SKIP() << "no basic fixture";
    const std::string dir = TempDir(), image = dir + "/volume.img";
    WriteFileBytes(image, ReadFileBytes(basic));
    const TLoopDevice loop(image);
    if (loop.Path.empty()) GTEST_SKIP() << "losetup could not attach a loop device";
    // A linear mapping of the whole loop device, removed at the end.
    struct TMapping {
        std::string Name = "volarix-test-" + std::to_string(::getpid());
        bool Made = false;
        ~TMapping() {
            if (Made) RunCommand("dmsetup remove --noudevsync '" + Name + "' 2>/dev/null");
        }
    } mapping;
    const std::string sectors = std::to_string(std::filesystem::file_size(image) / 512);
    int status = -1;
    RunCommand("dmsetup create --noudevsync '" + mapping.Name + "' --readonly --table '0 " + sectors + " linear " +
                   loop.Path + " 0' 2>/dev/null",
               &status);
    mapping.Made = status == 0;
    if (!mapping.Made) GTEST_SKIP() << "dmsetup could not make a mapping (no device mapper in this kernel?)";
    RunCommand("dmsetup mknodes '" + mapping.Name + "' 2>/dev/null");
    const std::string device = "/dev/mapper/" + mapping.Name;
    const std::string before = Sha256(image);
    const TChild r = RunInChild({"--export", image, "--format", "csv", device});
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_EQ(r.Err, "volarix: " + image +
                         ": shares its storage with the source being read; choose another export "
                         "file\n");
    EXPECT_EQ(Sha256(image), before);
}
