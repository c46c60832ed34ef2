// The scanned volume's files by extension, counted exactly as the types
// export counts them, with the extension of every file-table entry.
#pragma once

#include "analysis/FileTypes.h"
#include "analysis/Listing.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TVolumeAnalysis;

struct TFileTypesTable {
    std::vector<TFileType> Types; // largest real size first
    std::int64_t TotalRealSize = 0;
    // The row of Types each file-table entry counts in; -1 for directories
    // and for extension records, which count in their base record's.
    std::vector<std::int32_t> TypeOfEntry;
};

// The files of a finished scan by extension, exactly as the types export
// counts them.
TFileTypesTable CountFileTypes(const TVolumeAnalysis &analysis);

// The files of one extension of table ("" for none) in the volume's file
// order, largest first as "All Files" lists them; shares of the root's
// size. Null when table has no such extension.
std::shared_ptr<const TListing> BuildFileTypeListing(const TVolumeAnalysis &analysis, const TFileTypesTable &table,
                                                     const std::string &extension, const TListingOptions &options);
