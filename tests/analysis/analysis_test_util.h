// Helpers of the analysis tests: hand-made file tables, images, commands.
#pragma once

#include "../test_util.h"
#include "analysis/Analysis.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// One entry of a hand-made file table; name without the leading "\".
struct TEntry {
    std::int64_t ID;
    std::int64_t BaseID;
    std::int64_t ParentID;
    std::uint8_t Kind;
    std::string Name;
    std::int64_t RealSize = 0;
    std::int64_t AllocatedSize = 0;
    std::int64_t UsedSize = 0;
    std::uint32_t Flags = 0;
};

// An analysis over the given entries (ascending IDs), as a scan would leave
// it after ReadVolume: paths built, names trimmed.
void LoadTable(TVolumeAnalysis &a, const std::vector<TEntry> &entries, std::int32_t clusterSize = 4096,
               const std::string &root = "C:\\");
// The same with entries addMore adds after them (names a TEntry cannot hold).
void LoadTable(TVolumeAnalysis &a, const std::vector<TEntry> &entries, const std::function<void(TFileIDs &)> &addMore,
               std::int32_t clusterSize = 4096, const std::string &root = "C:\\");
// ReadVolume's successors in the pipeline's order.
void RunSteps(TVolumeAnalysis &a);
// The image as the only drive, chosen and scanned by a; false (after a
// test failure naming why) when it cannot be.
bool ScanImage(TVolumeAnalysis &a, const std::string &image);
// The directory row for a record, nullptr when there is none.
const TDirTotals *RowOf(const TVolumeAnalysis &a, std::int64_t id);

// Entries of a folder, "." and ".." left out.
std::set<std::string> FolderEntries(const std::string &dir);
