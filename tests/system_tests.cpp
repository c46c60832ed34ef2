// The system calls of platform/System.h the export relies on: the temporary
// file that replaces its target, and its removal when the program is stopped.
#include "test_util.h"

#include "platform/MessageText.h"
#include "platform/sources/ReadAccess.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::set<std::string> FolderEntries(const std::string &dir) {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

TEST(TempFile, CommitReplacesTheTargetAndDiscardLeavesIt) {
    const std::string dir = TempDir(), target = dir + "/out.txt";
    WriteFileBytes(target, "old");
    for (const bool commit : {false, true}) {
        std::FILE *file = nullptr;
        std::string why;
        ASSERT_TRUE(platform::CreateTempFile(target, file, why)) << why;
        std::fputs("new", file);
        std::fclose(file);
        EXPECT_EQ(FolderEntries(dir).size(), 2u); // hidden beside the target
        if (commit) {
            ASSERT_TRUE(platform::CommitTempFile(target, why)) << why;
            platform::DiscardTempFile(); // nothing left to discard
        } else {
            platform::DiscardTempFile();
        }
        EXPECT_EQ(FolderEntries(dir), std::set<std::string>{"out.txt"});
        EXPECT_EQ(ReadFileBytes(target), commit ? "new" : "old");
    }
    std::FILE *file = nullptr;
    std::string why;
    EXPECT_FALSE(platform::CreateTempFile(dir + "/missing/out.txt", file, why));
    EXPECT_EQ(why, "No such file or directory");
}

