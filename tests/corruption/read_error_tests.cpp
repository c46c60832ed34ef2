// Sources that cannot give every byte: reads failing with an input/output
// error on chosen ranges (the byte source's VOLARIX_FAIL_READS), images cut
// short inside $MFT, partition entries running past an image's end. What
// cannot be read is counted; the rest is scanned as before.
#include "patched_image.h"
#include "test_util.h"

#include "analysis/Analysis.h"
#include "analysis/ExportWalk.h"
#include "platform/drives/DriveTable.h"
#include "platform/Workers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <set>
#include <utility>

namespace {

// Reads of the given byte ranges fail while it lives.
class FailingReads {
public:
    explicit FailingReads(std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> ranges) {
        std::string failing;
        for (const auto &[at, length] : ranges)
            failing += (failing.empty() ? "" : ",") + std::to_string(at) + "+" + std::to_string(length);
        ::setenv("VOLARIX_FAIL_READS", failing.c_str(), 1);
    }
    ~FailingReads() { ::unsetenv("VOLARIX_FAIL_READS"); }
    FailingReads(const FailingReads &) = delete;
    FailingReads &operator=(const FailingReads &) = delete;
};

// The source as drive C, scanned as the export scans it; null with the
// reason when the drive cannot be chosen.
std::unique_ptr<TVolumeAnalysis> Scan(const std::string &path, std::string *why = nullptr, int partition = 0) {
    platform::ResetDrives();
    const auto letters = platform::AddSource(path, partition, why);
    auto a = std::make_unique<TVolumeAnalysis>();
    a->KeepRecordExtras = true;
    if (letters.empty() || !a->ChooseDrive(std::string(1, letters[0]) + ":\\")) {
        if (why && !letters.empty()) *why = a->FailureReason;
        return nullptr;
    }
    a->ScanDrive();
    return a;
}

std::set<std::int64_t> IDs(const TFileIDs &table) {
    std::set<std::int64_t> ids;
    for (const TFileID &e : table.Items) ids.insert(e.ID);
    return ids;
}

// The paths a whole-volume export writes.
class PathSink : public TExportSink {
public:
    std::set<std::string> Paths;
    bool Begin(const TExportVolume &) override { return true; }
    bool Directory(const TExportEntry &e) override { return Add(e); }
    bool File(const TExportEntry &e) override { return Add(e); }
    bool Finish() override { return true; }

private:
    bool Add(const TExportEntry &e) {
        Paths.insert(std::string(e.Path));
        return true;
    }
};

std::set<std::string> ExportedPaths(const TVolumeAnalysis &a) {
    PathSink sink;
    TExportVolume v;
    v.Root = a.RootPath;
    EXPECT_TRUE(TExportWalk(a).Run(v, {&sink}));
    return sink.Paths;
}

} // namespace

// Input/output errors on the root's record and on two others (a folder of
// three files, and a file): the three are counted, the root stands in as a
// damaged record does, and what hangs from it is still there.
TEST(ReadErrors, UnreadableRecordsAreCountedAndTheRootStays) {
    PatchedImage image("basic");
    const auto clean = Scan(image.Save());
    ASSERT_TRUE(clean);
    EXPECT_FALSE(clean->ReadProblems.Any());
    const std::set<std::string> cleanPaths = ExportedPaths(*clean);
    ASSERT_TRUE(cleanPaths.count("C:\\attrs\\compressed\\small.txt"));
    // 113 is attrs\compressed, 78 a file seven folders down.
    const FailingReads failing{{image.Record(5) + 100, 8}, {image.Record(113), 1024}, {image.Record(78) + 1000, 1}};
    const auto damaged = Scan(image.Path);
    ASSERT_TRUE(damaged);
    EXPECT_EQ(damaged->ReadProblems.UnreadableRecords, 3);
    EXPECT_EQ(damaged->ReadProblems.UnreachableMftBytes, 0u);
    std::set<std::int64_t> want = IDs(*clean->FileIDs());
    want.erase(78);
    want.erase(113);
    EXPECT_EQ(IDs(*damaged->FileIDs()), want);
    EXPECT_GE(damaged->IndexOfDirectory(5), 0);
    std::set<std::string> paths = ExportedPaths(*damaged);
    EXPECT_TRUE(paths.count("C:\\"));
    EXPECT_TRUE(paths.count("C:\\attrs\\hidden.txt"));
    EXPECT_FALSE(paths.count("C:\\attrs\\compressed"));
    // Exactly what the two records held, and no more, is missing.
    std::set<std::string> lost;
    for (const std::string &p : cleanPaths)
        if (!paths.count(p)) lost.insert(p);
    EXPECT_EQ(lost, (std::set<std::string>{"C:\\attrs\\compressed", "C:\\attrs\\compressed\\server.log",
                                           "C:\\attrs\\compressed\\small.txt", "C:\\attrs\\compressed\\zeros.bin",
                                           "C:\\Documents\\Projects\\Alpha\\src\\deep\\deeper\\deepest\\level7.txt"}));
    for (const std::string &p : paths) EXPECT_TRUE(cleanPaths.count(p)) << p;
    // A record request of its own keeps why in words.
    std::vector<std::uint8_t> record(1024);
    TNTFSVolume own(damaged->RootPath);
    EXPECT_EQ(own.GetFileRecord(record.data(), 5), -1);
    EXPECT_EQ(own.FailedRecordRequest, "record 5 cannot be read (input/output error)");
}

