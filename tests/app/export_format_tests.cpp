// The whole-volume exports, each read back by the program it is made for.
#include "analysis/analysis_test_util.h"

#include "app/Headless.h"

#include <gtest/gtest.h>

namespace {

int VolarixRun(std::vector<std::string> args, std::string *err = nullptr) {
    args.insert(args.begin(), "volarix");
    std::vector<char *> argv;
    for (std::string &s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStderr();
    const int status = RunHeadless(static_cast<int>(args.size()), argv.data(), false);
    const std::string text = testing::internal::GetCapturedStderr();
    if (err) *err = text;
    return status;
}

// The listing exports the checks compare with, and the export in format.
std::string Exported(const std::string &format, const std::string &file) {
    const std::string image = FixtureImage("basic");
    if (image.empty()) return "";
    const std::string dir = TempDir();
    std::string err;
    EXPECT_EQ(VolarixRun({"--export", dir + "/dirs.txt", "--all-dirs", image}), 0);
    EXPECT_EQ(VolarixRun({"--export", dir + "/files.txt", "--files", "--no-dirs", image}), 0);
    EXPECT_EQ(VolarixRun({"--export", dir + "/" + file, "--format", format, image}, &err), 0) << err;
    EXPECT_EQ(err, "");
    return dir;
}

// What the reader script found wrong; empty when the consumer read it all back.
std::string ReadBack(const std::string &format, const std::string &dir) {
    int status = -1;
    const std::string out =
        RunCommand("python3 " VOLARIX_TESTS "/app/read_exports.py " + format + " '" + dir + "' 2>&1", &status);
    return status == 0 ? "" : out.empty() ? "status " + std::to_string(status) : out;
}

} // namespace

// Each format, read by its consumer: every directory's sizes and counts are
// the listing's, and the names with separators, quotes, newlines and
// non-ASCII characters come back exactly (or as the format spells them).
TEST(ExportFormat, ReadBackByItsConsumer) {
    const struct {
        const char *Format, *File, *Tool;
    } cases[] = {
        {"csv", "out.csv", "python3"},   {"ncdu", "out.json", "ncdu"},        {"ncdu", "out.json", "gdu"},
        {"sqlite", "out.db", "sqlite3"}, {"bodyfile", "out.body", "mactime"},
    };
    for (const auto &c : cases) {
        ASSERT_TRUE(HaveCommand(c.Tool)) << c.Tool << " is installed by tools/deps.sh";
        const std::string dir = Exported(c.Format, c.File);
        if (dir.empty()) GTEST_SKIP() << "no basic fixture";
        EXPECT_EQ(ReadBack(c.Format, dir), "") << c.Format;
        EXPECT_EQ(FolderEntries(dir), (std::set<std::string>{"dirs.txt", "files.txt", c.File})) << c.Format;
    }
}

TEST(ExportFormat, UsageAndReplacing) {
    const std::string image = FixtureImage("basic");
    if (image.empty()) GTEST_SKIP() << "no basic fixture";
    const std::string dir = TempDir();
    std::string err;
    EXPECT_EQ(VolarixRun({"--export", "-", "--format", "xml", image}, &err), 2);
    EXPECT_EQ(err, "volarix: unknown format 'xml' (listing, csv, ncdu, sqlite, bodyfile or types)\n");
    EXPECT_EQ(VolarixRun({"--export", "-", "--format", "sqlite", image}, &err), 2);
    EXPECT_EQ(err, "volarix: the sqlite format needs a regular file (--export FILE)\n");
    EXPECT_EQ(VolarixRun({"--export", "-", "--format"}, &err), 2);
    // An existing database stays as it is until the new one is complete.
    const std::string db = dir + "/vol.db";
    WriteFileBytes(db, "old");
    EXPECT_EQ(VolarixRun({"--export", db, "--format", "sqlite", dir + "/missing.img"}), 1);
    EXPECT_EQ(ReadFileBytes(db), "old");
    EXPECT_EQ(VolarixRun({"--export", db, "--format=sqlite", image}), 0);
    EXPECT_EQ(FolderEntries(dir), std::set<std::string>{"vol.db"});
    EXPECT_EQ(RunCommand("sqlite3 '" + db + "' 'SELECT value FROM volume WHERE key = \"cluster_size\"'"), "4096\n");
    // The listing is still the default, byte for byte.
    EXPECT_EQ(VolarixRun({"--export", dir + "/a.txt", image}), 0);
    EXPECT_EQ(VolarixRun({"--export", dir + "/b.txt", "--format", "listing", image}), 0);
    EXPECT_EQ(ReadFileBytes(dir + "/a.txt"), ReadFileBytes(dir + "/b.txt"));
}

// A volume whose names hold every control character, DEL, quotes,
// backslashes, characters beyond the BMP and texts a spreadsheet takes for
// formulas, and (patched into the records) U+0000, unpaired surrogates and a
// '/': each format's reader finds every record under a name of its own that
// reads back to the units stored.
TEST(ExportFormat, NamesEveryReaderKeepsApart) {
    const std::string image = FixtureImage("names");
    if (image.empty()) GTEST_SKIP() << "no names fixture";
    for (const char *tool : {"python3", "ncdu", "gdu", "sqlite3", "mactime"})
        ASSERT_TRUE(HaveCommand(tool)) << tool << " is installed by tools/deps.sh";
    const std::string dir = TempDir();
    const std::pair<const char *, const char *> formats[] = {
        {"csv", "out.csv"}, {"ncdu", "out.json"}, {"sqlite", "out.db"}, {"bodyfile", "out.body"}};
    for (const auto &[format, file] : formats) {
        std::string err;
        EXPECT_EQ(VolarixRun({"--export", dir + "/" + file, "--format", format, image}, &err), 0) << err;
    }
    int status = -1;
    const std::string out = RunCommand("python3 " VOLARIX_TESTS "/app/read_exports.py names '" + dir +
                                           "' " VOLARIX_FIXTURES "/names.json 2>&1",
                                       &status);
    EXPECT_EQ(status, 0) << out;
    // The listing writes names as the window shows them, nothing escaped: a
    // name ends at its NUL, an unpaired surrogate shows as U+FFFD.
    EXPECT_EQ(VolarixRun({"--export", dir + "/list.txt", "--files", "--no-path", image}), 0);
    const std::string listing = ReadFileBytes(dir + "/list.txt");
    for (const char *name :
         {"\"nul A\";", "\"\";", "\"sur \xEF\xBF\xBD\";", "\"c0a \n\";", "\"del \x7F\";", "\"=1+2\";", "\"slash /\";"})
        EXPECT_NE(listing.find(name), std::string::npos) << name;
    EXPECT_EQ(listing.find("/u"), std::string::npos);
}
