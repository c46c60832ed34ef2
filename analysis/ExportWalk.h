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
    // first (by record number when no sink needs the tree order), to each
    // sink, and finishes them. False at the first sink that fails (errno set).
    bool Run(const TExportVolume &volume, const std::vector<TExportSink *> &sinks);
    // With a second core the tree is walked on it, a batch of entries
    // ahead of the sinks, from this many file-table entries on.
    std::size_t PipeFrom = 1 << 14;

private:
    enum class TEvent : std::uint8_t { Directory, EndDirectory, File };
    class TPipe;
    const TVolumeAnalysis &a_;
    const TFileIDs &table_;
    struct TFolded {
        std::int32_t Base;
        std::int64_t Real, Allocated, Used;
    };
    std::vector<TFolded> folded_; // extension records' sizes, by base entry
    bool paths_ = true;           // whether a sink reads the paths

    void FoldExtensions();
    void Describe(std::int32_t i, TExportEntry &entry) const;
    // Every event of the tree, in order, to emit(TEvent, const TExportEntry &);
    // false as soon as emit answers false.
    template <class Emit> bool Walk(const TExportVolume &volume, Emit &&emit) const;
    // The same entries with the same paths, by ascending record number, and
    // no EndDirectory.
    template <class Emit> bool WalkByRecord(const TExportVolume &volume, Emit &&emit) const;
    template <class Emit> bool Produce(const TExportVolume &volume, bool treeOrder, Emit &&emit) const {
        return treeOrder ? Walk(volume, emit) : WalkByRecord(volume, emit);
    }
    // Entry positions by ascending record number.
    std::vector<std::int32_t> EntriesByRecord() const;
    static bool Feed(const std::vector<TExportSink *> &sinks, TEvent event, const TExportEntry &entry);
};
