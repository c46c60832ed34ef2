// One pass over the scanned volume's tree that feeds every sink of an export.
#pragma once

#include "Analysis.h"
#include "ExportSink.h"

#include <vector>

class TExportWalk {
public:
    // The tables of a finished scan; they must outlive the walk.
    explicit TExportWalk(const TVolumeAnalysis &analysis);
    // Hands volume, then every file and directory below the root, depth
    // first, to each sink, and finishes them. False at the first sink that
    // fails (errno set).
    bool Run(const TExportVolume &volume, const std::vector<TExportSink *> &sinks);

private:
    const TVolumeAnalysis &a_;
    const TFileIDs &table_;
    std::vector<std::int32_t> rowOfEntry_; // directory row of a file-table entry, -1 for none
    std::vector<std::int32_t> childStart_; // by directory row, into children_
    std::vector<std::int32_t> children_;   // file-table entries, grouped by parent row
    struct TFolded {
        std::int32_t Base;
        std::int64_t Real, Allocated, Used;
    };
    std::vector<TFolded> folded_; // extension records' sizes, by base entry

    std::int32_t EntryOfID(std::int64_t id, const std::vector<std::int32_t> &index) const;
    void IndexChildren();
    void Describe(std::int32_t i, TExportEntry &entry) const;
};
