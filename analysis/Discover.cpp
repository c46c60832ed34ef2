#include "Discover.h"

#include "ntfs/Layout.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kSparseAttribute = 0x200;
constexpr std::uint32_t kCompressedAttribute = 0x800;

bool IsListedFile(const TVolumeAnalysis &a, const TFileIDs &table, std::int32_t i) {
    const TFileID &e = table.Items[static_cast<std::size_t>(i)];
    return e.BaseID == e.ID && e.Kind != KIND_DIRECTORY && e.Kind != KIND_EXTEND && e.ID != ntfs::sysrecord::Root &&
           !a.Hidden(i);
}

// What a list orders its files by (larger first) and whether a file is in it.
struct TKey {
    bool In = false;
    std::int64_t Value = 0;
};

TKey KeyOf(const TFileIDs &table, std::int32_t i, TDiscoverList list) {
    const auto k = static_cast<std::size_t>(i);
    const TFileID &e = table.Items[k];
    const std::uint32_t flags = k < table.Details.size() ? table.Details[k].Flags : 0;
    const std::int64_t modified = k < table.Details.size() ? table.Details[k].ModificationTime : 0;
    switch (list) {
    case TDiscoverList::Largest: return {true, e.RealSize};
    case TDiscoverList::Newest: return {true, modified};
    case TDiscoverList::Oldest: return {true, -modified};
    case TDiscoverList::Sparse: return {(flags & kSparseAttribute) != 0, e.RealSize - e.UsedSize};
    case TDiscoverList::Compressed: return {(flags & kCompressedAttribute) != 0, e.RealSize - e.UsedSize};
    case TDiscoverList::Linked: {
        const std::uint16_t links = k < table.Extras.size() ? table.Extras[k].LinkCount : 0;
        return {links > 1, links};
    }
    }
    return {};
}

} // namespace

std::vector<std::int32_t> DiscoverFiles(const TVolumeAnalysis &a, TDiscoverList list, std::size_t cap) {
    std::vector<std::int32_t> found;
    const TFileIDs *table = a.FileIDs();
    if (!table || a.Scanning || cap == 0) return found;
    std::vector<std::pair<std::int64_t, std::int32_t>> keyed;
    for (std::int32_t i = 0; i < table->Count(); ++i) {
        if (!IsListedFile(a, *table, i)) continue;
        const TKey key = KeyOf(*table, i, list);
        if (key.In) keyed.emplace_back(key.Value, i);
    }
    const std::size_t n = std::min(cap, keyed.size());
    // Larger key first, then the earlier entry.
    std::partial_sort(
        keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(n), keyed.end(),
        [](const auto &x, const auto &y) { return x.first != y.first ? x.first > y.first : x.second < y.second; });
    found.reserve(n);
    for (std::size_t k = 0; k < n; ++k) found.push_back(keyed[k].second);
    return found;
}

const char *DiscoverName(TDiscoverList list) {
    switch (list) {
    case TDiscoverList::Largest: return "largest files";
    case TDiscoverList::Newest: return "newest files";
    case TDiscoverList::Oldest: return "oldest files";
    case TDiscoverList::Sparse: return "sparse files";
    case TDiscoverList::Compressed: return "compressed files";
    case TDiscoverList::Linked: return "files with more than one name";
    }
    return "";
}

TListing BuildDiscoverListing(const TVolumeAnalysis &a, TDiscoverList list, std::size_t cap,
                              const TListingOptions &options) {
    TListing listing;
    listing.Options = options;
    if (a.RootPath.empty()) return listing;
    listing.DrivePrefix = a.RootPath.substr(0, 2);
    listing.Caption = "Volarix - " + a.RootPath + " - " + DiscoverName(list);
    if (const std::int32_t root = a.RootRow(); root >= 0 && !a.Scanning)
        listing.ShareBase = SubtreeSize(a.Dirs()[static_cast<std::size_t>(root)], options.ShareBasis);
    for (const std::int32_t i : DiscoverFiles(a, list, cap)) listing.Rows.push_back(static_cast<TListingRow>(i));
    listing.FileCount = static_cast<std::int32_t>(listing.Rows.size());
    listing.Status = std::to_string(listing.FileCount) + " " + DiscoverName(list) + " found";
    if (listing.Rows.empty()) listing.Rows.push_back(kEmptyRow);
    return listing;
}
