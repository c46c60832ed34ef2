#include "Listing.h"
#include "ScanDiff.h"

#include "ntfs/Layout.h"

#include "platform/Utf.h"
#include "platform/Prefetch.h"
#include "platform/Workers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

const char *const kColumnCaptions[kGridColumnCount] = {
    "ID",
    "Base ID",
    "Parent ID",
    "Name",
    "Real Size (Files)",
    "Allocated Size (Files)",
    "Used Size (Files)",
    "Real Size (+Subdirs)",
    "Allocated Size (+Subdirs)",
    "Used Size (+Subdirs)",
    "Used Size (Dirs)",
    "Type",
    "Flags",
    "Share",
    "Files",
    "Folders",
    "Real Size (Change)",
    "Allocated Size (Change)",
    "Used Size (Change)",
};

namespace {

// The tables a listing reads are only whole between scans.
bool TablesReady(const TVolumeAnalysis &a) { return !a.Scanning && a.FileIDs() != nullptr; }

bool GoOn(const TPump &pump) { return !pump || pump(); }

inline void AppendInt(std::int64_t v, std::string &out) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
    out.append(buf, end);
}

} // namespace

namespace {

// How a size unit shows a byte count: divided by 2^Shift, with Decimals
// digits after the decimal separator.
struct TUnitScale {
    int Shift = 0, Decimals = 0;
};

// Auto picks its unit per size.
constexpr char kAutoUnit = 'A';

inline TUnitScale ScaleOf(char unit) {
    switch (unit) {
    case 'K': return {10, 1};
    case 'M': return {20, 1};
    case 'G': return {30, 2};
    default: return {};
    }
}

// The shown number is the double's exact value, divided by a power of two
// and rounded half away from zero; integer arithmetic keeps both exact where
// printf would round the binary fraction half to even. m is the magnitude.
inline void ScaledParts(double m, TUnitScale s, std::uint64_t &whole, std::uint64_t &fraction) {
    std::uint64_t scale = 1;
    for (int k = 0; k < s.Decimals; ++k) scale *= 10;
    if (m < 0x1p56) {
        // Every size a real volume has: 64 bits hold the scaled value.
        std::uint64_t scaled = static_cast<std::uint64_t>(m) * scale;
        if (s.Shift > 0) scaled = (scaled + (std::uint64_t{1} << (s.Shift - 1))) >> s.Shift;
        whole = scaled / scale;
        fraction = scaled % scale;
    } else {
        const unsigned __int128 magnitude = static_cast<unsigned __int128>(m); // up to 2^63, exact
        unsigned __int128 scaled = magnitude * scale;
        if (s.Shift > 0) scaled = (scaled + (static_cast<unsigned __int128>(1) << (s.Shift - 1))) >> s.Shift;
        // At most 2^63 each, so the digits are made in 64 bits.
        whole = static_cast<std::uint64_t>(scaled / scale);
        fraction = static_cast<std::uint64_t>(scaled % scale);
    }
}

// The whole part with its thousands separators.
template <class Put> void EmitWhole(std::uint64_t whole, bool negative, const TNumberFormat &format, Put &&put) {
    char digits[48];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(whole % 10));
        whole /= 10;
    } while (whole != 0);
    if (negative) put("-", 1);
    for (int k = n - 1; k >= 0; --k) {
        put(&digits[k], 1);
        if (k > 0 && k % 3 == 0) put(format.Group.data(), format.Group.size());
    }
}

// The decimal separator and the fraction's digits, zeros kept.
template <class Put> void EmitFraction(std::uint64_t fraction, int decimals, const TNumberFormat &format, Put &&put) {
    put(format.Decimal.data(), format.Decimal.size());
    char frac[4];
    for (int k = decimals - 1; k >= 0; --k) {
        frac[k] = static_cast<char>('0' + static_cast<int>(fraction % 10));
        fraction /= 10;
    }
    put(frac, static_cast<std::size_t>(decimals));
}

