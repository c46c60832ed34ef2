// Which of an entry's three sizes the Share column and the treemap measure.
#pragma once

enum class TSizeBasis { Real, Allocated, Used };

// "real size", "allocated size", "used size".
constexpr const char *SizeBasisName(TSizeBasis basis) {
    switch (basis) {
    case TSizeBasis::Real: return "real size";
    case TSizeBasis::Allocated: return "allocated size";
    case TSizeBasis::Used: break;
    }
    return "used size";
}

// The size in basis of a directory's whole subtree (a TDirTotals).
template <class Totals> auto SubtreeSize(const Totals &d, TSizeBasis basis) {
    switch (basis) {
    case TSizeBasis::Real: return d.RealSizeSubdirs;
    case TSizeBasis::Allocated: return d.AllocatedSizeSubdirs;
    case TSizeBasis::Used: break;
    }
    return d.UsedSizeSubdirs;
}

// The size in basis of one file-table entry (a TFileID).
template <class Entry> auto EntrySize(const Entry &e, TSizeBasis basis) {
    switch (basis) {
    case TSizeBasis::Real: return e.RealSize;
    case TSizeBasis::Allocated: return e.AllocatedSize;
    case TSizeBasis::Used: break;
    }
    return e.UsedSize;
}
