#include "Discover.h"

#include "ntfs/Layout.h"
#include "platform/Utf.h"

#include <algorithm>
#include <climits>

namespace {

constexpr std::uint32_t kSparseAttribute = 0x200;
constexpr std::uint32_t kCompressedAttribute = 0x800;

bool IsListedFile(const TVolumeAnalysis &a, const TFileIDs &table, std::int32_t i) {
    const TFileID &e = table.Items[static_cast<std::size_t>(i)];
    return e.BaseID == e.ID && e.Kind != KIND_DIRECTORY && e.Kind != KIND_EXTEND && e.ID != ntfs::sysrecord::Root &&
           !a.Hidden(i);
}

// What a list orders its files by (larger first, Value then Then) and
// whether a file is in it.
struct TKey {
    bool In = false;
    std::int64_t Value = 0;
    std::int64_t Then = 0;
};

TKey NamesKey(const TFileIDs &table, std::size_t k) {
    const TFileID &e = table.Items[k];
    const std::int64_t names = table.AsideKnown                ? static_cast<std::int64_t>(table.LinksOf(e.ID).size())
                               : k < table.Extras.size() ? table.Extras[k].LinkCount
                                                         : 0;
    return {names > 1, names, e.RealSize};
}

TKey StreamsKey(const TFileIDs &table, std::size_t k) {
    std::int64_t bytes = 0;
    const auto streams = table.StreamsOf(table.Items[k].ID);
    for (const TNamedStream &s : streams) bytes += s.RealSize;
    return {!streams.empty(), bytes, static_cast<std::int64_t>(streams.size())};
}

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
    case TDiscoverList::Linked: return NamesKey(table, k);
    case TDiscoverList::Streams: return StreamsKey(table, k);
    }
    return {};
}

// The entries a list looks at: the few records with names or streams kept
// beside the table for those lists, every entry for the others.
std::vector<std::int32_t> Candidates(const TFileIDs &table, TDiscoverList list) {
    std::vector<std::int32_t> out;
    auto addBases = [&](const auto &rows) {
        for (std::size_t k = 0; k < rows.size(); ++k) {
            if (k > 0 && rows[k].BaseID == rows[k - 1].BaseID) continue;
            const std::int64_t id = rows[k].BaseID;
            const std::int32_t i = id >= 0 && id <= INT32_MAX ? table.FindIndex(static_cast<std::int32_t>(id)) : -1;
            if (i >= 0) out.push_back(i);
        }
    };
    if (list == TDiscoverList::Streams) addBases(table.Streams);
    else if (list == TDiscoverList::Linked && table.AsideKnown)
        addBases(table.Links);
    else
        for (std::int32_t i = 0; i < table.Count(); ++i) out.push_back(i);
    return out;
}

// The path of one of a file's names: its folder's path and the name, as
// the table makes paths (a folder it does not hold: the name at the top).
TRowAlias NameRow(const TFileIDs &table, const TLinkName &link) {
    TRowAlias row;
    row.ParentID = link.ParentID;
    if (link.ParentID != ntfs::sysrecord::Root && link.ParentID >= 0 && link.ParentID <= INT32_MAX) {
        const std::int32_t folder = table.FindIndex(static_cast<std::int32_t>(link.ParentID));
        if (folder >= 0) table.AppendPathUtf8(folder, row.Path);
    }
    row.Path.push_back('\\');
    row.NameAt = row.Path.size();
    // As the table's names, a name ends at a NUL it holds.
    const std::u16string_view name = table.AsideName(link);
    platform::AppendUtf8(name.substr(0, name.find(u'\0')), row.Path);
    return row;
}

void AddNameRows(const TFileIDs &table, std::int32_t i, TListing &listing) {
    std::vector<TRowAlias> rows;
    for (const TLinkName &link : table.LinksOf(table.Items[static_cast<std::size_t>(i)].ID))
        rows.push_back(NameRow(table, link));
    std::sort(rows.begin(), rows.end(), [](const TRowAlias &x, const TRowAlias &y) { return x.Path < y.Path; });
    for (TRowAlias &row : rows) {
        listing.Rows.push_back(static_cast<TListingRow>(i));
        listing.Aliases.push_back(std::move(row));
    }
}

