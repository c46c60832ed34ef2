// Scans of real volumes, checked against The Sleuth Kit as an independent reader.
#include "analysis_test_util.h"

#include "analysis/Export.h"
#include "analysis/ExportWalk.h"
#include "analysis/Listing.h"
#include "patched_image.h"
#include "platform/drives/DriveTable.h"

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace {

// One volume to test. Scan gets Path and Partition, while Name only labels failures through
// SCOPED_TRACE. Manifest is the path of a JSON file, not its text; ManifestSizes reads it. Two
// entries may share Path and Manifest and differ in Partition, as the two for disk_gpt do.
struct TImage {
    std::string Name;
    std::string Path;
    int Partition = 0;
    std::string Manifest; // what the fixture's maker wrote down about it
};

// Record number -> size of the files the manifest names.
std::map<std::int64_t, std::int64_t> ManifestSizes(const std::string &path) {
    // A plain text search stands in for a JSON parser, so the layout matters: the size must be on
    // the line right after its record. A "record": 40, line followed by a "size": 12, line gives
    // sizes[40] = 12; atoll stops at the comma. If a record number occurs twice, the later size
    // wins.
    std::map<std::int64_t, std::int64_t> sizes;
    const std::string text = ReadFileBytes(path);
    const std::string key = "\"record\": ";
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const std::int64_t record = std::atoll(text.c_str() + at + key.size());
        const std::size_t line = text.find('\n', at);
        const std::string sizeKey = "\"size\": ";
        const std::size_t size = text.find(sizeKey, line);
        // The second test finds the end of the line after the record's. If that comes before the
        // next size key, the size belongs to something further down, and taking it would give this
        // record another one's size.
        if (size == std::string::npos || text.find('\n', line + 1) < size) continue;
        sizes[record] = std::atoll(text.c_str() + size + sizeKey.size());
    }
    return sizes;
}

// An image whose path comes back empty is left out instead of failing, so the list can be empty
// and the caller has to check for that before it loops.
std::vector<TImage> Images() {
    std::vector<TImage> images;
    for (const char *name : {"basic", "rec4k", "clus512", "clus64k", "mftfrag"}) {
        const std::string path = FixtureImage(name);
        if (!path.empty()) images.push_back({name, path, 0, std::string(VOLARIX_FIXTURES) + "/" + name + ".json"});
    }
    const std::string fixtures = VOLARIX_FIXTURES;
    if (std::string p = FixtureImage("disk_mbr"); !p.empty())
        images.push_back({"disk_mbr", p, 0, fixtures + "/disk_mbr.json"});
    if (std::string p = FixtureImage("disk_gpt"); !p.empty()) {
        images.push_back({"disk_gpt p1", p, 1, fixtures + "/disk_gpt.json"});
        images.push_back({"disk_gpt p2", p, 2, fixtures + "/disk_gpt.json"});
    }
    if (std::string p = SampleImage(); !p.empty())
        images.push_back({"sample", p, 0, std::string(VOLARIX_SAMPLES) + "/sample.json"});
    return images;
}

// Registers the image as drive C and scans it as the window does; false
// when it cannot or a stop request ended the scan.
bool Scan(TVolumeAnalysis &a, const std::string &path, int partition, std::uint64_t *offset = nullptr) {
    platform::ResetDrives();
    std::string why;
    const auto letters = platform::AddSource(path, partition, &why);
    if (letters.empty()) return false;
    // The offset is in bytes and is stored before the scan starts, so the caller has it even if
    // the scan then fails.
    if (offset) *offset = platform::FindDrive(letters[0])->Offset;
    if (!a.ChooseDrive(std::string(1, letters[0]) + ":\\")) return false;
    return a.ScanDrive();
}