// The size text, handed piece by piece to put(text, length).
// Bytes without grouping are the number itself while the double holds it
// exactly.
inline bool IsPlainNumber(std::int64_t bytes, char unit, const TNumberFormat &format) {
    return unit != kAutoUnit && ScaleOf(unit).Shift == 0 && format.Group.empty() && bytes < (std::int64_t{1} << 53) &&
           bytes > -(std::int64_t{1} << 53);
}

// The auto unit of a magnitude: the largest of B to TB that keeps it at 1
// or more, and its name.
inline TUnitScale AutoScale(double m, const char *&name) {
    static const char *const kNames[] = {" B", " KB", " MB", " GB", " TB"};
    int k = 0;
    while (k < 4 && m >= std::ldexp(1.0, 10 * (k + 1))) ++k;
    name = kNames[k];
    return {10 * k, k > 0 ? 2 : 0};
}

template <class Put> void EmitSizeText(std::int64_t bytes, char unit, const TNumberFormat &format, Put &&put) {
    const TUnitScale scale = ScaleOf(unit);
    if (IsPlainNumber(bytes, unit, format)) {
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, bytes).ptr;
        put(buf, static_cast<std::size_t>(end - buf));
        return;
    }
    const double d = static_cast<double>(bytes);
    const bool negative = bytes < 0;
    const char *name = nullptr;
    const TUnitScale shown = unit == kAutoUnit ? AutoScale(negative ? -d : d, name) : scale;
    std::uint64_t whole, fraction;
    ScaledParts(negative ? -d : d, shown, whole, fraction);
    EmitWhole(whole, negative, format, put);
    if (shown.Decimals > 0) EmitFraction(fraction, shown.Decimals, format, put);
    if (name) put(name, std::strlen(name));
}

} // namespace

void AppendSizeText(std::int64_t bytes, char unit, const TNumberFormat &format, std::string &out) {
    EmitSizeText(bytes, unit, format, [&out](const char *text, std::size_t length) { out.append(text, length); });
}

std::string SizeText(std::int64_t bytes, char unit, const std::string &group, const std::string &decimal) {
    TNumberFormat format{group, decimal};
    std::string out;
    AppendSizeText(bytes, unit, format, out);
    return out;
}

std::string SizeText(std::int64_t bytes, char unit) {
    std::string out;
    AppendSizeText(bytes, unit, TNumberFormat::System(), out);
    return out;
}

bool AddDirectoryRows(const TVolumeAnalysis &a, std::int32_t id, std::vector<TListingRow> &rows,
                      const TPump &processMessages) {
    if (!TablesReady(a)) return true;
    if (id == 0) rows.reserve(rows.size() + a.Dirs().size());
    for (std::size_t i = 0; i < a.Dirs().size(); ++i) {
        if (i % 100 == 0) {
            if (!GoOn(processMessages)) return false;
            // A command handled just now may have started a scan.
            if (!TablesReady(a)) break;
        }
        const std::int32_t fileIndex = a.Dirs()[i].FileIndex;
        if (fileIndex < 0 || fileIndex >= a.FileIDs()->Count()) continue;
        const TFileID &e = a.FileIDs()->Items[static_cast<std::size_t>(fileIndex)];
        if (id != 0 && e.ParentID != static_cast<std::int64_t>(id)) continue;
        rows.push_back(kDirRowFlag | static_cast<TListingRow>(i));
    }
    return true;
}

std::size_t SharedListingFrom = std::size_t{1} << 16;

