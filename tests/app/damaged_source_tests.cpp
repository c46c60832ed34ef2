// The export of a source that cannot give every byte: input/output errors on
// chosen records (the byte source's VOLARIX_FAIL_READS), an image cut short
// inside $MFT, a loop device smaller than its volume. What was read is
// written and still loads in its reader; each cause is one line on standard
// error; the exit status is 3.
#include "analysis/analysis_test_util.h"

#include "run_headless.h"
#include "patched_image.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

namespace {

// Reads of the given byte ranges of any source fail while it lives.
class FailingReads {
public:
    explicit FailingReads(const std::string &failing) { ::setenv("VOLARIX_FAIL_READS", failing.c_str(), 1); }
    ~FailingReads() { ::unsetenv("VOLARIX_FAIL_READS"); }
    FailingReads(const FailingReads &) = delete;
    FailingReads &operator=(const FailingReads &) = delete;
};

std::string Sql(const std::string &db, const std::string &query) {
    return RunCommand("sqlite3 '" + db + "' \"" + query + "\" 2>&1");
}

// Whether ncdu and gdu load the file: ncdu writes it out again, gdu sums it.
std::string LoadsInNcduAndGdu(const std::string &json) {
    int status = -1;
    const std::string again = RunCommand("ncdu -f '" + json + "' -o - 2>&1", &status);
    if (status != 0 || again.rfind("[1,", 0) != 0) return "ncdu: " + again;
    const std::string total = RunCommand("gdu -f '" + json + "' -n -p -s --no-prefix 2>&1", &status);
    if (status != 0 || total.empty()) return "gdu: " + total;
    return "";
}

// Every row of the csv has the header's fields (Python's csv reader).
std::string ValidCsv(const std::string &csv) {
    int status = -1;
    const std::string out = RunCommand("python3 -c 'import csv,sys; rows=list(csv.reader(open(sys.argv[1], "
                                       "newline=\"\", encoding=\"utf-8\"))); "
                                       "assert len(rows) > 1 and all(len(r) == len(rows[0]) for r in rows)' '" +
                                           csv + "' 2>&1",
                                       &status);
    return status == 0 ? "" : out;
}

// The export in every whole-volume format and the listing: each written,
// each loading in its reader, the status and standard error as given.
void ExpectEveryFormat(const std::string &source, int status, const std::string &err, const std::string &unreadable,
                       const std::string &unreachable) {
    const std::string dir = TempDir();
    const struct {
        const char *Format, *File;
    } formats[] = {{"listing", "out.txt"},
                   {"csv", "out.csv"},
                   {"ncdu", "out.json"},
                   {"sqlite", "out.db"},
                   {"bodyfile", "out.body"}};
    for (const auto &f : formats) {
        SCOPED_TRACE(f.Format);
        const std::string out = dir + "/" + f.File;
        const TRun r = Volarix({"--export", out, "--format", f.Format, source});
        EXPECT_EQ(r.Status, status);
        EXPECT_EQ(r.Err, err);
        ASSERT_GT(ReadFileBytes(out).size(), 100u);
        const std::string format = f.Format;
        if (format == "csv") {
            EXPECT_EQ(ValidCsv(out), "");
        }
        if (format == "ncdu") {
            EXPECT_EQ(LoadsInNcduAndGdu(out), "");
        }
        if (format == "bodyfile") {
            int read = -1;
            RunCommand("mactime -b '" + out + "' >/dev/null 2>&1", &read);
            EXPECT_EQ(read, 0);
        }
        if (format == "sqlite") {
            EXPECT_EQ(Sql(out, "SELECT value FROM volume WHERE key = 'unreadable_records'"), unreadable + "\n");
            EXPECT_EQ(Sql(out, "SELECT value FROM volume WHERE key = 'unreachable_mft_bytes'"), unreachable + "\n");
            // The root is there, with what could be attached below it.
            EXPECT_EQ(Sql(out, "SELECT path FROM entries WHERE id = 5"), "C:\\\n");
            EXPECT_GT(std::stoi(Sql(out, "SELECT count(*) FROM entries WHERE parent_id = 5")), 5);
        }
    }
}

} // namespace

// Input/output errors on the root's record and on two others.
TEST(DamagedSource, UnreadableRecords) {
    PatchedImage image("basic");
    const std::string path = image.Save();
    const FailingReads failing(std::to_string(image.Record(5)) + "+1," + std::to_string(image.Record(113)) + "+1," +
                               std::to_string(image.Record(78) + 512) + "+1");
    ExpectEveryFormat(path, 3, "volarix: " + path + ": 3 records could not be read\n", "3", "0");
}

