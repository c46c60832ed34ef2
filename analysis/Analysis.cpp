// The scan: the drive choice, the reading of the volume and the order of the
// steps after it, with the progress it reports. The folder steps are in
// FolderSums.cpp, the file order's sort in RankSort.cpp.
#include "Analysis.h"

#include "platform/drives/DriveTable.h"
#include "platform/Workers.h"

#include <algorithm>
#include <utility>

namespace {

// Raises a flag for the lifetime of the object.
class TFlagGuard {
public:
    explicit TFlagGuard(bool &flag) : flag_(flag) { flag_ = true; }
    ~TFlagGuard() { flag_ = false; }
    TFlagGuard(const TFlagGuard &) = delete;
    TFlagGuard &operator=(const TFlagGuard &) = delete;

private:
    bool &flag_;
};

} // namespace

bool TVolumeAnalysis::ChooseDrive(const std::string &root) {
    RootPath = root;
    VolumePath = GetVolumeNameForDrive(RootPath);
    ScanDone = false;
    // Each choice reads the volume afresh: a device may have changed since.
    if (!root.empty()) platform::ForgetImage(root[0]);
    FailureReason = root.empty() ? std::string() : platform::DescribeProblem(root[0]);
    chosenScan_.reset();
    const auto drive = root.empty() ? std::nullopt : platform::FindDrive(root[0]);
    if (VolumePath.empty() || !FailureReason.empty() || (drive && drive->SavedScan && !ChooseSavedScan(drive->SourcePath))) {
        RootPath.clear();
        VolumePath.clear();
        return false;
    }
    if (chosenScan_) return true;
    TNTFSVolume probe(RootPath);
    ClusterSize = static_cast<std::int32_t>(probe.BytesPerCluster);
    return true;
}

// The file is read whole now: a damaged or foreign one is a failed choice.
bool TVolumeAnalysis::ChooseSavedScan(const std::string &path) {
    auto scan = std::make_unique<TSavedScan>();
    if (!ReadSavedScan(path, *scan, FailureReason, KeepRecordExtras)) return false;
    ClusterSize = scan->Facts.ClusterSize;
    platform::SetSavedScanFacts(RootPath[0], scan->Facts.Label, scan->Facts.Serial);
    chosenScan_ = std::move(scan);
    return true;
}

// The steps of ReadVolume for a saved scan: its table is read, not walked.
bool TVolumeAnalysis::ReadSavedScanDrive() {
    auto scan = std::move(chosenScan_);
    if (!scan) {
        // Read again (Scan again): the file may have changed meanwhile.
        scan = std::make_unique<TSavedScan>();
        const auto drive = platform::FindDrive(RootPath[0]);
        if (!drive) FailureReason = "no such drive";
        if (!drive || !ReadSavedScan(drive->SourcePath, *scan, FailureReason, KeepRecordExtras)) return false;
    }
    Report(TScanStep::ReadStarted);
    Report(TScanStep::Enumerating);
    ClusterSize = scan->Facts.ClusterSize;
    TakeFileTable(std::move(scan->Table));
    ReadProblems = {scan->Facts.UnreadableRecords, scan->Facts.UnreachableMftBytes, scan->Facts.SourceDamage};
    savedFacts_ = std::make_unique<TScanFacts>(std::move(scan->Facts));
    if (aheadSlot_) StartFileOrderAhead(*aheadSlot_);
    Report(TScanStep::ParsingDirectories);
    Report(TScanStep::CalculatingSizes);
    Report(TScanStep::ReadDone);
    ScanDone = true;
    return true;
}

void TVolumeAnalysis::ClearTables() {
    volume_.reset();
    savedFacts_.reset();
    fileIDs_.reset();
    ReadProblems = {};
    filterEffect_ = {};
    // Swapped out, not cleared: the memory goes too.
    folders_.Clear();
    std::vector<std::int32_t>().swap(fileOrder_);
}

void TVolumeAnalysis::BuildDirectoryTable() {
    if (fileIDs_) folders_.Make(*fileIDs_);
    else
        folders_.Clear();
}

void TVolumeAnalysis::Drop() {
    ClearTables();
    chosenScan_.reset();
    RootPath.clear();
    VolumePath.clear();
    ClusterSize = 0;
    ScanDone = false;
    Scanning = false;
}

void TVolumeAnalysis::CloseVolume() {
    if (volume_) volume_->CloseVolume();
}

std::vector<std::vector<TFileNameAt>> TVolumeAnalysis::ReadNames(std::span<const std::int64_t> bases) const {
    std::vector<std::vector<TFileNameAt>> names(bases.size());
    if (!volume_ || Scanning || !volume_->OpenVolume()) return names;
    for (std::size_t k = 0; k < bases.size(); ++k) volume_->ReadNames(bases[k], names[k]);
    volume_->CloseVolume();
    return names;
}

void TVolumeAnalysis::TakeFileTable(std::unique_ptr<TFileIDs> table) {
    ClearTables();
    fileIDs_ = std::move(table);
    ScanDone = fileIDs_ != nullptr;
}

// The file order made on other cores: it depends only on the sizes the walk
// read, which the folder steps leave alone. The calls of the sort procedure
// are counted, so SortFiles can make the same hook calls afterwards.
class TVolumeAnalysis::TFileOrderAhead {
public:
    explicit TFileOrderAhead(const TFileIDs &table) : table_(table), count_(table.Count()) {
        worker_.Start([this](std::stop_token stop) {
            order_.resize(static_cast<std::size_t>(count_));
            for (std::int32_t k = 0; k < count_; ++k) order_[static_cast<std::size_t>(k)] = k;
            SortBySizes(
                table_, order_,
                [this, stop] {
                    if (stop.stop_requested()) return false;
                    ++calls_;
                    return true;
                },
                2);
        });
    }
    TFileOrderAhead(const TFileOrderAhead &) = delete;
    TFileOrderAhead &operator=(const TFileOrderAhead &) = delete;

