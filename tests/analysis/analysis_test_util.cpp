#include "analysis_test_util.h"

#include "platform/Utf.h"
#include "platform/drives/DriveTable.h"

#include <gtest/gtest.h>

#include <dirent.h>

void LoadTable(TVolumeAnalysis &a, const std::vector<TEntry> &entries, std::int32_t clusterSize,
               const std::string &root) {
    LoadTable(a, entries, nullptr, clusterSize, root);
}

void LoadTable(TVolumeAnalysis &a, const std::vector<TEntry> &entries, const std::function<void(TFileIDs &)> &addMore,
               std::int32_t clusterSize, const std::string &root) {
    auto table = std::make_unique<TFileIDs>();
    for (const TEntry &e : entries) {
        TRecordInfo info;
        info.ParentID = e.ParentID;
        info.RealSize = e.RealSize;
        info.AllocatedSize = e.AllocatedSize;
        info.Flags = e.Flags;
        table->Add(u"\\" + platform::FromUtf8(e.Name), e.Kind, e.ID, e.BaseID, info);
        table->Items.back().UsedSize = e.UsedSize;
    }
    if (addMore) addMore(*table);
    table->BuildPaths();
    table->TrimNames();
    a.TakeFileTable(std::move(table));
    a.ClusterSize = clusterSize;
    a.RootPath = root;
    a.ScanDone = true;
}

void RunSteps(TVolumeAnalysis &a) {
    a.BuildDirectoryTable();
    a.AccumulateFiles();
    a.RollUpSubtrees();
    a.SortDirectoriesBySize();
    a.SortFiles();
}

bool ScanImage(TVolumeAnalysis &a, const std::string &image) {
    platform::ResetDrives();
    std::string why;
    const auto letters = platform::AddSource(image, 0, &why);
    EXPECT_FALSE(letters.empty()) << image << ": " << why;
    if (letters.empty() || !a.ChooseDrive(std::string(1, letters[0]) + ":\\")) return false;
    return a.ScanDrive();
}

const TDirTotals *RowOf(const TVolumeAnalysis &a, std::int64_t id) {
    for (const TDirTotals &d : a.Dirs())
        if (d.ID == id) return &d;
    return nullptr;
}

std::set<std::string> FolderEntries(const std::string &dir) {
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.insert(n);
        }
        closedir(d);
    }
    return names;
}