// The walk shared by two threads counts each unreadable record once and
// keeps the same table as one walker: failures at a stretch's edges, below
// a free run, and a run of unreadable records.
TEST(ReadErrors, BothWalkersCountEachRecordOnce) {
    if (!TWorkers::SecondCore()) GTEST_SKIP() << "one core: the walk is not shared";
    PatchedImage image("basic");
    const auto clean = Scan(image.Save());
    ASSERT_TRUE(clean);
    // Records 16-23 are free: a failure at 15 is met from above them first.
    std::set<std::int64_t> failed{15, 63, 64, 127, 1700};
    for (std::int64_t n = 300; n < 310; ++n) failed.insert(n);
    std::set<std::int64_t> want = IDs(*clean->FileIDs());
    std::int64_t inUse = 0;
    for (std::int64_t n : failed) inUse += want.erase(n);
    ASSERT_GE(inUse, 10);
    const FailingReads failing{{image.Record(15), 1},  {image.Record(63), 1},          {image.Record(64), 1},
                               {image.Record(127), 1}, {image.Record(300), 10 * 1024}, {image.Record(1700), 1}};
    for (const bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "two walkers" : "one walker");
        TNTFSVolume volume("C:\\");
        if (parallel) {
            volume.ParallelWalkRecords = 256;
            volume.WalkStretchRecords = 64;
        }
        TFileIDs table;
        ASSERT_TRUE(volume.EnumerateFiles(table, nullptr));
        EXPECT_EQ(volume.UnreadableRecords, inUse);
        EXPECT_EQ(IDs(table), want);
    }
}

// An image cut inside $MFT: the records in use past the cut are counted as
// unreadable and the bytes of $MFT past it as unreachable, wherever the cut
// falls in a record; the records before it are all there.
TEST(ReadErrors, ImageCutShortInsideTheMft) {
    PatchedImage image("basic");
    const auto clean = Scan(image.Save());
    ASSERT_TRUE(clean);
    const std::set<std::int64_t> all = IDs(*clean->FileIDs());
    // $MFT: one run from cluster 4, its records' bytes as The Sleuth Kit
    // gives them (istat: "size: 1825792 init_size: 1825792").
    const std::uint64_t mftStart = 4 * 4096, mftBytes = 1825792;
    ASSERT_EQ(image.Record(0), mftStart);
    for (const std::uint64_t cut : {mftStart + 1000 * 1024, mftStart + 1200 * 1024 + 512}) {
        SCOPED_TRACE(cut);
        PatchedImage cutShort("basic");
        cutShort.Bytes.resize(cut);
        const auto a = Scan(cutShort.Save());
        ASSERT_TRUE(a);
        std::int64_t past = 0;
        std::set<std::int64_t> kept;
        for (std::int64_t id : all) {
            if (mftStart + static_cast<std::uint64_t>(id + 1) * 1024 > cut) ++past;
            else
                kept.insert(id);
        }
        EXPECT_EQ(a->ReadProblems.UnreadableRecords, past);
        EXPECT_EQ(a->ReadProblems.UnreachableMftBytes, mftStart + mftBytes - cut);
        EXPECT_EQ(IDs(*a->FileIDs()), kept);
    }
}

// A boot sector or a first $MFT record (with its mirror) that cannot be
// read is said to be so, not taken for a volume of another kind.
TEST(ReadErrors, UnreadableBootSectorAndFirstRecord) {
    PatchedImage image("basic");
    image.Save();
    const std::uint64_t mirror = static_cast<std::uint64_t>(image.Clean->Geometry().MftMirrLcn) * 4096;
    const struct {
        const char *Name;
        std::string Path;
        int Partition;
        std::pair<std::uint64_t, std::uint64_t> Fail, AlsoFail;
        std::string Why;
    } cases[] = {
        {"boot sector", image.Path, 0, {0, 512}, {0, 0}, "cannot read the boot sector"},
        {"boot sector of partition 2",
         FixtureImage("disk_mbr"),
         2,
         {2048 * 512 + 11, 1},
         {0, 0},
         "cannot read the boot sector"},
        {"first record and its mirror",
         image.Path,
         0,
         {image.Record(0), 1},
         {mirror, 1},
         "cannot read the first record of $MFT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const FailingReads failing{c.Fail, c.AlsoFail};
        std::string why;
        EXPECT_FALSE(Scan(c.Path, &why, c.Partition));
        EXPECT_EQ(why, c.Why);
    }
    // The mirror serves to open the volume; the walk, which reads $MFT
    // itself, counts the record.
    const FailingReads failing{{image.Record(0), 1}};
    const auto a = Scan(image.Path);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->ReadProblems.UnreadableRecords, 1);
    EXPECT_EQ(a->ReadProblems.UnreachableMftBytes, 0u);
    EXPECT_EQ(a->FileIDs()->Items.front().ID, 1);
}

// A partition entry that runs past the end of the image, with every byte of
// the volume that is read there: no fault, nothing to report.
TEST(ReadErrors, PartitionPastTheImageEndIsNoFault) {
    PatchedImage disk("disk_mbr");
    const auto clean = Scan(disk.Save());
    ASSERT_TRUE(clean);
    // Partition 2 (the NTFS one) claims ten times the sectors it has.
    const std::size_t entry = 446 + 16;
    ASSERT_EQ(disk.Get<std::uint32_t>(entry + 8), 2048u);
    disk.Put<std::uint32_t>(entry + 12, disk.Get<std::uint32_t>(entry + 12) * 10);
    const auto longer = Scan(disk.Save());
    ASSERT_TRUE(longer);
    EXPECT_FALSE(longer->ReadProblems.Any());
    EXPECT_EQ(IDs(*longer->FileIDs()), IDs(*clean->FileIDs()));
    EXPECT_EQ(ExportedPaths(*longer), ExportedPaths(*clean));
}
