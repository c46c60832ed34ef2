// The system calls of platform/System.h the export relies on: the temporary
// file that replaces its target, and its removal when the program is stopped.
#include "test_util.h"

#include "platform/ReadAccess.h"
#include "platform/System.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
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

// Ctrl+C, hang-up and termination remove the temporary file, and the program
// still ends by the signal.
TEST(TempFile, AnInterruptRemovesIt) {
    for (const int sig : {SIGINT, SIGHUP, SIGTERM}) {
        const std::string dir = TempDir();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::FILE *file = nullptr;
            std::string why;
            if (!platform::CreateTempFile(dir + "/out.txt", file, why)) _exit(3);
            std::raise(sig);
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << sig << " " << status;
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(FolderEntries(dir).empty()) << sig;
    }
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
