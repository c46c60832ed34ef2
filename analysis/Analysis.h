// The scanned volume's tables and the steps that build them. The main window
// owns one TVolumeAnalysis; the headless export uses one of its own.
#pragma once

#include "ReadProblems.h"
#include "volume/NTFSQuery.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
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
    // Files and directories in the subtree below this one (itself left out),
    // each record once, as the sums count them.
    std::int32_t Files = 0;
    std::int32_t Folders = 0;
};

// Where a scan stands. The scan reports each change of its TScanProgress;
// the window and the terminal line show it in their own words.
enum class TScanStep {
    ReadStarted,        // the volume is open for the walk; Volume->Progress is 0
    Enumerating,        // the records are walked; Volume->Progress moves
    ParsingDirectories, // the paths are made
    CalculatingSizes,   // the used sizes are read
    ReadDone,           // the reading has ended
    SortingFiles,       // the files are put in size order; SortTurns moves
};

struct TScanProgress {
    TScanStep Step = TScanStep::ReadStarted;
    // One turn per 100 calls of the file sort's procedure, from 0.
    std::int64_t SortTurns = 0;
};

// What the front end lends the analysis while it runs.
struct TAnalysisHooks {
    // Let the event loop run (may itself decide to do nothing when called too
    // often); false asks the running step to stop: it returns early, and the
    // steps after it do not run.
    TPump ProcessMessages;
    // Told each change of the scan's progress, the value to show.
    std::function<void(const TScanProgress &)> Progressed;
    // Called once the file table is read, before the folder steps run; work
    // that only reads the table may start on the side then.
    std::function<void()> VolumeRead;
};

class TVolumeAnalysis {
public:
    std::string RootPath; // "C:\" or empty
    std::string VolumePath;
    std::int32_t ClusterSize = 0;
    bool ScanDone = false;
    // Why the last drive choice failed; empty when it did not or no reason
    // is known.
    std::string FailureReason;
    // True while ReadVolume or the rest of a scan runs: commands that would
    // replace or read the tables must be refused then.
    bool Scanning = false;
    // Set before a scan whose table feeds a whole-volume export: the table
    // then keeps what only those read (TRecordExtras).
    bool KeepRecordExtras = false;
    // Cleared before a scan whose tables feed only a whole-volume export,
    // which walks the tree: the files are then not put in size order.
    bool OrderFiles = true;

    // What the last scan could not read of its volume.
    TReadProblems ReadProblems;

    std::unique_ptr<TNTFSVolume> Volume;
    std::unique_ptr<TFileIDs> FileIDs;
    std::vector<TDirTotals> Dirs;
    std::vector<std::int32_t> DirsByParent;
    std::vector<std::int32_t> FileOrder;

    TAnalysisHooks Hooks;
    // The last progress reported.
    TScanProgress Progress;

    // The drive choice: RootPath, VolumePath and ClusterSize for root ("C:\");
    // false (RootPath and VolumePath cleared) when the drive has no volume.
    // A drive whose volume cannot be scanned (not NTFS, unreadable) is a
    // failed choice too, with FailureReason set.
    bool ChooseDrive(const std::string &root);
    // Frees the volume object and every table and forgets the drive: what a
    // stopped or failed scan leaves behind.
    void Drop();

    // The steps of a scan (ReadVolume .. SortFiles); the caller then shows
    // the volume-wide listing. False when ProcessMessages asked to stop: the
    // tables are then half built. Asked for while a scan runs, it does nothing.
    bool ScanDrive();
    bool ReadVolume();
    void BuildDirectoryTable();
    std::int32_t IndexOfDirectory(std::int64_t id) const;
    void AccumulateFiles();
    void SortDirectoriesByParent();
    std::int32_t FirstChild(std::int32_t id) const;
    std::int32_t NextChild(std::int32_t id, std::int32_t k) const;
    void RollUpDirectory(std::int32_t k);
    void RollUpSubtrees();
    void SortDirectoriesBySize();
    bool SortFiles();

    // Parent ID of the row at position k of DirsByParent.
    std::int64_t ParentOfPosition(std::int32_t k) const;

