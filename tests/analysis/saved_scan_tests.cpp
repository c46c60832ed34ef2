// Saved scans read back: a database written by the sqlite sink gives the
// file table it was written from, entry for entry; ncdu JSON becomes a table
// under record 5; damaged and foreign input is refused with a reason.
#include "analysis_test_util.h"

#include "analysis/ExportWalk.h"
#include "analysis/SavedScan.h"
#include "analysis/SqliteSink.h"
#include "platform/drives/DriveTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sqlite3.h>

namespace {

std::string ReadBytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A table with what a plain one lacks: an extension record, a name holding
// a NUL, an unpaired surrogate, a '/' escape's look-alike, times and links.
void LoadOddTable(TVolumeAnalysis &a) {
    LoadTable(
        a,
        {{5, 5, 5, KIND_SYSTEM, ".", 0, 0, 0, 0x16},
         {16, 16, 5, KIND_DIRECTORY, "dir", 0, 0, 0, 0x10},
         {17, 17, 16, KIND_FILE, "a/u0041.txt", 5000, 8192, 4096, 0x20},
         {18, 17, 16, KIND_FILE, "a.txt", 100, 4096, 4096, 0}},
        [](TFileIDs &t) {
            TRecordInfo info;
            info.ParentID = 16;
            info.RealSize = 3;
            t.Add(std::u16string(u"\\n\0l", 4), KIND_FILE, 20, 20, info);
            t.Add(std::u16string(u"\\s") + char16_t(0xDC80), KIND_FILE, 21, 21, info);
            for (std::size_t i = 0; i < t.Items.size(); ++i) {
                t.Details[i].Sequence = static_cast<std::uint16_t>(i + 1);
                t.Details[i].RunCount = static_cast<std::int32_t>(i);
                t.Extras.push_back({1000 + static_cast<std::int64_t>(i), 2000, 3000, 4000, 2});
            }
        });
    RunSteps(a);
}

// The odd table's database at path, as the sqlite export writes it.
void WriteOddDatabase(TVolumeAnalysis &a, const std::string &path) {
    LoadOddTable(a);
    std::remove(path.c_str());
    std::fclose(std::fopen(path.c_str(), "wb"));
    TSqliteSink sink(path);
    sink.KeepRecords(a.FileIDs());
    TExportVolume v;
    v.Root = "C:\\";
    v.Label = "Odd";
    v.ClusterSize = 4096;
    v.ScanTime = 1797543000; // 2026-12-17 21:30 UTC
    ASSERT_TRUE(TExportWalk(a).Run(v, {&sink})) << sink.Error();
}

void RunSql(const std::string &path, const std::string &sql) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

TEST(SavedScan, TheDatabaseGivesBackTheTableItWasWrittenFrom) {
    TVolumeAnalysis a;
    const std::string db = TempDir() + "/odd.sqlite";
    ASSERT_NO_FATAL_FAILURE(WriteOddDatabase(a, db));

    // From the file in one pass (0) and by stretches of one and two rows (on
    // two threads where there are two cores), and from memory (-1).
    for (std::int64_t stretch : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2}, std::int64_t{-1}}) {
        SCOPED_TRACE(stretch);
        TSavedScan scan;
        std::string why;
        ASSERT_TRUE(stretch < 0 ? ReadSavedScanBytes(ReadBytes(db), scan, why)
                                : ReadSavedScan(db, scan, why, true, stretch))
            << why;
        const TFileIDs &want = *a.FileIDs(), &got = *scan.Table;
        ASSERT_EQ(got.Count(), want.Count());
        for (std::int32_t i = 0; i < want.Count(); ++i) {
            SCOPED_TRACE(i);
            const TFileID &w = want.Items[i], &g = got.Items[i];
            EXPECT_EQ(std::tie(g.ID, g.BaseID, g.ParentID, g.Kind, g.RealSize, g.AllocatedSize, g.UsedSize, g.PathParent),
                      std::tie(w.ID, w.BaseID, w.ParentID, w.Kind, w.RealSize, w.AllocatedSize, w.UsedSize, w.PathParent));
            EXPECT_EQ(got.WholeName(i), want.WholeName(i));
            EXPECT_EQ(got.Name(i), want.Name(i));
            EXPECT_EQ(got.Details[i].Sequence, want.Details[i].Sequence);
            EXPECT_EQ(got.Details[i].Flags, want.Details[i].Flags);
            EXPECT_EQ(got.Details[i].RunCount, want.Details[i].RunCount);
            EXPECT_EQ(got.Extras[i].CreationTime, want.Extras[i].CreationTime);
            EXPECT_EQ(got.Extras[i].LinkCount, want.Extras[i].LinkCount);
        }
        EXPECT_EQ(scan.Facts.Label, "Odd");
        EXPECT_EQ(scan.Facts.ClusterSize, 4096);
        EXPECT_EQ(SavedScanNote(scan.Facts), "scan of 2026-12-17 21:30");
    }
    // Without the extras (the window's scan) the modification time, which
    // the filter and Discover read, is still there.
    TSavedScan scan;
    std::string why;
    ASSERT_TRUE(ReadSavedScan(db, scan, why, false)) << why;
    EXPECT_TRUE(scan.Table->Extras.empty());
    for (std::int32_t i = 0; i < a.FileIDs()->Count(); ++i)
        EXPECT_EQ(scan.Table->Details[i].ModificationTime, a.FileIDs()->Extras[i].ModificationTime) << i;
}

