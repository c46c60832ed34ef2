// The lists worth looking at against The Sleuth Kit's reading of the same
// volume (fls -l for sizes and modification times, istat's flags aside).
#include "analysis_test_util.h"

#include "analysis/Discover.h"
#include "analysis/ExportWalk.h"
#include "analysis/ListingSort.h"
#include "analysis/SavedScan.h"
#include "analysis/SqliteSink.h"
#include "platform/Utf.h"
#include "platform/drives/DriveTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

namespace {

struct TFlsFile {
    std::int64_t Size = 0;
    std::string Modified; // "2024-01-01 00:00:00", as fls -z UTC writes it
};

// Every allocated file fls lists with its unnamed stream, by record; names
// from '$' (system files, whose data fls shows by stream) left out. The
// lists are compared over the files both read.
std::map<std::int64_t, TFlsFile> FlsFiles(const std::string &image) {
    std::map<std::int64_t, TFlsFile> files;
    std::istringstream allocated(RunCommand("ils -a '" + image + "'"));
    std::set<std::int64_t> inUse;
    for (std::string line; std::getline(allocated, line);)
        if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) inUse.insert(std::stoll(line));
    std::istringstream listed(RunCommand("fls -l -r -p -u -z UTC '" + image + "'"));
    for (std::string line; std::getline(listed, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        if (f.size() < 9 || f[0].rfind("r/r ", 0) != 0) continue;
        const std::string name = f[1].substr(f[1].rfind('/') + 1);
        const std::int64_t record = std::stoll(f[0].substr(f[0].find_first_not_of("r/ *")));
        // A file fls lists without its data attribute ("r/r 96:", a sparse
        // file it cannot read) has no size to compare.
        if (name.find(':') != std::string::npos || name[0] == '$' || !inUse.count(record) ||
            f[0].find('-') == std::string::npos)
            continue;
        files[record] = {std::stoll(f[6]), f[2].substr(0, 19)};
    }
    return files;
}

// What fls -r -p -l says of the names and named streams of the allocated
// files: every path of each record, and each record's $DATA streams by name
// with their sizes. Deleted names and orphans left out.
struct TFlsNames {
    std::map<std::int64_t, std::set<std::string>> Paths;
    std::map<std::int64_t, std::map<std::string, std::int64_t>> Streams;
    std::map<std::string, std::int64_t> SizeOfPath;
};

TFlsNames FlsNames(const std::string &image) {
    TFlsNames out;
    std::istringstream listed(RunCommand("fls -l -r -p '" + image + "'"));
    for (std::string line; std::getline(listed, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        // "r/r 71-128-5:": a file's attribute; "*" marks a deleted name.
        if (f.size() < 9 || f[0].rfind("r/r ", 0) != 0 || f[0].find('*') != std::string::npos ||
            f[1].rfind("$OrphanFiles", 0) == 0)
            continue;
        const std::string address = f[0].substr(4);
        const std::int64_t record = std::stoll(address);
        const bool data = address.find("-128-") != std::string::npos;
        const std::size_t colon = f[1].find(':', f[1].rfind('/') + 1);
        if (colon == std::string::npos) {
            out.Paths[record].insert(f[1]);
            out.SizeOfPath[f[1]] = std::stoll(f[6]);
        } else if (data) {
            out.Streams[record][f[1].substr(colon + 1)] = std::stoll(f[6]);
        }
    }
    return out;
}

// The clusters istat lists for each named $DATA stream of a record (none
// for a sparse run), and whether it is resident.
struct TIstatClusters {
    bool Resident = true;
    std::int64_t OnDisk = 0;
};
std::map<std::string, TIstatClusters> IstatStreamClusters(const std::string &image, std::int64_t record) {
    std::map<std::string, TIstatClusters> clusters;
    std::istringstream shown(RunCommand("istat '" + image + "' " + std::to_string(record)));
    std::string current;
    for (std::string line; std::getline(shown, line);) {
        if (line.rfind("Type: ", 0) == 0) {
            current.clear();
            const std::size_t name = line.find("Name: ");
            if (line.rfind("Type: $DATA", 0) != 0 || name == std::string::npos ||
                line.find("Name: N/A") != std::string::npos)
                continue;
            current = line.substr(name + 6, line.find("   ", name) - name - 6);
            clusters[current].Resident = line.find("Non-Resident") == std::string::npos;
        } else if (!current.empty() && !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
            std::istringstream numbers(line);
            for (std::int64_t n; numbers >> n;) ++clusters[current].OnDisk;
        }
    }
    return clusters;
}

// "C:\a\b" as fls writes it: "a/b".
std::string FlsPath(std::string path) {
    path.erase(0, 3);
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string TimeText(std::int64_t fileTime) {
    const std::time_t t = static_cast<std::time_t>(fileTime / 10000000 - 11644473600LL);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", std::gmtime(&t));
    return text;
}

} // namespace

TEST(Discover, ListsAgreeWithTheSleuthKit) {
    if (RunCommand("command -v fls").empty()) GTEST_SKIP() << "The Sleuth Kit's fls is not installed";
    for (const std::string &image : {FixtureImage("basic"), SampleImage()}) {
        SCOPED_TRACE(image);
        TVolumeAnalysis a;
        a.KeepRecordExtras = true;
        ASSERT_TRUE(ScanImage(a, image));
        const std::map<std::int64_t, TFlsFile> fls = FlsFiles(image);
        ASSERT_GT(fls.size(), 20u);
        const TFileIDs &t = *a.FileIDs();
        auto userFiles = [&](TDiscoverList list) {
            std::vector<std::int32_t> out;
            for (std::int32_t i : DiscoverFiles(a, list, 100000))
                if (fls.count(t.Items[static_cast<std::size_t>(i)].ID)) out.push_back(i);
            return out;
        };
        // Largest: the same sizes in the same order, each file's as fls reads it.
        std::vector<std::int64_t> sizes, flsSizes;
        for (const auto &[record, f] : fls) flsSizes.push_back(f.Size);
        std::sort(flsSizes.rbegin(), flsSizes.rend());
        for (std::int32_t i : userFiles(TDiscoverList::Largest)) {
            sizes.push_back(t.Items[static_cast<std::size_t>(i)].RealSize);
            const auto it = fls.find(t.Items[static_cast<std::size_t>(i)].ID);
            if (it != fls.end()) {
                EXPECT_EQ(sizes.back(), it->second.Size) << t.Items[static_cast<std::size_t>(i)].ID;
            }
        }
        EXPECT_EQ(sizes, flsSizes);
        // Newest and oldest: the modification times, in order, and fls's of each.
        std::vector<std::string> newest, flsTimes;
        for (const auto &[record, f] : fls) flsTimes.push_back(f.Modified);
        std::sort(flsTimes.rbegin(), flsTimes.rend());
        for (std::int32_t i : userFiles(TDiscoverList::Newest)) {
            newest.push_back(TimeText(t.Details[static_cast<std::size_t>(i)].ModificationTime));
            const auto it = fls.find(t.Items[static_cast<std::size_t>(i)].ID);
            if (it != fls.end()) {
                EXPECT_EQ(newest.back(), it->second.Modified);
            }
        }
        EXPECT_EQ(newest, flsTimes);
        std::vector<std::int32_t> oldest = userFiles(TDiscoverList::Oldest);
        ASSERT_EQ(oldest.size(), newest.size());
        EXPECT_EQ(TimeText(t.Details[static_cast<std::size_t>(oldest.front())].ModificationTime), flsTimes.back());
        // A cap keeps the head of the list.
        const std::vector<std::int32_t> all = DiscoverFiles(a, TDiscoverList::Largest, 100000);
        const std::vector<std::int32_t> three = DiscoverFiles(a, TDiscoverList::Largest, 3);
        EXPECT_EQ(three, std::vector<std::int32_t>(all.begin(), all.begin() + 3));
        // Sparse and compressed files carry the attribute; linked ones more names than one.
        for (std::int32_t i : DiscoverFiles(a, TDiscoverList::Sparse, 1000))
            EXPECT_NE(t.Details[static_cast<std::size_t>(i)].Flags & 0x200u, 0u);
        for (std::int32_t i : DiscoverFiles(a, TDiscoverList::Compressed, 1000))
            EXPECT_NE(t.Details[static_cast<std::size_t>(i)].Flags & 0x800u, 0u);
        EXPECT_FALSE(DiscoverFiles(a, TDiscoverList::Sparse, 1000).empty());
        EXPECT_FALSE(DiscoverFiles(a, TDiscoverList::Compressed, 1000).empty());
        const std::vector<std::int32_t> linked = DiscoverFiles(a, TDiscoverList::Linked, 1000);
        EXPECT_FALSE(linked.empty());
        for (std::int32_t i : linked) EXPECT_GT(t.Extras[static_cast<std::size_t>(i)].LinkCount, 1);
        // What the filter hides is in no list.
        a.Filter.Exclude = {"*.bin"};
        ASSERT_TRUE(a.ApplyFilter());
        for (std::int32_t i : DiscoverFiles(a, TDiscoverList::Largest, 100000)) {
            const std::u16string_view name = t.Name(i);
            EXPECT_FALSE(name.size() >= 4 && name.substr(name.size() - 4) == u".bin");
        }
    }
}

// Every path of every file with more than one name, and every named stream
// with its sizes, as fls and istat read them; on a volume made for them
// (names in one and in several folders, a short name beside a hard link,
// names and streams in extension records) and on the others.
TEST(Discover, NamesAndStreamsAgreeWithTheSleuthKit) {
    if (RunCommand("command -v fls").empty()) GTEST_SKIP() << "The Sleuth Kit's fls is not installed";
    for (const std::string &image : {FixtureImage("links"), FixtureImage("basic"), SampleImage()}) {
        SCOPED_TRACE(image);
        TVolumeAnalysis a;
        ASSERT_TRUE(ScanImage(a, image));
        const TFlsNames fls = FlsNames(image);
        TListingOptions options;
        options.IncludePath = true;

        // One row per path, grouped by file, the most names first.
        const TListing linked = BuildDiscoverListing(a, TDiscoverList::Linked, 100000, options);
        std::map<std::int64_t, std::set<std::string>> paths;
        std::vector<std::int64_t> order;
        for (std::size_t r = 0; r < linked.Rows.size(); ++r) {
            const std::int64_t id = CellValue(a, linked, r, TColumn::ID);
            ASSERT_GE(id, 0) << linked.Status;
            if (order.empty() || order.back() != id) order.push_back(id);
            const std::string path = FlsPath(CellText(a, linked, r, ColumnIndex(TColumn::Name)));
            paths[id].insert(path);
            ASSERT_TRUE(fls.SizeOfPath.count(path)) << path;
            EXPECT_EQ(CellValue(a, linked, r, TColumn::RealSizeFiles), fls.SizeOfPath.at(path)) << path;
        }
        std::map<std::int64_t, std::set<std::string>> expected;
        for (const auto &[record, names] : fls.Paths)
            if (names.size() > 1) expected[record] = names;
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(paths, expected);
        EXPECT_EQ(order.size(), paths.size()) << "a file's rows lie together";
        for (std::size_t k = 1; k < order.size(); ++k) EXPECT_GE(paths[order[k - 1]].size(), paths[order[k]].size());
        EXPECT_EQ(linked.FileCount, static_cast<std::int32_t>(expected.size()));

        // One row per stream of a file ("path:stream"), its real size as fls
        // reads it, its clusters as istat lists them.
        const TListing streams = BuildDiscoverListing(a, TDiscoverList::Streams, 100000, options);
        std::map<std::int64_t, std::map<std::string, std::int64_t>> sizes;
        std::map<std::int64_t, std::map<std::string, TIstatClusters>> istat;
        const std::int64_t cluster = a.ClusterSize;
        for (std::size_t r = 0; r < streams.Rows.size(); ++r) {
            const std::int64_t id = CellValue(a, streams, r, TColumn::ID);
            ASSERT_GE(id, 0) << streams.Status;
            const std::string path = CellText(a, streams, r, ColumnIndex(TColumn::Name));
            const std::string stream = path.substr(path.rfind(':') + 1);
            EXPECT_EQ(path.substr(0, path.rfind(':')),
                      "C:" +
                          platform::ToUtf8(a.FileIDs()->Path(a.FileIDs()->FindIndex(static_cast<std::int32_t>(id)))));
            sizes[id][stream] = CellValue(a, streams, r, TColumn::RealSizeFiles);
            if (!istat.count(id)) istat[id] = IstatStreamClusters(image, id);
            const TIstatClusters listed = istat[id].at(stream);
            const std::int64_t real = sizes[id][stream];
            EXPECT_EQ(CellValue(a, streams, r, TColumn::UsedSizeFiles), listed.OnDisk * cluster) << path;
            // Whole clusters for a non-resident stream, those of a sparse run too.
            EXPECT_EQ(CellValue(a, streams, r, TColumn::AllocatedSizeFiles),
                      listed.Resident ? real : (real + cluster - 1) / cluster * cluster)
                << path;
        }
        EXPECT_FALSE(sizes.empty());
        EXPECT_EQ(sizes, fls.Streams);

#ifndef _WIN32
        // A header click carries each row's own name and sizes along (the
        // sorts are built where the window's collator is: not on Windows).
        const TListing sorted = SortedListing(a, streams, TColumn::RealSizeFiles, true);
        std::map<std::string, std::int64_t> before, after;
        for (std::size_t r = 0; r < streams.Rows.size(); ++r) {
            before[CellText(a, streams, r, ColumnIndex(TColumn::Name))] =
                CellValue(a, streams, r, TColumn::RealSizeFiles);
            after[CellText(a, sorted, r, ColumnIndex(TColumn::Name))] = CellValue(a, sorted, r, TColumn::RealSizeFiles);
        }
        EXPECT_EQ(before, after);
        for (std::size_t r = 1; r < sorted.Rows.size(); ++r)
            EXPECT_LE(CellValue(a, sorted, r - 1, TColumn::RealSizeFiles),
                      CellValue(a, sorted, r, TColumn::RealSizeFiles));
#endif

        // The cap counts files; the filter hides a file with all its rows.
        const TListing two = BuildDiscoverListing(a, TDiscoverList::Linked, 2, options);
        EXPECT_EQ(two.FileCount, 2);
        EXPECT_EQ(two.Rows.size(), paths[order[0]].size() + paths[order[1]].size());
        a.Filter.MinSize = 10000;
        ASSERT_TRUE(a.ApplyFilter());
        const TListing big = BuildDiscoverListing(a, TDiscoverList::Linked, 100000, options);
        for (std::size_t r = 0; r < big.Rows.size(); ++r) {
            if (big.Rows[r] == kEmptyRow) continue;
            EXPECT_GE(CellValue(a, big, r, TColumn::RealSizeFiles), 10000);
        }
    }
}

#ifndef _WIN32
// A saved scan keeps each file's number of names and one of them, and no
// streams: the lists show what it has and say what it lacks. (The Windows
// build writes no database.)
TEST(Discover, ASavedScanListsOneNameOfEachFileAndNoStreams) {
    TVolumeAnalysis a;
    a.KeepRecordExtras = true;
    ASSERT_TRUE(ScanImage(a, FixtureImage("links")));
    const std::string db = TempDir() + "/links.sqlite";
    std::remove(db.c_str());
    std::fclose(std::fopen(db.c_str(), "wb"));
    TSqliteSink sink(db);
    sink.KeepRecords(a.FileIDs());
    TExportVolume v;
    v.Root = "C:\\";
    v.ClusterSize = a.ClusterSize;
    ASSERT_TRUE(TExportWalk(a).Run(v, {&sink})) << sink.Error();
    TSavedScan scan;
    std::string why;
    ASSERT_TRUE(ReadSavedScan(db, scan, why)) << why;
    TVolumeAnalysis saved;
    saved.RootPath = "C:\\";
    saved.TakeFileTable(std::move(scan.Table));
    RunSteps(saved);
    TListingOptions options;
    const TListing scanned = BuildDiscoverListing(a, TDiscoverList::Linked, 1000, options);
    const TListing linked = BuildDiscoverListing(saved, TDiscoverList::Linked, 1000, options);
    EXPECT_EQ(linked.FileCount, scanned.FileCount);
    ASSERT_EQ(linked.Rows.size(), static_cast<std::size_t>(linked.FileCount));
    for (std::size_t r = 0; r < linked.Rows.size(); ++r) {
        const std::int32_t i = RowFileIndex(saved, linked, r);
        EXPECT_EQ(CellText(saved, linked, r, ColumnIndex(TColumn::Name)),
                  "C:" + platform::ToUtf8(saved.FileIDs()->Path(i)));
    }
    EXPECT_EQ(linked.Status, "5 files with more than one name found \u2014 a saved scan keeps one name of each file");
    const TListing streams = BuildDiscoverListing(saved, TDiscoverList::Streams, 1000, options);
    EXPECT_EQ(streams.FileCount, 0);
    EXPECT_EQ(streams.Status, "0 files with named streams found \u2014 a saved scan does not keep named streams");
}
#endif