bool AddFileRows(const TVolumeAnalysis &a, std::int32_t id, std::vector<TListingRow> &rows,
                 const TPump &processMessages) {
    if (!TablesReady(a)) return true;
    if (id == 0) rows.reserve(rows.size() + a.FileOrder().size());
    auto keepEntry = [id, &a](const TFileIDs &table, std::int32_t index) {
        if (index < 0 || index >= table.Count() || a.Hidden(index)) return false;
        const TFileID &e = table.Items[static_cast<std::size_t>(index)];
        if (id != 0 && e.ParentID != static_cast<std::int64_t>(id)) return false;
        return e.Kind != KIND_DIRECTORY && e.ID != ntfs::sysrecord::Extend && e.ID != ntfs::sysrecord::Root;
    };
    // The order jumps all over the table, which at millions of entries misses
    // the cache at every row: the volume-wide listing reads the table once in
    // its own order into a bit per entry and picks by that instead. Only
    // while nobody pumps messages: a pump may start a scan that replaces
    // the table.
    const bool byBits = id == 0 && !processMessages && a.FileOrder().size() >= SharedListingFrom;
    std::vector<bool> isFile;
    if (byBits) {
        isFile.resize(a.FileIDs()->Items.size());
        for (std::int32_t k = 0; k < a.FileIDs()->Count(); ++k)
            isFile[static_cast<std::size_t>(k)] = keepEntry(*a.FileIDs(), k);
    }
    auto keep = [&](const TFileIDs &table, std::int32_t index) {
        if (!byBits) return keepEntry(table, index);
        return index >= 0 && index < table.Count() && isFile[static_cast<std::size_t>(index)];
    };
    if (!processMessages && a.FileOrder().size() >= SharedListingFrom && TWorkers::SecondCore()) {
        // Nothing can change the tables while nobody pumps messages: the
        // second half is picked on another core and joined in order.
        const std::vector<std::int32_t> &order = a.FileOrder();
        const TFileIDs &table = *a.FileIDs();
        auto pick = [&](std::size_t from, std::size_t to, std::vector<TListingRow> &out) {
            for (std::size_t i = from; i < to; ++i) {
                // The order jumps all over the table: ask for an entry early.
                if (!byBits && i + 16 < to) table.PrefetchPath(order[i + 16], 0);
                if (keep(table, order[i])) out.push_back(static_cast<TListingRow>(order[i]));
            }
        };
        const std::size_t half = order.size() / 2;
        std::vector<TListingRow> upper;
        TWorkers second;
        second.Start([&](std::stop_token) {
            if (id == 0) upper.reserve(order.size() - half);
            pick(half, order.size(), upper);
        });
        pick(0, half, rows);
        second.Join();
        rows.insert(rows.end(), upper.begin(), upper.end());
        return true;
    }
    for (std::size_t i = 0; i < a.FileOrder().size(); ++i) {
        if (i % 100 == 0) {
            if (!GoOn(processMessages)) return false;
            // A command handled just now may have started a scan.
            if (!TablesReady(a)) break;
        }
        if (!byBits && i + 16 < a.FileOrder().size()) a.FileIDs()->PrefetchPath(a.FileOrder()[i + 16], 0);
        if (keep(*a.FileIDs(), a.FileOrder()[i])) rows.push_back(static_cast<TListingRow>(a.FileOrder()[i]));
    }
    return true;
}

namespace {

// The size with subdirectories of directory id (0: the root's).
std::int64_t ShareBaseOf(const TVolumeAnalysis &a, std::int32_t id, TSizeBasis basis) {
    if (!TablesReady(a)) return 0;
    const std::int32_t row = a.IndexOfDirectory(id == 0 ? ntfs::sysrecord::Root : id);
    return row < 0 ? 0 : SubtreeSize(a.Dirs()[static_cast<std::size_t>(row)], basis);
}

} // namespace