    // A scan of at least this many entries sorts the files on other cores
    // while the folder steps run; SortFiles then takes that order, with the
    // same calls of the hooks. Tests lower it.
    std::int32_t SortAheadFrom = std::int32_t{1} << 16;

private:
    void Report(TScanStep step);
    class TFileOrderAhead;
    TFileOrderAhead *orderAhead_ = nullptr;
    std::unique_ptr<TFileOrderAhead> *aheadSlot_ = nullptr;
    void StartFileOrderAhead(std::unique_ptr<TFileOrderAhead> &ahead);
};

// Runs a sort's onCall: one that answers (bool) may stop the sort, one
// without an answer never does.
template <class OnCall> bool GoOnAfter(OnCall &onCall) {
    if constexpr (std::is_void_v<decltype(onCall())>) {
        onCall();
        return true;
    } else {
        return static_cast<bool>(onCall());
    }
}

// The quicksort every order of the program uses, written over its two scans:
// scanUp(i, p) moves i right past the elements that belong before or with the
// pivot at p, scanDown(j, p) moves j left past those that belong after or
// with it. onCall runs once for every call of the sort procedure (the first
// and every recursive one); the larger part is sorted in a loop rather than by
// recursion, so the depth stays logarithmic while the calls counted, the
// exchanges made and the result are those of the recursive procedure. When
// onCall answers false the sort stops there and returns false.
// handOff(L, R) may take the smaller part to sort it elsewhere (true) instead
// of this call sorting it: parts never share an element, so any order of
// sorting them gives the same result.
template <class ScanUp, class ScanDown, class Exchange, class OnCall, class HandOff>
bool QuickSortScans(std::int32_t L, std::int32_t R, ScanUp &&scanUp, ScanDown &&scanDown, Exchange &&exchange,
                    OnCall &&onCall, HandOff &&handOff) {
    while (L < R) {
        if (!GoOnAfter(onCall)) return false;
        std::int32_t p = L + static_cast<std::int32_t>(static_cast<std::uint32_t>(R - L) / 2);
        std::int32_t i = L, j = R;
        bool swapped;
        do {
            swapped = false;
            i = scanUp(i, p);
            j = scanDown(j, p);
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
                if (!handOff(L, p - 1) && !QuickSortScans(L, p - 1, scanUp, scanDown, exchange, onCall, handOff))
                    return false;
                L = p + 1;
            } else {
                if (!handOff(p + 1, R) && !QuickSortScans(p + 1, R, scanUp, scanDown, exchange, onCall, handOff))
                    return false;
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
    return true;
}

template <class ScanUp, class ScanDown, class Exchange, class OnCall>
bool QuickSortScans(std::int32_t L, std::int32_t R, ScanUp &&scanUp, ScanDown &&scanDown, Exchange &&exchange,
                    OnCall &&onCall) {
    return QuickSortScans(L, R, scanUp, scanDown, exchange, onCall, [](std::int32_t, std::int32_t) { return false; });
}

// The same with a comparison of two positions (-1: the first belongs before
// the second, 0: either way, 1: after), as a template so the comparisons of
// a large sort are not calls through std::function.
template <class Compare, class Exchange, class OnCall>
bool QuickSortWith(std::int32_t L, std::int32_t R, Compare &&compare, Exchange &&exchange, OnCall &&onCall) {
    return QuickSortScans(
        L, R,
        [&compare](std::int32_t i, std::int32_t p) {
            while (i < p && compare(i, p) <= 0) ++i;
            return i;
        },
        [&compare](std::int32_t j, std::int32_t p) {
            while (j > p && compare(j, p) >= 0) --j;
            return j;
        },
        exchange, onCall);
}

// How many threads a large sort may use, and from which part size on a part
// is worth handing to another thread.
struct TSortSharing {
    int Threads = 1;
    std::int32_t SharedFrom = 1024;
};

// The quicksort over elements compared by a rank (lower rank first), with
// the index array moving alongside: the same comparisons, exchanges and calls
// as QuickSortWith on those ranks, so the same order. onCall runs on the
// calling thread once for every call of the procedure, whichever thread made
// it. When it answers false the sort stops and returns false, the order left
// half made; an exception from it stops the other threads and leaves the sort.
bool SortByRank(std::vector<std::uint32_t> &rank, std::vector<std::int32_t> &index, const TPump &onCall,
                const TSortSharing &sharing = {});
