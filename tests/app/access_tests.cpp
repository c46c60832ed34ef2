// A source the user may not read: the command's one line names it, its owner
// group and what to do. Run as an unprivileged user where the tests run as root.
#include "test_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(Access, UnreadableSourceGivesOneLineWithTheGroup) {
#ifndef VOLARIX_PROGRAM
    GTEST_SKIP() << "the program is not built";
#else
    if (::geteuid() != 0 || !HaveCommand("runuser")) GTEST_SKIP() << "needs root and runuser";
    // A folder the other user may enter, outside the tests' private one.
    char tmpl[] = "/tmp/volarix-access-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, image = dir + "/locked.img";
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    WriteFileBytes(image, ReadFileBytes(FixtureImage("basic")));
    const struct {
        mode_t Mode;
        std::string Reason;
    } cases[] = {
        {0000, "no permission to read this file (owner group root, which may not read it either): ask for read "
               "access, or the headless export with sudo"},
        {0040, "no permission to read this file (owner group root): run as a member of group root, or the headless "
               "export with sudo"},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(::chown(image.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(image.c_str(), c.Mode), 0);
        int status = 0;
        const std::string err = RunCommand(
            "runuser -u nobody -- '" VOLARIX_PROGRAM "' --export - '" + image + "' 2>&1 >/dev/null", &status);
        EXPECT_EQ(err, "volarix: " + image + ": " + c.Reason + "\n") << c.Mode;
        // The status of any source that cannot be scanned.
        EXPECT_EQ(status, 1);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
#endif
}

} // namespace
