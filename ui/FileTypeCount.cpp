/*
 * Tallies a finished scan's files by extension in one export walk, and lists the files of one
 * extension from the result. The walk hands each file to a sink, which adds its sizes to its
 * type's totals and notes the type's number under the file's entry index. Table() then sorts the
 * types and renumbers those notes to match. BuildFileTypeListing relies on that: it finds the
 * wanted extension's row and keeps the files whose note equals it, so the table must come from the
 * same analysis.
 */
#include "FileTypeCount.h"

#include "analysis/Analysis.h"
#include "analysis/ExportWalk.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

// Tallies the walk's files by ExtensionOf their names, as the types export's
// tally does, and remembers each file's type. A name's extension is folded
// once per distinct spelling: a volume has few, and millions of files.
class TTypeSink final : public TExportSink {
public:
    explicit TTypeSink(std::size_t entries) : typeOfEntry_(entries, -1) {}
    bool Begin(const TExportVolume &) override { return true; }
    bool Directory(const TExportEntry &) override { return true; }
    bool File(const TExportEntry &e) override {
        const std::size_t dot = e.Name.rfind('.');
        // The key keeps its dot: "a.TXT" gives ".TXT", "a." gives "." and "a" gives an empty key.
        // The member string is assigned anew for each file, so its buffer can be reused.
        spelling_.assign(dot == std::string_view::npos ? std::string_view() : e.Name.substr(dot));
        auto found = typeOfSpelling_.find(spelling_);
        if (found == typeOfSpelling_.end()) found = typeOfSpelling_.emplace(spelling_, TypeOf(e.Name)).first;
        TFileType &type = types_[static_cast<std::size_t>(found->second)];
        ++type.Files;
        type.RealSize += e.RealSize;
        type.AllocatedSize += e.AllocatedSize;
        type.UsedSize += e.UsedSize;
        totalReal_ += e.RealSize;
        // A file whose index has no slot still counts in the totals above; only its note is left
        // out.
        if (e.Index >= 0 && static_cast<std::size_t>(e.Index) < typeOfEntry_.size())
            typeOfEntry_[static_cast<std::size_t>(e.Index)] = found->second;
        return true;
    }
    // Sums do not depend on the order of the files, and only the bare name is read, so the walk is
    // asked for neither tree order nor paths.
    bool TreeOrder() const override { return false; }
    bool Paths() const override { return false; }
    bool Finish() override { return true; }

    // Moves the notes out of the sink, so it can be called only once, after the walk.
    TFileTypesTable Table() {
        // The tally's order: largest real size first, then by extension.
        std::vector<std::int32_t> order(types_.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
        std::sort(order.begin(), order.end(), [this](std::int32_t x, std::int32_t y) {
            const TFileType &a = types_[static_cast<std::size_t>(x)], &b = types_[static_cast<std::size_t>(y)];
            if (a.RealSize != b.RealSize) return a.RealSize > b.RealSize;
            return a.Extension < b.Extension;
        });
        TFileTypesTable t;
        // The inverse of order: real sizes 10, 30, 20 give order {1, 2, 0} and rowOf {2, 0, 1}, so
        // type 0 ends in row 2.
        std::vector<std::int32_t> rowOf(types_.size());
        for (std::size_t r = 0; r < order.size(); ++r) {
            rowOf[static_cast<std::size_t>(order[r])] = static_cast<std::int32_t>(r);
            t.Types.push_back(types_[static_cast<std::size_t>(order[r])]);
        }
        for (std::int32_t &type : typeOfEntry_)
            if (type >= 0) type = rowOf[static_cast<std::size_t>(type)];
        t.TotalRealSize = totalReal_;
        t.TypeOfEntry = std::move(typeOfEntry_);
        return t;
    }

private:
    // The type of a name's folded extension, made on its first file.
    std::int32_t TypeOf(std::string_view name) {
        std::string extension = ExtensionOf(name);
        // The number offered is the index the push_back below will fill; when the extension is
        // already there, emplace changes nothing and its old number is returned.
        const auto [it, added] = typeOfExtension_.emplace(extension, static_cast<std::int32_t>(types_.size()));
        if (added) types_.push_back(TFileType{std::move(extension), 0, 0, 0, 0});
        return it->second;
    }
    std::vector<TFileType> types_;
    std::int64_t totalReal_ = 0;
    std::unordered_map<std::string, std::int32_t> typeOfExtension_, typeOfSpelling_;
    std::string spelling_;
    std::vector<std::int32_t> typeOfEntry_;
};

} // namespace

TFileTypesTable CountFileTypes(const TVolumeAnalysis &analysis) {
    // One slot per file-table entry. FileIDs() is dereferenced unchecked, so the caller makes sure
    // that it is not null.
    TTypeSink sink(static_cast<std::size_t>(analysis.FileIDs()->Count()));
    TExportVolume volume;
    volume.Root = analysis.RootPath;
    TExportWalk(analysis).Run(volume, {&sink});
    return sink.Table();
}

std::shared_ptr<const TListing> BuildFileTypeListing(const TVolumeAnalysis &analysis, const TFileTypesTable &table,
                                                     const std::string &extension, const TListingOptions &options) {
    const auto type = std::find_if(table.Types.begin(), table.Types.end(),
                                   [&](const TFileType &t) { return t.Extension == extension; });
    if (type == table.Types.end()) return nullptr;
    const auto wanted = static_cast<std::int32_t>(type - table.Types.begin());
    auto listing = std::make_shared<TListing>();
    listing->Options = options;
    listing->DrivePrefix = analysis.RootPath.substr(0, 2);
    listing->Caption =
        "Volarix - " + analysis.RootPath + " " + (extension.empty() ? "(no extension)" : "*." + extension);
    if (const std::int32_t root = analysis.RootRow(); root >= 0)
        listing->ShareBase = SubtreeSize(analysis.Dirs()[static_cast<std::size_t>(root)], options.ShareBasis);
    // The files keep the order of FileOrder(). Entries noted as -1 never match, since wanted is at
    // least 0.
    for (const std::int32_t k : analysis.FileOrder())
        if (k >= 0 && static_cast<std::size_t>(k) < table.TypeOfEntry.size() &&
            table.TypeOfEntry[static_cast<std::size_t>(k)] == wanted)
            listing->Rows.push_back(static_cast<TListingRow>(k));
    // Counted before the placeholder row goes in, so an empty listing reports 0 files.
    listing->FileCount = static_cast<std::int32_t>(listing->Rows.size());
    listing->Status = std::to_string(listing->FileCount) + " files and 0 directories found";
    // The grid always keeps one data row.
    if (listing->Rows.empty()) listing->Rows.push_back(kEmptyRow);
    return listing;
}
