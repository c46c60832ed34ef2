#include "analysis_test_util.h"

#include "platform/Utf.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

void LoadTable(TVolumeAnalysis &a, const std::vector<TEntry> &entries, std::int32_t clusterSize,
               const std::string &root) {
    a.FileIDs = std::make_unique<TFileIDs>();
    for (const TEntry &e : entries) {
        TRecordInfo info;
        info.ParentID = e.ParentID;
        info.RealSize = e.RealSize;
        info.AllocatedSize = e.AllocatedSize;
        info.Flags = e.Flags;
        a.FileIDs->Add(u"\\" + platform::FromUtf8(e.Name), e.Kind, e.ID, e.BaseID, info);
        a.FileIDs->Items.back().UsedSize = e.UsedSize;
    }
    a.FileIDs->BuildPaths();
    a.FileIDs->TrimNames();
    a.ClusterSize = clusterSize;
    a.RootPath = root;
    a.ScanDone = true;
}

void RunSteps(TVolumeAnalysis &a) {
    a.BuildDirectoryTable();
    a.AccumulateFiles();
    a.SortDirectoriesByParent();
    a.RollUpSubtrees();
    a.SortDirectoriesBySize();
    a.SortFiles();
}

const TDirTotals *RowOf(const TVolumeAnalysis &a, std::int64_t id) {
    for (const TDirTotals &d : a.Dirs)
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

std::map<std::int64_t, TSleuthRecord> SleuthRecords(const std::string &image, long long sectorOffset) {
    // "r/r 67-128-2:\tA/small.txt\tmtime\tatime\tctime\tcrtime\tsize\tuid\tgid"
    struct TLine {
        std::int64_t Record;
        int Type;
        std::string Path;
        std::int64_t Size;
    };
    std::vector<TLine> lines;
    std::string cmd = "fls -r -p -l -u ";
    if (sectorOffset) cmd += "-o " + std::to_string(sectorOffset) + " ";
    std::istringstream in(RunCommand(cmd + "'" + image + "' 2>/dev/null"));
    std::string line;
    std::map<std::int64_t, TSleuthRecord> out;
    while (std::getline(in, line)) {
        if (line.size() < 5 || line[1] != '/' || line[3] != ' ') continue;
        const char type = line[2];
        const std::size_t colon = line.find(":\t");
        if (colon == std::string::npos || (type != 'r' && type != 'd')) continue;
        const std::string inode = line.substr(4, colon - 4);
        if (inode.find_first_not_of("0123456789-") != std::string::npos) continue;
        std::vector<std::string> fields;
        std::istringstream rest(line.substr(colon + 2));
        std::string f;
        while (std::getline(rest, f, '\t')) fields.push_back(f);
        if (fields.size() < 6) continue;
        if (fields[0].rfind("$OrphanFiles", 0) == 0) continue;
        const std::size_t d1 = inode.find('-');
        const std::size_t d2 = inode.find('-', d1 + 1);
        const std::int64_t record = std::atoll(inode.substr(0, d1).c_str());
        const int attrType = d1 == std::string::npos ? 0 : std::atoi(inode.substr(d1 + 1, d2 - d1 - 1).c_str());
        lines.push_back({record, attrType, fields[0], std::atoll(fields[5].c_str())});
        if (type == 'd') out[record].Directory = true;
    }
    // A named stream is listed as "NAME:STREAM" beside the plain "NAME" of the
    // same record; a name may itself contain ":", so the test is by record.
    std::map<std::int64_t, std::set<std::string>> all;
    for (const TLine &l : lines) all[l.Record].insert(l.Path);
    for (const TLine &l : lines) {
        bool stream = false;
        for (const std::string &other : all[l.Record])
            if (other.size() < l.Path.size() && l.Path.compare(0, other.size(), other) == 0 &&
                l.Path[other.size()] == ':')
                stream = true;
        if (stream) continue;
        TSleuthRecord &r = out[l.Record];
        r.Paths.insert(l.Path);
        if (l.Type == 128) r.Size = l.Size;
        // Without an attribute in the line The Sleuth Kit could not read the
        // record's attributes (it refuses runs longer than the volume, as a
        // large sparse file has); its size is then unknown.
        else if (l.Type == 0 && !r.Directory && r.Size == -1) r.Size = -2;
    }
    return out;
}