// A signal that ends the program (Ctrl+C, hang-up, termination and the like)
// removes the temporary file and says so in one line; the program still ends
// by the signal. One the program was started to ignore (nohup) stays ignored.
TEST(TempFile, AnInterruptRemovesItWithOneLine) {
    const struct {
        int Signal;
        const char *Name;
    } cases[] = {{SIGINT, "SIGINT"},   {SIGHUP, "SIGHUP"},   {SIGTERM, "SIGTERM"}, {SIGQUIT, "SIGQUIT"},
                 {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"}, {SIGXCPU, "SIGXCPU"}};
    for (const auto &c : cases) {
        for (const bool ignored : {false, true}) {
            const std::string dir = TempDir(), errFile = TempDir() + "/stderr";
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                if (err < 0 || ::dup2(err, 2) < 0) _exit(5);
                std::signal(c.Signal, ignored ? SIG_IGN : SIG_DFL);
                std::FILE *file = nullptr;
                std::string why;
                if (!platform::CreateTempFile(dir + "/out.txt", file, why)) _exit(3);
                std::raise(c.Signal);
                _exit(4);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            if (ignored) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << c.Name << " " << status;
                EXPECT_EQ(ReadFileBytes(errFile), "") << c.Name;
                continue;
            }
            ASSERT_TRUE(WIFSIGNALED(status)) << c.Name << " " << status;
            EXPECT_EQ(WTERMSIG(status), c.Signal);
            EXPECT_TRUE(FolderEntries(dir).empty()) << c.Name;
            EXPECT_EQ(ReadFileBytes(errFile),
                      "volarix: stopped by " + std::string(c.Name) + " before the export was complete\n");
        }
    }
}

// A file that replaces another takes over its mode, owner and group.
TEST(TempFile, KeepsTheRightsOfTheFileItReplaces) {
    const std::string dir = TempDir(), target = dir + "/out.txt";
    WriteFileBytes(target, "old");
    const bool root = ::geteuid() == 0;
    const uid_t owner = root ? 65534 : ::geteuid();
    const gid_t group = root ? 65534 : ::getegid();
    ASSERT_EQ(::chown(target.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    std::FILE *file = nullptr;
    std::string why;
    ASSERT_TRUE(platform::CreateTempFile(target, file, why)) << why;
    std::fclose(file);
    ASSERT_TRUE(platform::CommitTempFile(target, why)) << why;
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
}

TEST(FileStatus, KindsAndIdentity) {
    const std::string dir = TempDir(), file = dir + "/a";
    WriteFileBytes(file, "x");
    ASSERT_EQ(symlink(file.c_str(), (dir + "/link").c_str()), 0);
    platform::FileStatus st;
    std::string why;
    ASSERT_TRUE(platform::GetFileStatus(dir, st, why));
    EXPECT_TRUE(st.Directory);
    ASSERT_TRUE(platform::GetFileStatus("/dev/null", st, why));
    EXPECT_FALSE(st.Regular || st.Directory);
    EXPECT_FALSE(platform::GetFileStatus(dir + "/none", st, why));
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_TRUE(platform::SameFile(file, dir + "/link"));
    EXPECT_FALSE(platform::SameFile(file, dir));
    EXPECT_FALSE(platform::SameFile(dir + "/none", dir + "/none"));
    EXPECT_EQ(platform::ResolvedPath(dir + "/link"), platform::ResolvedPath(file));
}

// Which sources an export target would overwrite, through a device tree
// laid out as the kernel's: a device-mapper device on a partition of a loop
// device on an image file. (The loop tests of the command use the kernel's
// own; this kernel may have no device mapper.)
TEST(FileStatus, SharesStorageThroughTheDeviceTree) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make device nodes";
    const std::string dir = TempDir(), sys = dir + "/sys", image = dir + "/disk.img", other = dir + "/other.img";
    WriteFileBytes(image, "disk");
    WriteFileBytes(other, "other");
    namespace fs = std::filesystem;
    const std::string loop = sys + "/devices/virtual/block/loop9", part = loop + "/loop9p1",
                      dm = sys + "/devices/virtual/block/dm-7";
    for (const std::string &d : {loop + "/loop", part, dm + "/slaves", sys + "/dev/block"}) fs::create_directories(d);
    WriteFileBytes(loop + "/dev", "7:9\n");
    WriteFileBytes(loop + "/loop/backing_file", image + "\n");
    WriteFileBytes(part + "/dev", "259:9\n");
    WriteFileBytes(part + "/partition", "1\n");
    WriteFileBytes(dm + "/dev", "253:7\n");
    fs::create_directory_symlink(part, dm + "/slaves/loop9p1");
    fs::create_directory_symlink(loop, sys + "/dev/block/7:9");
    fs::create_directory_symlink(part, sys + "/dev/block/259:9");
    fs::create_directory_symlink(dm, sys + "/dev/block/253:7");
    const std::string dmNode = dir + "/dm", partNode = dir + "/p1", loopNode = dir + "/loop";
    if (::mknod(dmNode.c_str(), S_IFBLK | 0600, makedev(253, 7)) != 0 ||
        ::mknod(partNode.c_str(), S_IFBLK | 0600, makedev(259, 9)) != 0 ||
        ::mknod(loopNode.c_str(), S_IFBLK | 0600, makedev(7, 9)) != 0)
        GTEST_SKIP() << "device nodes cannot be made here";
    const struct {
        std::string Source, Target;
        bool Shared;
    } cases[] = {
        {dmNode, image, true},          {partNode, image, true}, {loopNode, image, true},    {dmNode, other, false},
        {image, loopNode, true},        {image, dmNode, true},   {loopNode, partNode, true}, {partNode, loopNode, true},
        {dmNode, loopNode, true},       {other, dmNode, false},  {image, image, true},       {image, other, false},
        {dmNode, dir + "/none", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(platform::SharesStorage(c.Source, c.Target, sys), c.Shared) << c.Source << " " << c.Target;
    // The device of the file system that holds the image lies under it too
    // (the other way round, a file written through its file system is safe).
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    const std::string fsNode = dir + "/fs";
    ASSERT_EQ(::mknod(fsNode.c_str(), S_IFBLK | 0600, st.st_dev), 0);
    EXPECT_TRUE(platform::SharesStorage(image, fsNode, sys));
    EXPECT_TRUE(platform::SharesStorage(loopNode, fsNode, sys));
    EXPECT_FALSE(platform::SharesStorage(fsNode, image, sys));
}

// Names in messages: control characters and bytes that are not UTF-8 become
// escapes; everything else stays as it is.
TEST(MessageText, QuoteControls) {
    const struct {
        std::string Text, Quoted;
    } cases[] = {
        {"C:\\dir\\a b.img", "C:\\dir\\a b.img"},
        {"Größe 名前 😀", "Größe 名前 😀"},
        {"a\nb\rc\td", "a\\nb\\rc\\td"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[2J\x7f\x01", "\\x1b[2J\\x7f\\x01"},
        {"\xc2\x9b"
         "1m \xc2\xa0",
         "\\xc2\\x9b1m \xc2\xa0"},                                        // C1 escaped, no-break space kept
        {"\xe9t\xe9", "\\xe9t\\xe9"},                                     // Latin-1
        {"\xed\xa0\x80 \xf0\x9f\x98", "\\xed\\xa0\\x80 \\xf0\\x9f\\x98"}, // a surrogate, a cut sequence
        {"\xc0\xaf \xf4\x90\x80\x80", "\\xc0\\xaf \\xf4\\x90\\x80\\x80"}, // overlong, past U+10FFFF
    };
    for (const auto &c : cases) EXPECT_EQ(platform::QuoteControls(c.Text), c.Quoted) << c.Quoted;
}

} // namespace

// The line for a source the user may not read names its kind and owner group
// and says what to do: join the group when the group may read it.
TEST(ReadAccess, ReasonNamesTheGroupAndWhatToDo) {
    const struct {
        platform::SourceOwner Owner;
        std::string Reason;
    } cases[] = {
        {{true, "disk", true},
         "no permission to read this block device (owner group disk): run as a member of group disk, or the "
         "headless export with sudo"},
        {{true, "root", false},
         "no permission to read this block device (owner group root, which may not read it either): ask for read "
         "access, or the headless export with sudo"},
        {{false, "users", true},
         "no permission to read this file (owner group users): run as a member of group users, or the headless "
         "export with sudo"},
    };
    for (const auto &c : cases) EXPECT_EQ(platform::NoReadAccessReason(c.Owner), c.Reason);
}

TEST(ReadAccess, ReasonFromTheFileStatus) {
    const std::string dir = TempDir(), file = dir + "/locked.img";
    WriteFileBytes(file, "x");
    ASSERT_EQ(::chmod(file.c_str(), 0040), 0);
    // The group of a new file is the creator's; its name comes from the group database.
    const std::string group = RunCommand("stat -c %G '" + file + "' | tr -d '\\n'");
    EXPECT_EQ(platform::NoReadAccessReason(file), "no permission to read this file (owner group " + group +
                                                      "): run as a member of group " + group +
                                                      ", or the headless export with sudo");
    EXPECT_EQ(platform::NoReadAccessReason(dir + "/none.img"), "");
    ::chmod(file.c_str(), 0600);
}
