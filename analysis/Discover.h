// Lists worth looking at over a scan: the largest files, the newest and the
// oldest by modification time, sparse and compressed files, and files with
// more than one name. Each is a list of file-table entries, at most a given
// number, without what the filter in force hides.
#pragma once

#include "Analysis.h"
#include "Listing.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum class TDiscoverList {
    Largest,    // real size, largest first
    Newest,     // modification time, newest first
    Oldest,     // modification time, oldest first
    Sparse,     // the sparse attribute set: the bytes not on disk, most first
    Compressed, // the compressed attribute set: the bytes saved, most first
    Linked,     // more than one name (as far as the scan kept link counts), most first
};

// The entries of a list, at most cap, in its order; ties in file-table order.
// A file is a base record that is no folder, the root and $Extend aside.
std::vector<std::int32_t> DiscoverFiles(const TVolumeAnalysis &a, TDiscoverList list, std::size_t cap);

// What a list is called in its caption and status text ("largest files").
const char *DiscoverName(TDiscoverList list);
// The listing of a list's files, in its order, as the grid shows it; shares
// are of the root's size, as in the volume-wide listing.
TListing BuildDiscoverListing(const TVolumeAnalysis &a, TDiscoverList list, std::size_t cap,
                              const TListingOptions &options);
