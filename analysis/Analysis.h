// The scanned volume's tables and the steps that build them. The main window
// owns one TVolumeAnalysis; the headless export uses one of its own.
#pragma once

#include "volume/NTFSQuery.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TDirTotals {
    std::int32_t FileIndex = 0;
    std::int64_t ID = 0;
    std::int64_t RealSizeFiles = 0;
    std::int64_t AllocatedSizeFiles = 0;
    std::int64_t UsedSizeFiles = 0;
    std::int64_t RealSizeSubdirs = 0;
    std::int64_t AllocatedSizeSubdirs = 0;
    std::int64_t UsedSizeSubdirs = 0;
};

struct THistory {
    std::int32_t ID = 0;
    std::string Path;
};

// What the front end lends the analysis while it runs.
struct TAnalysisHooks {
    // Let the event loop run (may itself decide to do nothing when called too often).
    std::function<void()> ProcessMessages;
    // Simple text of the status bar.
    std::function<void(const std::string &)> SetStatusText;
    // Progress window: caption, show/hide, bar reset; timer on/off.
    std::function<void(const std::string &)> SetProgressCaption;
    std::function<void(bool visible)> ShowProgress;
    std::function<void()> ResetProgressbar;
    std::function<void(bool enabled)> EnableTimer;
};

class TVolumeAnalysis {
public:
    std::string RootPath;      // "C:\" or empty
    std::string VolumePath;
    std::int32_t ClusterSize = 0;
    bool ScanDone = false;
    // True while ReadVolume or the rest of a scan runs: commands that would
    // replace or read the tables must be refused then.
    bool Scanning = false;

    std::unique_ptr<TNTFSVolume> Volume;
    std::unique_ptr<TFileIDs> FileIDs;
    std::vector<TDirTotals> Dirs;
    std::vector<std::int32_t> DirsByParent;
    std::vector<std::int32_t> FileOrder;
    std::vector<THistory> History;
    std::int32_t HistoryTop = 0;

    TAnalysisHooks Hooks;

    // The drive choice: RootPath, VolumePath and ClusterSize for root ("C:\");
    // false (RootPath and VolumePath cleared) when the drive has no volume.
    bool ChooseDrive(const std::string &root);

    // Steps 1-8 of a scan (ReadVolume .. ResetHistory); the caller then shows
    // the current history entry.
    void ScanDrive();
    void ReadVolume();
    void BuildDirectoryTable();
    std::int32_t IndexOfDirectory(std::int64_t id) const;
    void AccumulateFiles();
    void SortDirectoriesByParent();
    std::int32_t FirstChild(std::int32_t id) const;
    std::int32_t NextChild(std::int32_t id, std::int32_t k) const;
    void RollUpDirectory(std::int32_t k);
    void RollUpSubtrees();
    void SortDirectoriesBySize();
    void SortFiles();
    void ResetHistory();

    // Parent ID of the row at position k of DirsByParent.
    std::int64_t ParentOfPosition(std::int32_t k) const;
};

// The quicksort every order of the program uses, as a template so the
// comparisons of a large sort are not calls through std::function. onCall
// runs once for every call of the sort procedure (the first and every
// recursive one); the larger part is sorted in a loop rather than by
// recursion, so the depth stays logarithmic while the calls counted, the
// exchanges made and the result are those of the recursive procedure.
template <class Compare, class Exchange, class OnCall>
void QuickSortWith(std::int32_t L, std::int32_t R, Compare &&compare, Exchange &&exchange, OnCall &&onCall) {
    while (L < R) {
        onCall();
        std::int32_t p = L + static_cast<std::int32_t>(static_cast<std::uint32_t>(R - L) / 2);
        std::int32_t i = L, j = R;
        bool swapped;
        do {
            swapped = false;
            while (i < p && compare(i, p) <= 0) ++i;
            while (j > p && compare(j, p) >= 0) --j;
            if (i != j) {
                exchange(i, j);
                swapped = true;
                if (p == i) {
                    p = j;
                    ++i;
                } else if (p == j) {
                    p = i;
                    --j;
                }
            }
        } while (swapped);
        const bool left = L + 1 < p, right = p + 1 < R;
        if (left && right) {
            if (p - L < R - p) {
                QuickSortWith(L, p - 1, compare, exchange, onCall);
                L = p + 1;
            } else {
                QuickSortWith(p + 1, R, compare, exchange, onCall);
                R = p - 1;
            }
        } else if (left) {
            R = p - 1;
        } else if (right) {
            L = p + 1;
        } else {
            break;
        }
    }
}

// The quicksort over elements compared by a rank (lower rank first), with
// the index array moving alongside: the same comparisons, exchanges and calls
// as QuickSortWith on those ranks, with scans that skip runs quickly.
template <class OnCall>
void SortByRank(std::vector<std::uint32_t> &rank, std::vector<std::int32_t> &index, OnCall &&onCall) {
    const std::int32_t n = static_cast<std::int32_t>(rank.size());
    std::uint32_t *r = rank.data();
    // First position in [i, p) whose rank is above v, else p.
    auto scanUp = [r](std::int32_t i, std::int32_t p, std::uint32_t v) {
        while (p - i >= 16) {
            unsigned any = 0;
            for (int k = 0; k < 16; ++k) any |= r[i + k] > v;
            if (any) break;
            i += 16;
        }
        while (i < p && r[i] <= v) ++i;
        return i;
    };
    // Last position in (p, j] whose rank is below v, else p.
    auto scanDown = [r](std::int32_t j, std::int32_t p, std::uint32_t v) {
        while (j - p >= 16) {
            unsigned any = 0;
            for (int k = 0; k < 16; ++k) any |= r[j - k] < v;
            if (any) break;
            j -= 16;
        }
        while (j > p && r[j] >= v) --j;
        return j;
    };
    struct Range {
        std::int32_t L, R;
    };
    std::vector<Range> pending;
    if (n >= 2) pending.push_back({0, n - 1});
    while (!pending.empty()) {
        auto [L, R] = pending.back();
        pending.pop_back();
        while (L < R) {
            onCall();
            std::int32_t p = L + static_cast<std::int32_t>(static_cast<std::uint32_t>(R - L) / 2);
            std::int32_t i = L, j = R;
            bool swapped;
            do {
                swapped = false;
                i = scanUp(i, p, r[p]);
                j = scanDown(j, p, r[p]);
                if (i != j) {
                    std::swap(r[i], r[j]);
                    std::swap(index[static_cast<std::size_t>(i)], index[static_cast<std::size_t>(j)]);
                    swapped = true;
                    if (p == i) {
                        p = j;
                        ++i;
                    } else if (p == j) {
                        p = i;
                        --j;
                    }
                }
            } while (swapped);
            const bool left = L + 1 < p, right = p + 1 < R;
            if (left && right) {
                if (p - L < R - p) {
                    pending.push_back({p + 1, R});
                    R = p - 1;
                } else {
                    pending.push_back({L, p - 1});
                    L = p + 1;
                }
            } else if (left) {
                R = p - 1;
            } else if (right) {
                L = p + 1;
            } else {
                break;
            }
        }
    }
}

// The quicksort every order of the program uses. Elements equal to the pivot
// stay where they are; an element at L with the smallest key never moves.
void QuickSort(std::int32_t L, std::int32_t R, const std::function<int(std::int32_t, std::int32_t)> &compare,
               const std::function<void(std::int32_t, std::int32_t)> &exchange,
               const std::function<void()> &onCall = {});