// A path without a slash lies directly in the root and gives the empty string: "a/b/c" becomes
// "a/b", and "a" becomes "". The map dirByPath therefore needs an entry for the empty path.
std::string ParentPath(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

// For every directory: the real sizes of the files directly inside and of its
// whole subtree equal what The Sleuth Kit lists. A file with several names
// counts once, in the directory of the name the file table kept, which must
// be one of the names The Sleuth Kit lists, and the counts of files and
// folders below each directory are those of The Sleuth Kit's tree. The root and $Extend hold the
// metadata files, whose sizes the two readers take differently; they are
// left out.
TEST(EndToEnd, DirectorySumsMatchTheSleuthKit) {
    if (!HaveCommand("fls")) GTEST_SKIP() << "The Sleuth Kit (fls) is not installed";
    const auto images = Images();
    if (images.empty()) GTEST_SKIP() << "no volume images";
    for (const TImage &image : images) {
        SCOPED_TRACE(image.Name);
        TVolumeAnalysis a;
        std::uint64_t offset = 0;
        ASSERT_TRUE(Scan(a, image.Path, image.Partition, &offset));
        ASSERT_TRUE(a.ScanDone);
        ASSERT_GT(a.FileIDs()->Count(), 16);
        // The listing takes the partition's start in sectors of 512 bytes, so a partition at byte
        // 1048576 is passed as 2048.
        auto tsk = SleuthListing(image.Path, static_cast<long long>(offset / 512));
        ASSERT_FALSE(tsk.empty());

        // The root is entered by hand under the empty path, which is what ParentPath returns for
        // top-level names. Record 5 is the root directory on NTFS.
        std::map<std::string, std::int64_t> dirByPath{{"", 5}};
        for (const auto &[record, r] : tsk)
            if (r.Directory)
                for (const std::string &p : r.Paths) dirByPath[p] = record;
        // The slash in the prefix keeps a name that merely starts with the same letters, such as
        // "$Extended", from being taken for something inside the folder.
        auto underExtend = [](const std::string &p) { return p == "$Extend" || p.rfind("$Extend/", 0) == 0; };

        std::map<std::int64_t, std::int64_t> files;     // directory record -> direct real size
        std::map<std::int64_t, std::int32_t> fileCount; // directory record -> files directly inside
        std::map<std::int64_t, std::vector<std::int64_t>> children;
        int checkedFiles = 0, unknownSizes = 0;
        const auto manifest = ManifestSizes(image.Manifest);
        // The loop header has no increment because erase already returns the next element;
        // advancing once more would skip an entry.
        for (auto it = tsk.begin(); it != tsk.end();) {
            // A directory index may still name a record that is no longer in
            // use; The Sleuth Kit lists it, the file table rightly does not.
            if (it->first >= 16 && a.FileIDs()->FindIndex(static_cast<std::int32_t>(it->first)) < 0) {
                EXPECT_TRUE(SleuthSaysUnallocated(image.Path, static_cast<long long>(offset / 512), it->first))
                    << "record " << it->first << " missing";
                it = tsk.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto &[record, r] : tsk) {
            // Records below 16 are NTFS metadata. Leaving them out here keeps them out of the
            // expected sums, in the same way as the checks below leave out the root and $Extend.
            if (record < 16 || r.Paths.empty() || underExtend(*r.Paths.begin())) continue;
            if (r.Directory) {
                auto parent = dirByPath.find(ParentPath(*r.Paths.begin()));
                ASSERT_NE(parent, dirByPath.end()) << *r.Paths.begin();
                children[parent->second].push_back(record);
                continue;
            }
            // The index is used without a check because the loop above erased the records from 16
            // up that the file table does not have.
            const std::int32_t i = a.FileIDs()->FindIndex(static_cast<std::int32_t>(record));
            const TFileID &e = a.FileIDs()->Items[i];
            // Hard links may lie in different directories, so the parents of all the names are
            // collected and the one the scan kept only has to be among them.
            std::set<std::int64_t> parents;
            for (const std::string &p : r.Paths) parents.insert(dirByPath.at(ParentPath(p)));
            EXPECT_TRUE(parents.count(e.ParentID)) << "record " << record << " kept parent " << e.ParentID;
            if (r.Size == -2) {
                // The Sleuth Kit cannot tell; the manifest may.
                auto known = manifest.find(record);
                if (known != manifest.end()) EXPECT_EQ(e.RealSize, known->second) << *r.Paths.begin();
                else
                    ++unknownSizes;
                // The scan's own size goes into the expected sum, so a file of unknown size cannot
                // by itself make its directory's totals differ. It is not counted in checkedFiles.
                files[e.ParentID] += e.RealSize;
                ++fileCount[e.ParentID];
                continue;
            }
            // A negative size other than -2 is expected as 0 in the file table, and the sum below
            // uses the same value.
            EXPECT_EQ(e.RealSize, std::max<std::int64_t>(r.Size, 0)) << *r.Paths.begin();
            files[e.ParentID] += std::max<std::int64_t>(r.Size, 0);
            ++fileCount[e.ParentID];
            ++checkedFiles;
        }
        // Size, files and folders of each subtree, by The Sleuth Kit's listing.
        struct TSubtree {
            std::int64_t Size = 0;
            std::int32_t Files = 0, Folders = 0;
        };
        std::map<std::int64_t, TSubtree> subtree;
        // Adds up a directory from the bottom. A folder with 2 files and one subfolder holding 3
        // files gets Files = 2 + 3 = 5 and Folders = 0 + 1 = 1, the 1 being the subfolder itself.
        // The std::function lets the lambda call itself.
        std::function<TSubtree(std::int64_t)> sum = [&](std::int64_t d) {
            TSubtree s{files[d], fileCount[d], 0};
            for (std::int64_t c : children[d]) {
                const TSubtree below = sum(c);
                s.Size += below.Size;
                s.Files += below.Files;
                s.Folders += below.Folders + 1;
            }
            return subtree[d] = s;
        };
        // Starting from each directory repeats work for nested ones, but the inputs no longer
        // change, so an entry is just overwritten with the same numbers. The root has record 5 and
        // is never a start.
        for (const auto &[record, r] : tsk)
            if (r.Directory && record >= 16 && !underExtend(*r.Paths.begin())) sum(record);

        int checkedDirs = 0;
        for (const auto &[record, total] : subtree) {
            const TDirTotals *d = RowOf(a, record);
            ASSERT_NE(d, nullptr) << "directory " << record;
            SCOPED_TRACE("directory " + std::to_string(record) + " " + *tsk.at(record).Paths.begin());
            EXPECT_EQ(d->RealSizeFiles, files[record]);
            EXPECT_EQ(d->RealSizeSubdirs, total.Size);
            EXPECT_EQ(d->Files, total.Files);
            EXPECT_EQ(d->Folders, total.Folders);
            ++checkedDirs;
        }
        EXPECT_GT(checkedFiles, 0);
        // Files whose size neither the listing nor the manifest gives are tolerated only up to one
        // per image, so that the size check cannot quietly lose its subject.
        EXPECT_LE(unknownSizes, 1);
        EXPECT_GT(checkedDirs, 0);
        // Every directory of the volume has exactly one row.
        std::size_t tskDirs = 0;
        // Stale records were erased above, so this counts the directories still in use. Unlike the
        // sums, it includes $Extend and what lies below it.
        for (const auto &[record, r] : tsk) tskDirs += r.Directory ? 1 : 0;
        EXPECT_EQ(a.Dirs().size(), tskDirs + 1); // and the root
        // The root does not count itself among its folders, hence the one less.
        EXPECT_EQ(static_cast<std::size_t>(RowOf(a, 5)->Folders), a.Dirs().size() - 1);
    }
}

TEST(EndToEnd, ScanPhasesAndState) {
    std::string image = FixtureImage("basic");
    if (image.empty()) GTEST_SKIP() << "no basic fixture";
    TVolumeAnalysis a;
    std::vector<std::string> events;
    int pumps = 0;
    bool scanningWhilePumping = true;
    a.Hooks.Progressed = [&](const TScanProgress &p) {
        switch (p.Step) {
        case TScanStep::ReadStarted: events.push_back("started at " + std::to_string(a.Volume()->Progress)); break;
        case TScanStep::Enumerating: events.push_back("enumerating"); break;
        case TScanStep::ParsingDirectories: events.push_back("paths"); break;
        case TScanStep::CalculatingSizes: events.push_back("sizes"); break;
        case TScanStep::ReadDone: events.push_back("read"); break;
        case TScanStep::SortingFiles:
            // Sorting is reported repeatedly with a growing turn number. Recording just turn 0
            // keeps the expected event list the same whatever the number of files.
            if (p.SortTurns == 0) events.push_back("sorting");
            break;
        }
    };
    a.Hooks.Pump = [&] {
        ++pumps;
        // Once false, the flag stays false, so a single pump outside a scan is enough to fail the
        // test.
        scanningWhilePumping = scanningWhilePumping && a.Scanning;
        return true;
    };
    // The second round uses the same analysis object, so anything left over from the first scan
    // would show in the events or the final state.
    for (int round = 0; round < 2; ++round) {
        events.clear();
        std::uint64_t offset = 0;
        ASSERT_TRUE(Scan(a, image, 0, &offset));
        EXPECT_EQ(events, (std::vector<std::string>{"started at 0.000000", "enumerating", "paths", "sizes", "read",
                                                    "sorting"}));
        EXPECT_TRUE(a.ScanDone);
        EXPECT_FALSE(a.Scanning);
        // This asks for at least one pump per entry of the file table. The counter runs on through
        // both rounds.
        EXPECT_GT(pumps, a.FileIDs()->Count() - 1);
        EXPECT_TRUE(scanningWhilePumping);
        EXPECT_EQ(a.Volume()->Progress, 100.0);
        EXPECT_EQ(a.FileOrder().size(), static_cast<std::size_t>(a.FileIDs()->Count()));
    }
}

TEST(EndToEnd, ScanStartedFromInsideAScanIsRefused) {
    std::string image = FixtureImage("basic");
    if (image.empty()) GTEST_SKIP() << "no basic fixture";
    TVolumeAnalysis a;
    const TNTFSVolume *volume = nullptr;
    // The hook runs in the middle of the outer scan, so its ScanDrive call is nested. The call has
    // to return true and leave the volume object in place. If it began a real scan, that scan
    // would pump too and call this hook again without end.
    a.Hooks.Pump = [&] {
        volume = a.Volume();
        EXPECT_TRUE(a.ScanDrive());
        EXPECT_EQ(a.Volume(), volume);
        return true;
    };
    ASSERT_TRUE(Scan(a, image, 0));
    // The pointer seen at the last pump must still be the current volume. It would still be null
    // had the hook never run.
    EXPECT_EQ(a.Volume(), volume);
    EXPECT_GT(a.Dirs().size(), 2u);
}

TEST(EndToEnd, AStopRequestEndsTheScanInTheStepItCameIn) {
    const std::string image = SampleImage();
    if (image.empty()) GTEST_SKIP() << "no sample image";
    // SortAheadFrom is a threshold: 0 makes the file sort run alongside the folder steps, and the
    // largest value keeps it after them. Stopping has to work the same way in both.
    for (const std::int32_t ahead : {0, std::numeric_limits<std::int32_t>::max()}) {
        // The pumps of a whole scan: the walk's, then the file sort's.
        int total = 0;
        {
            TVolumeAnalysis a;
            // The condition is always true, so this run is never stopped and only counts. The
            // total is used for both settings of SortAheadFrom, which relies on the number of
            // pumps being the same for both.
            a.Hooks.Pump = [&] { return ++total > 0; };
            ASSERT_TRUE(Scan(a, image, 0));
        }
        // The first pump falls in the walk over the records and the last in the file sort, so the
        // two values stop the scan in different steps.
        for (const int stopAt : {1, total}) {
            SCOPED_TRACE(std::to_string(stopAt) + " of " + std::to_string(total));
            TVolumeAnalysis a;
            a.SortAheadFrom = ahead;
            std::vector<TScanStep> steps;
            a.Hooks.Progressed = [&](const TScanProgress &p) { steps.push_back(p.Step); };
            int pumps = 0;
            a.Hooks.Pump = [&] { return ++pumps != stopAt; };
            EXPECT_FALSE(Scan(a, image, 0));
            // Equality shows that the hook is not called again after it has returned false.
            EXPECT_EQ(pumps, stopAt);
            // A stop in the file sort leaves ScanDone true, because the tables are complete by
            // then, although the scan as a whole returns false. A stop at the first pump leaves it
            // false.
            EXPECT_EQ(a.ScanDone, stopAt != 1);
            EXPECT_FALSE(a.Scanning);
            if (stopAt == 1) {
                EXPECT_EQ(steps.back(), TScanStep::Enumerating);
                EXPECT_TRUE(a.Dirs().empty()) << "the steps after the stopped one do not run";
            }
            // The same analysis scans again in full.
            a.Hooks.Pump = [] { return true; };
            EXPECT_TRUE(a.ScanDrive());
            EXPECT_TRUE(a.ScanDone);
            EXPECT_EQ(a.FileOrder().size(), static_cast<std::size_t>(a.FileIDs()->Count()));
        }
    }
}

TEST(EndToEnd, SourceThatIsNotNtfsEndsWithEmptyTables) {
    const std::vector<std::string> names = {"notntfs_fat32", "random"};
    for (const std::string &name : names) {
        const std::string image = FixtureImage(name);
        if (image.empty()) continue;
        SCOPED_TRACE(name);
        platform::ResetDrives();
        std::string why;
        const auto letters = platform::AddSource(image, 0, &why);
        ASSERT_FALSE(letters.empty());
        TVolumeAnalysis a;
        // The window's drive choice finds a volume name but no cluster size.
        a.RootPath = std::string(1, letters[0]) + ":\\";
        a.ClusterSize = 0;
        a.ScanDrive();
        EXPECT_TRUE(a.ScanDone);
        EXPECT_EQ(a.FileIDs()->Count(), 0);
        EXPECT_TRUE(a.Dirs().empty());
        EXPECT_TRUE(a.FileOrder().empty());
        const TListing l = BuildDirectoryListing(a, 0, a.RootPath, TListingOptions{});
        // An empty volume still yields one row, the placeholder kEmptyRow, and not an empty list.
        EXPECT_EQ(l.Rows, std::vector<TListingRow>{kEmptyRow});
        EXPECT_EQ(l.Status, "0 directories found");
    }
}

TEST(EndToEnd, FilesSortedWhileTheFolderStepsRunGiveTheSameOrderAndHookCalls) {
    for (const std::string &image : {FixtureImage("basic"), SampleImage()}) {
        if (image.empty()) continue;
        SCOPED_TRACE(image);
        struct TRun {
            std::vector<std::int32_t> Order;
            std::vector<std::int64_t> Turns;
            int Pumps = 0;
        } alone, ahead;
        for (TRun *run : {&alone, &ahead}) {
            TVolumeAnalysis a;
            // The two extreme thresholds force each way of sorting whatever the size of the image.
            a.SortAheadFrom = run == &ahead ? 0 : std::numeric_limits<std::int32_t>::max();
            a.Hooks.Progressed = [run](const TScanProgress &p) {
                // The turn values themselves are kept, so the comparison below covers the numbers
                // reported and not just how many reports came.
                if (p.Step == TScanStep::SortingFiles) run->Turns.push_back(p.SortTurns);
            };
            a.Hooks.Pump = [run] { return ++run->Pumps > 0; };
            ASSERT_TRUE(Scan(a, image, 0));
            run->Order = a.FileOrder();
        }
        EXPECT_EQ(ahead.Order, alone.Order);
        EXPECT_EQ(ahead.Turns, alone.Turns);
        EXPECT_EQ(ahead.Pumps, alone.Pumps);
        // The report at turn 0 marks the start of the sort, so more than one entry means that
        // progress was reported along the way.
        EXPECT_GT(alone.Turns.size(), 1u) << "the sort should report progress at least once";
    }
}

namespace {

// Writes down every event of an export walk; fails at the failAt'th entry.
class TRecordingSink : public TExportSink {
public:
    // With the default of -1 the sink never fails, since the number of entries noted is never
    // negative.
    TRecordingSink(bool treeOrder, int failAt = -1) : treeOrder_(treeOrder), failAt_(failAt) {}
    std::vector<std::string> Events;
    std::vector<std::int64_t> IDs;

    bool Begin(const TExportVolume &) override { return true; }
    bool Directory(const TExportEntry &e) override { return Note("dir ", e); }
    bool EndDirectory() override {
        // The end of a directory goes into Events but not into IDs, so the two lists do not share
        // indexes once a directory has ended.
        Events.push_back("end");
        return true;
    }
    bool File(const TExportEntry &e) override { return Note("file ", e); }
    bool Finish() override { return true; }
    bool TreeOrder() const override { return treeOrder_; }

private:
    bool Note(const char *kind, const TExportEntry &e) {
        // The check comes before anything is stored, so a sink with failAt 1500 accepts 1500
        // entries, refuses the next one and ends with exactly 1500 IDs.
        if (static_cast<int>(IDs.size()) == failAt_) return false;
        std::ostringstream o;
        o << kind << e.ID << " " << e.ParentID << " " << e.Path << " " << e.Name << " " << e.RealSize << " "
          << e.SubtreeUsedSize << " " << e.Files << " " << e.Folders << " " << e.Modified;
        Events.push_back(o.str());
        IDs.push_back(e.ID);
        return true;
    }
    bool treeOrder_;
    int failAt_;
};

} // namespace

// The walk on one thread or a second one a few batches ahead, in tree order or
// by record number, hands the sinks the same entries with the same paths; a
// folder loop cut off from the root is left out by each. A sink that fails
// ends the walk at once.
TEST(EndToEnd, ExportWalksInEitherOrderOnOneThreadOrTwoGiveTheSameEntries) {
    PatchedImage p("basic");
    std::int64_t dirA = 118, dirB = 104;
    // The value of a file name attribute begins with the reference to the parent directory, right
    // after the resident header. Writing each directory's record number into the names of the
    // other makes them each other's parent, a loop that no path from the root reaches.
    for (std::size_t at : p.Attributes(dirA, kFileName))
        p.Put<std::uint64_t>(at + ntfs::resident::HeaderSize, static_cast<std::uint64_t>(dirB));
    for (std::size_t at : p.Attributes(dirB, kFileName))
        p.Put<std::uint64_t>(at + ntfs::resident::HeaderSize, static_cast<std::uint64_t>(dirA));
    for (const std::string &image : {FixtureImage("basic"), p.Save()}) {
        SCOPED_TRACE(image);
        TVolumeAnalysis a;
        a.KeepRecordExtras = true;
        ASSERT_TRUE(Scan(a, image, 0));
        TExportVolume volume;
        volume.Root = a.RootPath;
        std::map<std::pair<bool, bool>, TRecordingSink> runs;
        for (bool treeOrder : {true, false}) {
            for (bool piped : {false, true}) {
                TExportWalk walk(a);
                walk.PipeFrom = piped ? 0 : std::numeric_limits<std::size_t>::max();
                // References to elements of a std::map stay valid when others are inserted, and
                // the sink has to stay in the map for the comparisons after the loops.
                TRecordingSink &sink = runs.emplace(std::pair{treeOrder, piped}, treeOrder).first->second;
                ASSERT_TRUE(walk.Run(volume, {&sink}));
                TRecordingSink failing(treeOrder, 1500);
                // The same walk object runs a second time, so a finished run must not leave
                // anything behind that changes the next one.
                EXPECT_FALSE(walk.Run(volume, {&failing}));
                EXPECT_EQ(failing.IDs.size(), 1500u) << "no entry after the failure";
            }
        }
        const TRecordingSink &tree = runs.at({true, false}), &byRecord = runs.at({false, false});
        EXPECT_EQ(runs.at({true, true}).Events, tree.Events);
        EXPECT_EQ(runs.at({false, true}).Events, byRecord.Events);
        // The volume must have more than 1500 entries; otherwise the failing sink would never
        // reach the entry it refuses.
        EXPECT_GT(tree.IDs.size(), 1500u);
        EXPECT_TRUE(std::is_sorted(byRecord.IDs.begin(), byRecord.IDs.end()));
        std::vector<std::string> sorted;
        std::vector<std::pair<std::int64_t, std::string>> keyed;
        std::size_t k = 0;
        // The index moves on only for real entries, because "end" has no ID. This pairs each event
        // with its own record number.
        for (const std::string &e : tree.Events)
            if (e != "end") keyed.push_back({tree.IDs[k++], e});
        // Sorting by the number is needed because the texts sort differently: "dir 100" comes
        // before "dir 99", and every "dir" before every "file".
        std::sort(keyed.begin(), keyed.end());
        for (const auto &[id, e] : keyed) sorted.push_back(e);
        // The sorted list has no "end" in it, so equality also shows that a walk by record number
        // never reports the end of a directory.
        EXPECT_EQ(byRecord.Events, sorted);
        const bool looped = image != FixtureImage("basic");
        // In the plain fixture the directory appears exactly once, which proves that the record
        // number used for the patch is a real entry there.
        EXPECT_EQ(std::count(tree.IDs.begin(), tree.IDs.end(), dirA), looped ? 0 : 1);
    }
}