TListing BuildDirectoryListing(const TVolumeAnalysis &a, std::int32_t id, const std::string &path,
                               const TListingOptions &options, const TPump &processMessages) {
    TListing listing;
    listing.Options = options;
    if (a.RootPath.empty()) return listing;
    listing.ShareBase = ShareBaseOf(a, id, options.ShareBasis);
    listing.DrivePrefix = a.RootPath.substr(0, 2);
    listing.Caption = "Volarix - " + (id == 0 ? a.RootPath : path);
    std::int32_t dirs = 0, files = 0;
    auto added = [&listing](std::size_t before) { return static_cast<std::int32_t>(listing.Rows.size() - before); };
    if (options.ShowDirectories) {
        listing.Stopped = !AddDirectoryRows(a, id, listing.Rows, processMessages);
        dirs = added(0);
    }
    char status[80];
    if (options.ShowFiles && !listing.Stopped) {
        const std::size_t before = listing.Rows.size();
        listing.Stopped = !AddFileRows(a, id, listing.Rows, processMessages);
        files = added(before);
        std::snprintf(status, sizeof status, "%d files and %d directories found", files, dirs);
    } else {
        std::snprintf(status, sizeof status, "%d directories found", dirs);
    }
    if (listing.Stopped) return listing;
    listing.Status = status;
    listing.DirCount = dirs;
    listing.FileCount = files;
    // The grid always keeps one data row.
    if (listing.Rows.empty()) listing.Rows.push_back(kEmptyRow);
    // Room left from a reservation goes back, unless it is little.
    if (listing.Rows.capacity() - listing.Rows.size() > listing.Rows.size() / 8) listing.Rows.shrink_to_fit();
    return listing;
}

TListing BuildAllDirectoriesListing(const TVolumeAnalysis &a, const TListingOptions &options) {
    TListing listing;
    listing.Options = options;
    if (a.RootPath.empty()) return listing;
    listing.DrivePrefix = a.RootPath.substr(0, 2);
    listing.Caption = "Volarix - " + a.RootPath;
    listing.ShareBase = ShareBaseOf(a, 0, options.ShareBasis);
    std::size_t n = 0;
    if (TablesReady(a)) {
        n = a.Dirs().size();
        listing.Rows.resize(n);
        for (std::size_t i = 0; i < n; ++i) listing.Rows[i] = kDirRowFlag | static_cast<TListingRow>(i);
    }
    char status[48];
    std::snprintf(status, sizeof status, "%d directories found", static_cast<int>(n));
    listing.Status = status;
    listing.DirCount = static_cast<std::int32_t>(n);
    return listing;
}

namespace {

// A data row resolved to its entry and, for a directory, its totals; no
// entry for the placeholder row or a row the tables do not hold.
struct TRowView {
    const TFileID *Entry = nullptr;
    const TDirTotals *Dir = nullptr;
    const TRowAlias *Alias = nullptr;
    std::int32_t FileIndex = -1;
};

TRowView ViewOf(const TVolumeAnalysis &a, const TListing &listing, std::size_t r) {
    TRowView v;
    const TListingRow row = r < listing.Rows.size() ? listing.Rows[r] : kEmptyRow;
    if (row == kEmptyRow || !TablesReady(a)) return v;
    const std::size_t index = row & ~kDirRowFlag;
    std::int32_t fileIndex = static_cast<std::int32_t>(index);
    if (row & kDirRowFlag) {
        if (index >= a.Dirs().size()) return v;
        v.Dir = &a.Dirs()[index];
        fileIndex = v.Dir->FileIndex;
    }
    if (fileIndex < 0 || fileIndex >= a.FileIDs()->Count()) return {};
    v.Entry = &a.FileIDs()->Items[static_cast<std::size_t>(fileIndex)];
    v.FileIndex = fileIndex;
    if (r < listing.Aliases.size() && !v.Dir) v.Alias = &listing.Aliases[r];
    return v;
}

// The sizes a file row shows: a stream's own, else its entry's.
std::int64_t RealSizeOf(const TRowView &v) { return v.Alias && v.Alias->Stream ? v.Alias->RealSize : v.Entry->RealSize; }
std::int64_t AllocatedSizeOf(const TRowView &v) {
    return v.Alias && v.Alias->Stream ? v.Alias->AllocatedSize : v.Entry->AllocatedSize;
}
std::int64_t UsedSizeOf(const TRowView &v) { return v.Alias && v.Alias->Stream ? v.Alias->UsedSize : v.Entry->UsedSize; }

// The row's size in the listing's share basis.
std::int64_t ShareSize(const TListing &listing, const TRowView &v) {
    const TSizeBasis basis = listing.Options.ShareBasis;
    if (v.Dir) return SubtreeSize(*v.Dir, basis);
    switch (basis) {
    case TSizeBasis::Real: return RealSizeOf(v);
    case TSizeBasis::Allocated: return AllocatedSizeOf(v);
    case TSizeBasis::Used: break;
    }
    return UsedSizeOf(v);
}

std::int64_t ParentIDOf(const TRowView &v) {
    return v.Alias && v.Alias->ParentID >= 0 ? v.Alias->ParentID : v.Entry->ParentID;
}

std::int64_t PermilleOf(const TListing &listing, const TRowView &v) {
    if (!v.Entry || listing.ShareBase <= 0) return -1;
    return Permille(std::max<std::int64_t>(ShareSize(listing, v), 0), listing.ShareBase);
}

// The change of one of the row's sizes since the older scan (0 without one).
std::int64_t ChangeOf(const TVolumeAnalysis &a, const TListing &listing, const TRowView &v, TColumn c) {
    const TEntryBaseline *baseline = listing.Options.Baseline.get();
    if (!baseline || !v.Entry || static_cast<std::size_t>(v.FileIndex) >= baseline->Old.size()) return 0;
    const TDiffSums change = SumsChange(baseline->Old[static_cast<std::size_t>(v.FileIndex)], EntrySums(a, v.FileIndex));
    return c == TColumn::RealSizeChange ? change.Real : c == TColumn::AllocatedSizeChange ? change.Allocated : change.Used;
}

// A count with the regional thousands separators.
void AppendCount(std::int64_t n, const TNumberFormat &format, std::string &out) {
    EmitWhole(static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)), false, format,
              [&out](const char *text, std::size_t length) { out.append(text, length); });
}

