// Lists worth looking at over a scan: the largest files, the newest and the
// oldest by modification time, sparse and compressed files, files with more
// than one name and files with named data streams. Each is a list of
// file-table entries, at most a given number, without what the filter in
// force hides.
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
    Linked,     // more than one name in folders: the most names first, then the largest
    Streams,    // named data streams: the most bytes in them first, then the most streams
};
constexpr int kDiscoverLists = 7;

// The entries of a list, at most cap, in its order; ties in file-table order.
// A file is a base record that is no folder, the root and $Extend aside.
std::vector<std::int32_t> DiscoverFiles(const TVolumeAnalysis &a, TDiscoverList list, std::size_t cap);

// Whether the scan knows what a list needs: a volume's walk keeps the named
// streams and how many names each file has, whose names are read from the
// volume again when listed; a saved scan keeps no streams and one name of
// each file.
bool DiscoverKnows(const TVolumeAnalysis &a, TDiscoverList list);

// What a list is called in its caption and status text ("largest files").
const char *DiscoverName(TDiscoverList list);
// The listing of a list's files, in its order, as the grid shows it; shares
// are of the root's size, as in the volume-wide listing. A file with more
// than one name has a row for each (its paths in order), a file with named
// streams one for each stream ("\dir\file:stream" with the stream's sizes,
// the largest first); the cap counts files.
TListing BuildDiscoverListing(const TVolumeAnalysis &a, TDiscoverList list, std::size_t cap,
                              const TListingOptions &options);
