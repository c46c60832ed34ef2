// A scan of one volume and the tables it leaves. The main window owns one
// TVolumeAnalysis; the headless export uses one of its own.
#pragma once

#include "FolderSums.h"
#include "ntfs/Layout.h"
#include "RankSort.h"
#include "ReadProblems.h"
#include "ScanFilter.h"
#include "SavedScan.h"
#include "volume/NTFSQuery.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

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
    TPump Pump;
    // Told each change of the scan's progress, the value to show.
    std::function<void(const TScanProgress &)> Progressed;
    // Called once the file table is read, before the folder steps run; work
    // that only reads the table may start on the side then.
    std::function<void()> VolumeRead;
};

// A scan and what it leaves: the file table, one row per folder with its
// sums, the children of every folder and the files in size order. The scan
// builds them once; everyone else reads them through the accessors.
class TVolumeAnalysis {
public:
    std::string RootPath; // "C:\" or empty
    std::string VolumePath;
    std::int32_t ClusterSize = 0;
    bool ScanDone = false;
    // Why the last drive choice or the reading of a scan failed; empty when
    // neither did or no reason is known.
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

    // What the listings, sums, treemap and exports leave out; set before a
    // scan, or changed after one and put in force by ApplyFilter.
    TScanFilter Filter;
    // What the filter in force hides.
    const TFilterEffect &FilterEffect() const { return filterEffect_; }
    // Whether a filter is in force (one that hides something by its nature).
    bool Filtered() const { return folders_.Filtered(); }
    // Whether the filter in force hides entry (then in no listing, no sum).
    bool Hidden(std::int32_t entry) const { return folders_.Hidden(entry); }
    // Puts Filter in force over the tables of the last scan: the folder
    // steps run again, the volume is not read again. False (nothing done)
    // while a scan runs or before one.
    bool ApplyFilter();

    TAnalysisHooks Hooks;
    // The last progress reported.
    TScanProgress Progress;

    // What the saved scan shown says of its volume; nullptr for a volume.
    const TScanFacts *SavedFacts() const { return savedFacts_.get(); }
    // The volume object of the last scan (its progress, record lookups);
    // none for a saved scan.
    const TNTFSVolume *Volume() const { return volume_.get(); }
    // The file table of the last scan; nullptr before one.
    const TFileIDs *FileIDs() const { return fileIDs_.get(); }
    // Every name in folders of each of these base records, read from the
    // volume again (the scan keeps only how many each has): none for a
    // record that cannot be read, and for all of them without a volume (a
    // saved scan) or while a scan runs. Nothing of the tables changes.
    std::vector<std::vector<TFileNameAt>> ReadNames(std::span<const std::int64_t> bases) const;
    // One row per folder: the root, $Extend and the base record of every
    // other directory, largest subtree first once the scan has ended.
    const std::vector<TDirTotals> &Dirs() const { return folders_.Rows(); }
    // Every file-table entry, larger real size first, then larger used size.
    const std::vector<std::int32_t> &FileOrder() const { return fileOrder_; }
    // The file-table entry of a row.
    std::int32_t EntryOfRow(std::int32_t row) const { return Dirs()[static_cast<std::size_t>(row)].FileIndex; }
    // The row of the folder an entry is, -1 when it is none.
    std::int32_t RowOfEntry(std::int32_t entry) const { return folders_.FolderOf(entry); }
    // The row of the folder with record number id, -1 when there is none;
    // answers at every stage of the scan once the rows are made.
    std::int32_t IndexOfDirectory(std::int64_t id) const { return folders_.RowOfID(id); }
    // The entries directly inside the folder of a row, by ascending entry:
    // files and folders, extension records left out, the root in none.
    std::span<const std::int32_t> Children(std::int32_t row) const { return folders_.ChildrenOf(row); }
    // The root's row, -1 when the volume has none.
    std::int32_t RootRow() const { return IndexOfDirectory(ntfs::sysrecord::Root); }

    // The drive choice: RootPath, VolumePath and ClusterSize for root ("C:\");
    // false (RootPath and VolumePath cleared) when the drive has no volume.
    // A drive whose volume cannot be scanned (not NTFS, unreadable) is a
    // failed choice too, with FailureReason set.
    bool ChooseDrive(const std::string &root);
    // Frees the volume object and every table and forgets the drive: what a
    // stopped or failed scan leaves behind.
    void Drop();
    // Ends the volume object's reading (a stopped scan keeps no handle open).
    void CloseVolume();

    // The steps of a scan (ReadVolume .. SortFiles); the caller then shows
    // the volume-wide listing. False when the pump asked to stop, or with
    // FailureReason set when the scan could not be read (a saved scan's file
    // gone or damaged since the choice): the tables are then half built.
    // Asked for while a scan runs, it does nothing.
    bool ScanDrive();
    // Its steps, in their order; each builds on the ones before it.
    bool ReadVolume();
    void BuildDirectoryTable();
    void AccumulateFiles() { folders_.AddFiles(ClusterSize); }
    void RollUpSubtrees() { folders_.RollUp(); }
    void SortDirectoriesBySize() { folders_.SortBySize(); }
    bool SortFiles();
    // In place of ReadVolume: a file table read elsewhere, whole, for the
    // steps after it (the tables of the scan before are dropped).
    void TakeFileTable(std::unique_ptr<TFileIDs> table);

    // A scan of at least this many entries sorts the files on other cores
    // while the folder steps run; SortFiles then takes that order, with the
    // same calls of the hooks. Tests lower it.
    std::int32_t SortAheadFrom = std::int32_t{1} << 16;

private:
    std::unique_ptr<TNTFSVolume> volume_;
    // A saved scan read by the drive choice, taken by the next ReadVolume.
    std::unique_ptr<TSavedScan> chosenScan_;
    std::unique_ptr<TScanFacts> savedFacts_;
    bool ChooseSavedScan(const std::string &path);
    bool ReadSavedScanDrive();
    std::unique_ptr<TFileIDs> fileIDs_;
    TFolderSums folders_;
    std::vector<std::int32_t> fileOrder_;
    TFilterEffect filterEffect_;

    void ClearTables();
    void HideFiltered();
    void RunFolderSteps();
    void Report(TScanStep step);
    class TFileOrderAhead;
    TFileOrderAhead *orderAhead_ = nullptr;
    std::unique_ptr<TFileOrderAhead> *aheadSlot_ = nullptr;
    void StartFileOrderAhead(std::unique_ptr<TFileOrderAhead> &ahead);
};