// The text of column c of a resolved row; nothing for a row without entry.
void AppendCellOf(const TVolumeAnalysis &a, const TListing &listing, const TRowView &v, TColumn c, std::string &out) {
    if (!v.Entry) return;
    const TFileID &e = *v.Entry;
    const TDirTotals *d = v.Dir;
    auto size = [&](std::int64_t value) {
        // The common case of an export, without a call.
        if (IsPlainNumber(value, listing.Options.SizeUnit, listing.Format)) AppendInt(value, out);
        else
            AppendSizeText(value, listing.Options.SizeUnit, listing.Format, out);
    };
    switch (c) {
    case TColumn::ID: AppendInt(e.ID, out); break;
    case TColumn::BaseID: AppendInt(e.BaseID, out); break;
    case TColumn::ParentID: AppendInt(ParentIDOf(v), out); break;
    case TColumn::Name:
        if (v.Alias) {
            const std::string &path = v.Alias->Path;
            if (listing.Options.IncludePath) out.append(listing.DrivePrefix).append(path);
            else
                out.append(path, std::min(v.Alias->NameAt, path.size()));
        } else if (listing.Options.IncludePath) {
            out.append(listing.DrivePrefix);
            a.FileIDs()->AppendPathUtf8(v.FileIndex, out);
        } else {
            platform::AppendUtf8(a.FileIDs()->Name(v.FileIndex), out);
        }
        break;
    case TColumn::RealSizeFiles: size(d ? d->RealSizeFiles : RealSizeOf(v)); break;
    case TColumn::AllocatedSizeFiles: size(d ? d->AllocatedSizeFiles : AllocatedSizeOf(v)); break;
    case TColumn::UsedSizeFiles: size(d ? d->UsedSizeFiles : UsedSizeOf(v)); break;
    case TColumn::RealSizeSubdirs:
        if (d) size(d->RealSizeSubdirs);
        break;
    case TColumn::AllocatedSizeSubdirs:
        if (d) size(d->AllocatedSizeSubdirs);
        break;
    case TColumn::UsedSizeSubdirs:
        if (d) size(d->UsedSizeSubdirs);
        break;
    case TColumn::UsedSizeDirs:
        if (d) size(e.UsedSize);
        break;
    case TColumn::Type: out.append(d ? "DIR" : "FILE"); break;
    case TColumn::Flags: {
        char buf[16];
        const std::vector<TFileDetails> &details = a.FileIDs()->Details;
        const std::size_t k = static_cast<std::size_t>(v.FileIndex);
        const int n =
            std::snprintf(buf, sizeof buf, "%.8X", k < details.size() ? static_cast<unsigned>(details[k].Flags) : 0u);
        out.append(buf, static_cast<std::size_t>(n));
        break;
    }
    case TColumn::Share: AppendShare(PermilleOf(listing, v), listing.Format, out); break;
    case TColumn::Files:
        if (d) AppendCount(d->Files, listing.Format, out);
        break;
    case TColumn::Folders:
        if (d) AppendCount(d->Folders, listing.Format, out);
        break;
    case TColumn::RealSizeChange:
    case TColumn::AllocatedSizeChange:
    case TColumn::UsedSizeChange:
        if (listing.Options.Baseline)
            AppendSignedSize(ChangeOf(a, listing, v, c), listing.Options.SizeUnit, listing.Format, out);
        break;
    }
}

} // namespace