    // Waits for the order; false when it is not the one of this table.
    bool Take(const TFileIDs *table, std::vector<std::int32_t> &order, std::int64_t &calls) {
        worker_.Join();
        if (table != &table_ || table->Count() != count_ || order_.size() != static_cast<std::size_t>(count_))
            return false;
        order.swap(order_);
        calls = calls_;
        return true;
    }

private:
    const TFileIDs &table_;
    const std::int32_t count_;
    // Written by the worker, read only after it is joined.
    std::vector<std::int32_t> order_;
    std::int64_t calls_ = 0;
    // Last: stopped and joined before the rest goes.
    TWorkers worker_;
};

void TVolumeAnalysis::StartFileOrderAhead(std::unique_ptr<TFileOrderAhead> &ahead) {
    if (OrderFiles && fileIDs_ && fileIDs_->Count() >= std::max(SortAheadFrom, 2) && TWorkers::SecondCore())
        ahead = std::make_unique<TFileOrderAhead>(*fileIDs_);
}

bool TVolumeAnalysis::ScanDrive() {
    // A command run from inside the scan's message handling must not start
    // a second scan over the tables this one is building.
    if (Scanning) return true;
    TFlagGuard scanning(Scanning);
    // The order is started as soon as the sizes are read (inside ReadVolume
    // when the walk measured them all) and taken by SortFiles.
    std::unique_ptr<TFileOrderAhead> ahead;
    struct TForget {
        TVolumeAnalysis &A;
        ~TForget() {
            A.orderAhead_ = nullptr;
            A.aheadSlot_ = nullptr;
        }
    } forget{*this};
    aheadSlot_ = &ahead;
    const bool read = ReadVolume();
    aheadSlot_ = nullptr;
    if (!read) return false;
    if (Hooks.VolumeRead) Hooks.VolumeRead();
    if (!ahead) StartFileOrderAhead(ahead);
    orderAhead_ = ahead.get();
    RunFolderSteps();
    return !OrderFiles || SortFiles();
}

void TVolumeAnalysis::HideFiltered() {
    if (!fileIDs_ || RootPath.empty()) return;
    folders_.Hide(HiddenEntries(*fileIDs_, Filter, RootPath[0], filterEffect_));
}

void TVolumeAnalysis::RunFolderSteps() {
    HideFiltered();
    BuildDirectoryTable();
    AccumulateFiles();
    RollUpSubtrees();
    SortDirectoriesBySize();
}

bool TVolumeAnalysis::ApplyFilter() {
    if (Scanning || !ScanDone || !fileIDs_) return false;
    TFlagGuard scanning(Scanning);
    RunFolderSteps();
    return true;
}

void TVolumeAnalysis::Report(TScanStep step) {
    Progress.Step = step;
    if (Hooks.Progressed) Hooks.Progressed(Progress);
}

bool TVolumeAnalysis::ReadVolume() {
    ScanDone = false;
    FailureReason.clear();
    if (RootPath.empty()) return true;
    // The folder tables and orders point into the old file table.
    ClearTables();
    if (const auto drive = platform::FindDrive(RootPath[0]); drive && drive->SavedScan) return ReadSavedScanDrive();
    volume_ = std::make_unique<TNTFSVolume>(RootPath);
    fileIDs_ = std::make_unique<TFileIDs>();
    fileIDs_->KeepExtras = KeepRecordExtras;
    volume_->Progress = 0;
    Report(TScanStep::ReadStarted);
    Report(TScanStep::Enumerating);
    if (!volume_->EnumerateFiles(*fileIDs_, Hooks.Pump)) return false;
    // Records the walk could not read, and those past the source's end it
    // was never offered.
    const platform::UnreachableMft beyond = platform::UnreachableMftOf(RootPath[0]);
    ReadProblems = {volume_->UnreadableRecords + beyond.Records, beyond.Bytes, platform::SourceDamage(RootPath[0])};
    // Sizes measured by the walk are final: the file order can start now.
    if (aheadSlot_ && fileIDs_->UsedSizesKnown) StartFileOrderAhead(*aheadSlot_);
    Report(TScanStep::ParsingDirectories);
    fileIDs_->BuildPaths();
    fileIDs_->TrimNames();
    Report(TScanStep::CalculatingSizes);
    volume_->ComputeUsedSizes(*fileIDs_);
    Report(TScanStep::ReadDone);
    ScanDone = true;
    return true;
}

bool TVolumeAnalysis::SortFiles() {
    const std::int32_t n = fileIDs_ ? fileIDs_->Count() : 0;
    fileOrder_.resize(static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k) fileOrder_[static_cast<std::size_t>(k)] = k;
    std::int64_t calls = 0;
    Progress.SortTurns = 0;
    Report(TScanStep::SortingFiles);
    if (n < 2) return true;
    auto onCall = [&] {
        ++calls;
        if (calls % 100 != 0) return true;
        ++Progress.SortTurns;
        Report(TScanStep::SortingFiles);
        return !Hooks.Pump || Hooks.Pump();
    };
    std::int64_t madeCalls = 0;
    if (TFileOrderAhead *ahead = orderAhead_) {
        orderAhead_ = nullptr;
        if (ahead->Take(fileIDs_.get(), fileOrder_, madeCalls)) {
            for (std::int64_t k = 0; k < madeCalls; ++k)
                if (!onCall()) return false;
            return true;
        }
    }
    return SortBySizes(*fileIDs_, fileOrder_, onCall, TWorkers::SecondCore() ? 2 : 1);
}