// A damaged row is refused with the reason one pass in order gives, however
// the rows are split between the threads: the first damage in order.
TEST(SavedScan, ADamagedRowGivesTheSameReasonReadInStretches) {
    const struct {
        const char *Sql, *Reason;
    } cases[] = {
        {"UPDATE records SET kind = 9 WHERE entry = 4", "an entry of unknown kind"},
        {"UPDATE records SET id = 16 WHERE entry = 3", "record numbers out of order"},
        {"UPDATE records SET real_size = -1 WHERE entry = 5", "sizes no volume has"},
        {"UPDATE records SET name = '' WHERE entry = 2", "an entry without a name"},
        // The first row of a stretch: its order is checked before its sizes.
        {"UPDATE records SET id = 17, real_size = -1 WHERE entry = 3", "record numbers out of order"},
        {"UPDATE records SET kind = 0 WHERE entry = 1; UPDATE records SET id = 1 WHERE entry = 4",
         "an entry of unknown kind"},
    };
    const std::string db = TempDir() + "/damaged.sqlite";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Sql);
        TVolumeAnalysis a;
        ASSERT_NO_FATAL_FAILURE(WriteOddDatabase(a, db));
        ASSERT_NO_FATAL_FAILURE(RunSql(db, c.Sql));
        for (std::int64_t stretch : {0, 1, 2, 3}) {
            SCOPED_TRACE(stretch);
            TSavedScan scan;
            std::string why;
            EXPECT_FALSE(ReadSavedScan(db, scan, why, true, stretch));
            EXPECT_EQ(why, std::string("damaged saved scan: ") + c.Reason);
            EXPECT_EQ(scan.Table, nullptr);
        }
    }
}

