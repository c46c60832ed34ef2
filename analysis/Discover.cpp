#include "Discover.h"

#include "ntfs/Layout.h"
#include "platform/Utf.h"

#include <algorithm>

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
    const std::int64_t names = k < table.Details.size() ? table.Details[k].Names : 0;
    return {names > 1, names, table.Items[k].RealSize};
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

// The entries a list looks at: the few records with streams kept beside
// the table for that list, every entry for the others.
std::vector<std::int32_t> Candidates(const TFileIDs &table, TDiscoverList list) {
    std::vector<std::int32_t> out;
    if (list != TDiscoverList::Streams) {
        out.resize(static_cast<std::size_t>(table.Count()));
        for (std::int32_t i = 0; i < table.Count(); ++i) out[static_cast<std::size_t>(i)] = i;
        return out;
    }
    for (std::size_t k = 0; k < table.Streams.size(); ++k) {
        const std::int64_t id = table.Streams[k].BaseID;
        if (k > 0 && id == table.Streams[k - 1].BaseID) continue;
        const std::int32_t i = id >= 0 && id <= INT32_MAX ? table.FindIndex(static_cast<std::int32_t>(id)) : -1;
        if (i >= 0) out.push_back(i);
    }
    return out;
}

// A file's row as the table has it: its path, its folder and sizes.
TRowAlias FileRow(const TFileIDs &table, std::int32_t i) {
    TRowAlias row;
    table.AppendPathUtf8(i, row.Path);
    row.NameAt = row.Path.rfind('\\') + 1; // npos + 1 is 0
    return row;
}

// The path of one of a file's names: its folder's path and the name, as
// the table makes paths (a folder it does not hold: the name at the top).
TRowAlias NameRow(const TFileIDs &table, const TFileNameAt &name) {
    TRowAlias row;
    row.ParentID = name.ParentID;
    if (name.ParentID != ntfs::sysrecord::Root && name.ParentID >= 0 && name.ParentID <= INT32_MAX) {
        const std::int32_t folder = table.FindIndex(static_cast<std::int32_t>(name.ParentID));
        if (folder >= 0) table.AppendPathUtf8(folder, row.Path);
    }
    row.Path.push_back('\\');
    row.NameAt = row.Path.size();
    // As the table's names, a name ends at a NUL it holds.
    const std::u16string_view text(name.Name);
    platform::AppendUtf8(text.substr(0, text.find(u'\0')), row.Path);
    return row;
}

// A row per name of each file, its paths in order; a file whose names could
// not be read (a saved scan keeps one) has the row the table gives it.
void AddNameRows(const TVolumeAnalysis &a, const std::vector<std::int32_t> &files, TListing &listing) {
    if (files.empty()) return;
    const TFileIDs &table = *a.FileIDs();
    std::vector<std::int64_t> bases;
    for (const std::int32_t i : files) bases.push_back(table.Items[static_cast<std::size_t>(i)].ID);
    const std::vector<std::vector<TFileNameAt>> names = a.ReadNames(bases);
    for (std::size_t k = 0; k < files.size(); ++k) {
        std::vector<TRowAlias> rows;
        for (const TFileNameAt &name : names[k]) rows.push_back(NameRow(table, name));
        std::sort(rows.begin(), rows.end(), [](const TRowAlias &x, const TRowAlias &y) { return x.Path < y.Path; });
        if (rows.empty()) rows.push_back(FileRow(table, files[k]));
        for (TRowAlias &row : rows) {
            listing.Rows.push_back(static_cast<TListingRow>(files[k]));
            listing.Aliases.push_back(std::move(row));
        }
    }
}

void AddStreamRows(const TFileIDs &table, std::int32_t i, TListing &listing) {
    const TRowAlias file = FileRow(table, i);
    std::vector<const TNamedStream *> streams;
    for (const TNamedStream &s : table.StreamsOf(table.Items[static_cast<std::size_t>(i)].ID)) streams.push_back(&s);
    std::stable_sort(streams.begin(), streams.end(),
                     [](const TNamedStream *x, const TNamedStream *y) { return x->RealSize > y->RealSize; });
    for (const TNamedStream *s : streams) {
        TRowAlias row = file;
        row.Path.push_back(':');
        platform::AppendUtf8(table.StreamName(*s), row.Path);
        row.Stream = true;
        row.RealSize = s->RealSize;
        row.AllocatedSize = s->AllocatedSize;
        row.UsedSize = s->UsedSize;
        listing.Rows.push_back(static_cast<TListingRow>(i));
        listing.Aliases.push_back(std::move(row));
    }
}

// "3 files with more than one name found (7 names)".
std::string StatusOf(const TVolumeAnalysis &a, TDiscoverList list, const TListing &listing) {
    std::string status = std::to_string(listing.FileCount) + " " + DiscoverName(list) + " found";
    const bool streams = list == TDiscoverList::Streams;
    if (!streams && list != TDiscoverList::Linked) return status;
    if (!DiscoverKnows(a, list))
        return status + (streams ? " \u2014 a saved scan does not keep named streams"
                                 : " \u2014 a saved scan keeps one name of each file");
    const std::size_t n = listing.Aliases.size();
    return status + " (" + std::to_string(n) + (streams ? " stream" : " name") + (n == 1 ? ")" : "s)");
}

} // namespace

bool DiscoverKnows(const TVolumeAnalysis &a, TDiscoverList list) {
    const TFileIDs *table = a.FileIDs();
    if (!table) return false;
    if (list == TDiscoverList::Streams) return table->StreamsKnown;
    if (list == TDiscoverList::Linked) return a.Volume() != nullptr;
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
    const std::vector<std::int32_t> files = DiscoverFiles(a, list, cap);
    listing.FileCount = static_cast<std::int32_t>(files.size());
    if (list == TDiscoverList::Linked) {
        AddNameRows(a, files, listing);
    } else {
        for (const std::int32_t i : files)
            if (list == TDiscoverList::Streams) AddStreamRows(*a.FileIDs(), i, listing);
            else
                listing.Rows.push_back(static_cast<TListingRow>(i));
    }
    if (a.FileIDs()) listing.Status = StatusOf(a, list, listing);
    if (listing.Rows.empty()) listing.Rows.push_back(kEmptyRow);
    return listing;
}
