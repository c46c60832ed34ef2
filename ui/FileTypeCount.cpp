#include "FileTypeCount.h"

#include "analysis/Analysis.h"
#include "analysis/ExportWalk.h"

#include <map>
#include <string>
#include <utility>

namespace {

// Tallies the walk's files and remembers each one's extension.
class TTypeSink final : public TExportSink {
public:
    explicit TTypeSink(std::size_t entries) : typeOfEntry_(entries, -1) {}
    bool Begin(const TExportVolume &) override { return true; }
    bool Directory(const TExportEntry &) override { return true; }
    bool File(const TExportEntry &e) override {
        tally_.Add(e.Name, e.RealSize, e.AllocatedSize, e.UsedSize);
        extensionOf_.emplace_back(e.Index, ExtensionOf(e.Name));
        return true;
    }
    bool TreeOrder() const override { return false; }
    bool Finish() override { return true; }

    TFileTypesTable Table() {
        TFileTypesTable t;
        t.Types = tally_.Table();
        t.TotalRealSize = tally_.TotalRealSize();
        std::map<std::string, std::int32_t> row;
        for (std::size_t i = 0; i < t.Types.size(); ++i) row[t.Types[i].Extension] = static_cast<std::int32_t>(i);
        for (const auto &[entry, extension] : extensionOf_)
            if (entry >= 0 && static_cast<std::size_t>(entry) < typeOfEntry_.size())
                typeOfEntry_[static_cast<std::size_t>(entry)] = row[extension];
        t.TypeOfEntry = std::move(typeOfEntry_);
        return t;
    }

private:
    TFileTypeTally tally_;
    std::vector<std::pair<std::int32_t, std::string>> extensionOf_;
    std::vector<std::int32_t> typeOfEntry_;
};

} // namespace

TFileTypesTable CountFileTypes(const TVolumeAnalysis &analysis) {
    TTypeSink sink(static_cast<std::size_t>(analysis.FileIDs()->Count()));
    TExportVolume volume;
    volume.Root = analysis.RootPath;
    TExportWalk(analysis).Run(volume, {&sink});
    return sink.Table();
}