// An image cut inside $MFT: the records past the cut and the bytes of $MFT
// there, each said in words (no system error number).
TEST(DamagedSource, ImageCutShortInsideTheMft) {
    PatchedImage image("basic");
    image.Bytes.resize(image.Record(1000) + 300);
    const std::string path = image.Save();
    const std::string unreachable = std::to_string(4 * 4096 + 1825792 - image.Bytes.size());
    const TRun r = Volarix({"--export", "-", "--format", "csv", path});
    EXPECT_EQ(r.Status, 3);
    const std::size_t cut = r.Err.find(" records could not be read\n");
    ASSERT_NE(cut, std::string::npos) << r.Err;
    const std::string records = r.Err.substr(r.Err.rfind(' ', cut - 1) + 1, cut - r.Err.rfind(' ', cut - 1) - 1);
    EXPECT_GT(std::stoi(records), 500);
    EXPECT_EQ(r.Err, "volarix: " + path + ": " + records + " records could not be read\nvolarix: " + path + ": " +
                         unreachable + " bytes of $MFT could not be reached\n");
    ExpectEveryFormat(path, 3, r.Err, records, unreachable);
}

// A sound volume: nothing on standard error, status 0, and the database
// says 0 for both.
TEST(DamagedSource, SoundVolumeSaysNothing) {
    const std::string db = TempDir() + "/sound.db";
    const TRun r = Volarix({"--export", db, "--format", "sqlite", FixtureImage("basic")});
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Err, "");
    EXPECT_EQ(Sql(db, "SELECT key, value FROM volume WHERE key LIKE 'unrea%' ORDER BY key"),
              "unreachable_mft_bytes|0\nunreadable_records|0\n");
    EXPECT_NE(Volarix({"--help"}).Out.find("3 when the export was written but\nthe scan is incomplete"),
              std::string::npos);
}

// A boot sector that cannot be read is no volume of another kind; a volume
// none of whose records can be read is a failure, with the count.
TEST(DamagedSource, NothingReadable) {
    PatchedImage image("basic");
    const std::string path = image.Save();
    {
        const FailingReads failing("0+512");
        const TRun r = Volarix({"--export", "-", path});
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Err, "volarix: " + path + ": cannot read the boot sector\n");
    }
    {
        // Every record of $MFT (the first is read from its mirror at the start).
        const FailingReads failing(std::to_string(image.Record(0)) + "+1825792");
        const TRun r = Volarix({"--export", "-", "--format", "csv", path});
        EXPECT_EQ(r.Status, 1);
        const std::string head = "volarix: " + path + ": no file records could be read (";
        EXPECT_EQ(r.Err.rfind(head, 0), 0u) << r.Err;
        EXPECT_NE(r.Err.find(" records could not be read)\n", head.size()), std::string::npos) << r.Err;
        EXPECT_EQ(r.Out, "");
    }
}

// The program as a shell runs it: the status of an incomplete scan.
#ifdef VOLARIX_PROGRAM
TEST(DamagedSource, ProgramExitStatus) {
    PatchedImage image("basic");
    const std::string path = image.Save();
    int status = -1;
    const std::string err = RunCommand("VOLARIX_FAIL_READS=" + std::to_string(image.Record(200)) + "+1 '" +
                                           VOLARIX_PROGRAM + "' --export /dev/null '" + path + "' 2>&1",
                                       &status);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(err, "volarix: " + path + ": 1 record could not be read\n");
}
#endif

namespace {

// A read-only loop device over an image, limited in size; detached when it goes.
class LoopDevice {
public:
    LoopDevice(const std::string &image, std::uint64_t sizeLimit) {
        int status = -1;
        std::string out = RunCommand(
            "losetup -f --show -r --sizelimit " + std::to_string(sizeLimit) + " '" + image + "' 2>&1", &status);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        if (status == 0 && out.rfind("/dev/", 0) == 0) Device = out;
        else
            Why = out;
    }
    ~LoopDevice() {
        if (!Device.empty()) RunCommand("losetup -d '" + Device + "'");
    }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
    std::string Device, Why;
};

} // namespace

// A loop device limited to part of the image, as a device smaller than its
// volume: what lies past its end is reported as for an image cut there.
TEST(DamagedSource, SizeLimitedLoopDevice) {
    if (::geteuid() != 0) GTEST_SKIP() << "attaching a loop device needs root";
    PatchedImage image("basic");
    const std::string path = image.Save();
    const std::uint64_t limit = image.Record(1000);
    const LoopDevice loop(path, limit);
    if (loop.Device.empty()) GTEST_SKIP() << "no loop device: " << loop.Why;
    image.Bytes.resize(limit);
    const std::string cut = image.Save();
    const TRun fromImage = Volarix({"--export", TempDir() + "/image.csv", "--format", "csv", cut});
    const TRun fromDevice = Volarix({"--export", TempDir() + "/device.csv", "--format", "csv", loop.Device});
    EXPECT_EQ(fromDevice.Status, 3);
    std::string err = fromImage.Err;
    for (std::size_t at; (at = err.find(cut)) != std::string::npos;) err.replace(at, cut.size(), loop.Device);
    EXPECT_EQ(fromDevice.Err, err);
    EXPECT_NE(err.find(" bytes of $MFT could not be reached\n"), std::string::npos) << err;
}