void AddStreamRows(const TFileIDs &table, std::int32_t i, TListing &listing) {
    std::string path;
    table.AppendPathUtf8(i, path);
    const std::size_t nameAt = path.rfind('\\') + 1; // npos + 1 is 0
    std::vector<const TNamedStream *> streams;
    for (const TNamedStream &s : table.StreamsOf(table.Items[static_cast<std::size_t>(i)].ID)) streams.push_back(&s);
    std::stable_sort(streams.begin(), streams.end(),
                     [](const TNamedStream *x, const TNamedStream *y) { return x->RealSize > y->RealSize; });
    for (const TNamedStream *s : streams) {
        TRowAlias row{path, nameAt};
        row.Path.push_back(':');
        platform::AppendUtf8(table.AsideName(*s), row.Path);
        row.Stream = true;
        row.RealSize = s->RealSize;
        row.AllocatedSize = s->AllocatedSize;
        row.UsedSize = s->UsedSize;
        listing.Rows.push_back(static_cast<TListingRow>(i));
        listing.Aliases.push_back(std::move(row));
    }
}

// "3 files with more than one name found (7 names)".
std::string StatusOf(const TFileIDs *table, TDiscoverList list, const TListing &listing) {
    std::string status = std::to_string(listing.FileCount) + " " + DiscoverName(list) + " found";
    if (list == TDiscoverList::Streams || (list == TDiscoverList::Linked && table && table->AsideKnown)) {
        const std::size_t n = listing.Aliases.size();
        status += " (" + std::to_string(n) + (list == TDiscoverList::Streams ? " stream" : " name") +
                  (n == 1 ? ")" : "s)");
    }
    return status;
}

} // namespace

bool DiscoverKnows(const TVolumeAnalysis &a, TDiscoverList list) {
    const TFileIDs *table = a.FileIDs();
    if (!table) return false;
    if (list == TDiscoverList::Streams) return table->AsideKnown;
    if (list == TDiscoverList::Linked) return table->AsideKnown || !table->Extras.empty();
    return true;
}

std::vector<std::int32_t> DiscoverFiles(const TVolumeAnalysis &a, TDiscoverList list, std::size_t cap) {
    std::vector<std::int32_t> found;
    const TFileIDs *table = a.FileIDs();
    if (!table || a.Scanning || cap == 0) return found;
    std::vector<std::pair<TKey, std::int32_t>> keyed;
    for (const std::int32_t i : Candidates(*table, list)) {
        if (!IsListedFile(a, *table, i)) continue;
        const TKey key = KeyOf(*table, i, list);
        if (key.In) keyed.emplace_back(key, i);
    }
    const std::size_t n = std::min(cap, keyed.size());
    // Larger key first, then the earlier entry.
    std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(n), keyed.end(),
                      [](const auto &x, const auto &y) {
                          if (x.first.Value != y.first.Value) return x.first.Value > y.first.Value;
                          if (x.first.Then != y.first.Then) return x.first.Then > y.first.Then;
                          return x.second < y.second;
                      });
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
    case TDiscoverList::Streams: return "files with named streams";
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
    const TFileIDs *table = a.FileIDs();
    const bool names = list == TDiscoverList::Linked && table && table->AsideKnown;
    for (const std::int32_t i : DiscoverFiles(a, list, cap)) {
        if (names) AddNameRows(*table, i, listing);
        else if (list == TDiscoverList::Streams)
            AddStreamRows(*table, i, listing);
        else
            listing.Rows.push_back(static_cast<TListingRow>(i));
        ++listing.FileCount;
    }
    listing.Status = StatusOf(table, list, listing);
    if (table && !DiscoverKnows(a, list))
        listing.Status = list == TDiscoverList::Streams ? "a saved scan does not keep named streams"
                                                        : "a saved scan does not keep the names of hard links";
    if (listing.Rows.empty()) listing.Rows.push_back(kEmptyRow);
    return listing;
}