void AppendCellText(const TVolumeAnalysis &a, const TListing &listing, std::size_t r, int c, std::string &out) {
    if (c < 0 || c >= kGridColumnCount) return;
    AppendCellOf(a, listing, ViewOf(a, listing, r), static_cast<TColumn>(c), out);
}

void AppendExportLine(const TVolumeAnalysis &a, const TListing &listing, std::size_t r, std::string &out) {
    const TRowView v = ViewOf(a, listing, r);
    AppendExportLine([&](TColumn c, std::string &text) { AppendCellOf(a, listing, v, c, text); }, out);
}

void PrefetchRowsAhead(const TVolumeAnalysis &a, const TListing &listing, std::size_t r, std::size_t to) {
    if (!TablesReady(a)) return;
    // A row's line needs its directory row, then its entry, then the texts
    // the entry points to: each is asked for a few rows before it is needed.
    // The requests go out a block at a time from a short loop: a request for
    // an entry far from the last one waits for its address to be translated,
    // and only requests close together in the code wait side by side.
    constexpr std::size_t kBlock = 16;
    if (r % kBlock != 0) return;
    auto entryOf = [&](std::size_t k) -> std::int32_t {
        const TListingRow row = listing.Rows[k];
        if (row == kEmptyRow) return -1;
        const std::size_t index = row & ~kDirRowFlag;
        if (!(row & kDirRowFlag)) return static_cast<std::int32_t>(index);
        return index < a.Dirs().size() ? a.Dirs()[index].FileIndex : -1;
    };
    auto block = [&](std::size_t ahead) {
        return std::pair(std::min(to, r + ahead * kBlock), std::min(to, r + (ahead + 1) * kBlock));
    };
    for (auto [k, end] = block(4); k < end; ++k) {
        const TListingRow row = listing.Rows[k];
        const std::size_t index = row & ~kDirRowFlag;
        if (row != kEmptyRow && (row & kDirRowFlag) && index < a.Dirs().size()) platform::Prefetch(&a.Dirs()[index]);
    }
    for (int stage = 0; stage < 3; ++stage)
        for (auto [k, end] = block(static_cast<std::size_t>(3 - stage)); k < end; ++k)
            a.FileIDs()->PrefetchPath(entryOf(k), stage);
}

void AppendExportLines(const TVolumeAnalysis &a, const TListing &listing, std::size_t from, std::size_t to,
                       std::string &out) {
    to = std::min(to, listing.Rows.size());
    for (std::size_t r = from; r < to; ++r) {
        PrefetchRowsAhead(a, listing, r, to);
        AppendExportLine(a, listing, r, out);
        out.append("\r\n");
    }
}

std::string CellText(const TVolumeAnalysis &a, const TListing &listing, std::size_t r, int c) {
    std::string out;
    AppendCellText(a, listing, r, c, out);
    return out;
}

std::int64_t Permille(std::int64_t part, std::int64_t whole) {
    if (whole <= 0) return -1;
    // Rounded half up, in 128 bits: a size times 2000 passes 64 bits.
    const __int128 base = whole;
    return static_cast<std::int64_t>((static_cast<__int128>(part) * 2000 + base) / (2 * base));
}