// The file of a saved scan replaced by something else or removed after it
// was opened as a source: the drive choice, or the scan that reads it again
// (Scan in the window), fails with the reason; nothing throws.
TEST(SavedScan, AFileSpoiledAfterItWasOpenedFailsWithItsReason) {
    const std::string db = TempDir() + "/again.sqlite";
    const struct {
        const char *Name, *Reason;
        std::function<void()> Spoil;
    } cases[] = {
        {"garbage", "not a saved scan", [&] { WriteFileBytes(db, std::string(5000, 'x')); }},
        {"removed", "No such file or directory", [&] { std::remove(db.c_str()); }},
        {"cut", "damaged saved scan", [&] { WriteFileBytes(db, ReadBytes(db).substr(0, 20000)); }},
        {"foreign database", "not a scan saved by volarix",
         [&] { RunSql(db, "DROP TABLE records; DROP TABLE volume; DROP TABLE entries; VACUUM"); }},
    };
    for (const auto &c : cases) {
        for (bool chosen : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (chosen ? ", after the first scan" : ", before the choice"));
            platform::ResetDrives();
            TVolumeAnalysis written;
            ASSERT_NO_FATAL_FAILURE(WriteOddDatabase(written, db));
            std::string why;
            const auto letters = platform::AddSource(db, 0, &why);
            ASSERT_EQ(letters.size(), 1u) << why;
            const std::string root = std::string(1, letters[0]) + ":\\";
            TVolumeAnalysis a;
            if (chosen) {
                ASSERT_TRUE(a.ChooseDrive(root)) << a.FailureReason;
                ASSERT_TRUE(a.ScanDrive());
                ASSERT_EQ(a.FileIDs()->Count(), 6);
            }
            c.Spoil();
            bool done = true;
            EXPECT_NO_THROW(done = chosen ? a.ScanDrive() : a.ChooseDrive(root));
            EXPECT_FALSE(done);
            EXPECT_NE(a.FailureReason.find(c.Reason), std::string::npos) << a.FailureReason;
            EXPECT_EQ(a.FailureReason.find('\n'), std::string::npos) << a.FailureReason;
            EXPECT_FALSE(a.ScanDone);
        }
    }
    platform::ResetDrives();
}

struct TJsonCase {
    const char *Name;
    std::string Text;
    const char *Error; // nullptr: read
};

TEST(SavedScan, NcduJsonIsReadOrRefusedWithItsReason) {
    const std::string deep = "[1,2,{}," + [] {
        std::string s;
        for (int k = 0; k < 100000; ++k) s += "[{\"name\":\"d\"},";
        s += "{\"name\":\"f\",\"asize\":1}";
        return s + std::string(100000, ']');
    }() + "]";
    const TJsonCase cases[] = {
        {"tree",
         R"([1,2,{"progname":"ncdu","timestamp":1797543000},[{"name":"/srv","asize":4096,"dsize":4096},)"
         R"({"name":"a","asize":10,"dsize":512,"mtime":1},[{"name":"d\u00e9"},{"name":"b","asize":7,"dsize":0}]]])",
         nullptr},
        {"deep", deep, nullptr},
        {"cut", R"([1,2,{},[{"name":"/"},{"name":"a")", "damaged saved scan: a bad entry object"},
        {"version", R"([2,0,{},[{"name":"/"}]])", "not an ncdu export"},
        {"huge", R"([1,2,{},[{"name":"/"},{"name":"a","asize":9000000000000000000}]])", "damaged saved scan"},
        {"escape", R"([1,2,{},[{"name":"/"},{"name":"a\q"}]])", "damaged saved scan"},
        {"file root", R"([1,2,{},{"name":"/"}])", "the root is not a directory"},
        {"foreign", "hello", "not a saved scan"},
    };
    for (const TJsonCase &c : cases) {
        SCOPED_TRACE(c.Name);
        TSavedScan scan;
        std::string why;
        const bool read = ReadSavedScanBytes(c.Text, scan, why);
        if (!c.Error) {
            ASSERT_TRUE(read) << why;
            continue;
        }
        EXPECT_FALSE(read);
        EXPECT_NE(why.find(c.Error), std::string::npos) << why;
    }
    TSavedScan scan;
    std::string why;
    ASSERT_TRUE(ReadSavedScanBytes(cases[0].Text, scan, why)) << why;
    const TFileIDs &t = *scan.Table;
    ASSERT_EQ(t.Count(), 4);
    EXPECT_EQ(t.Items[0].ID, 5);
    EXPECT_EQ(t.Items[3].ID, 18);
    EXPECT_EQ(t.Items[3].ParentID, 17);
    EXPECT_EQ(t.Name(2), u"d\u00e9");
    EXPECT_EQ(t.Items[1].RealSize, 10);
    EXPECT_EQ(t.Items[1].UsedSize, 512);
    EXPECT_EQ(SavedScanNote(scan.Facts), "scan of /srv, 2026-12-17 21:30");
}

} // namespace