void AppendShare(std::int64_t permille, const TNumberFormat &format, std::string &out) {
    if (permille < 0) return;
    AppendInt(permille / 10, out);
    out.append(format.Decimal);
    out.push_back(static_cast<char>('0' + permille % 10));
    out.append(" %");
}

std::int64_t SharePermille(const TVolumeAnalysis &a, const TListing &listing, std::size_t r) {
    return PermilleOf(listing, ViewOf(a, listing, r));
}

std::int64_t CellValue(const TVolumeAnalysis &a, const TListing &listing, std::size_t r, TColumn c) {
    const TRowView v = ViewOf(a, listing, r);
    if (!v.Entry) return -1;
    const TFileID &e = *v.Entry;
    const TDirTotals *d = v.Dir;
    switch (c) {
    case TColumn::ID: return e.ID;
    case TColumn::BaseID: return e.BaseID;
    case TColumn::ParentID: return ParentIDOf(v);
    case TColumn::RealSizeFiles: return d ? d->RealSizeFiles : RealSizeOf(v);
    case TColumn::AllocatedSizeFiles: return d ? d->AllocatedSizeFiles : AllocatedSizeOf(v);
    case TColumn::UsedSizeFiles: return d ? d->UsedSizeFiles : UsedSizeOf(v);
    case TColumn::RealSizeSubdirs: return d ? d->RealSizeSubdirs : -1;
    case TColumn::AllocatedSizeSubdirs: return d ? d->AllocatedSizeSubdirs : -1;
    case TColumn::UsedSizeSubdirs: return d ? d->UsedSizeSubdirs : -1;
    case TColumn::UsedSizeDirs: return d ? e.UsedSize : -1;
    case TColumn::Flags: {
        const std::size_t k = static_cast<std::size_t>(v.FileIndex);
        return k < a.FileIDs()->Details.size() ? a.FileIDs()->Details[k].Flags : 0;
    }
    case TColumn::Share: return listing.ShareBase > 0 ? ShareSize(listing, v) : -1;
    case TColumn::Files: return d ? d->Files : -1;
    case TColumn::Folders: return d ? d->Folders : -1;
    case TColumn::RealSizeChange:
    case TColumn::AllocatedSizeChange:
    case TColumn::UsedSizeChange: return ChangeOf(a, listing, v, c);
    case TColumn::Name:
    case TColumn::Type: break;
    }
    return -1;
}

std::int32_t RowFileIndex(const TVolumeAnalysis &a, const TListing &listing, std::size_t r) {
    return ViewOf(a, listing, r).FileIndex;
}

std::string RowFullPath(const TVolumeAnalysis &a, const TListing &listing, std::size_t r) {
    const TRowView v = ViewOf(a, listing, r);
    std::string out;
    if (!v.Entry) return out;
    out = listing.DrivePrefix;
    if (v.Alias) out.append(v.Alias->Path);
    else
        a.FileIDs()->AppendPathUtf8(v.FileIndex, out);
    return out;
}

std::string DescribeFilterEffect(const TFilterEffect &effect) {
    const TNumberFormat &format = TNumberFormat::System();
    static const char *const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    const double bytes = static_cast<double>(std::max<std::int64_t>(effect.Bytes, 0));
    int k = 0;
    while (k < 4 && bytes >= std::ldexp(1.0, 10 * (k + 1))) ++k;
    // Tenths of the unit, rounded half up.
    const auto tenths = static_cast<std::int64_t>(std::floor(bytes * 10 / std::ldexp(1.0, 10 * k) + 0.5));
    std::string size = SizeText(tenths / 10, 'B', format.Group, format.Decimal);
    if (k > 0) size += format.Decimal + std::to_string(tenths % 10);
    return "filter hides " + SizeText(effect.Files, 'B', format.Group, format.Decimal) +
           (effect.Files == 1 ? " file, " : " files, ") + size + " " + kUnits[k];
}
