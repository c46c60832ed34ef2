#include "Analysis.h"

#include <algorithm>
#include <utility>

namespace {

// Sums on a damaged volume may exceed 64 bits; they wrap instead of being
// undefined.
inline void AddWrapping(std::int64_t &to, std::int64_t value) {
    to = static_cast<std::int64_t>(static_cast<std::uint64_t>(to) + static_cast<std::uint64_t>(value));
}

void Call(const std::function<void()> &f) {
    if (f) f();
}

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

void QuickSort(std::int32_t L, std::int32_t R, const std::function<int(std::int32_t, std::int32_t)> &compare,
               const std::function<void(std::int32_t, std::int32_t)> &exchange, const std::function<void()> &onCall) {
    QuickSortWith(L, R, compare, exchange, [&] { Call(onCall); });
}

bool TVolumeAnalysis::ChooseDrive(const std::string &root) {
    RootPath = root;
    VolumePath = GetVolumeNameForDrive(RootPath);
    ScanDone = false;
    if (VolumePath.empty()) {
        RootPath.clear();
        return false;
    }
    TNTFSVolume probe(RootPath);
    ClusterSize = static_cast<std::int32_t>(probe.BytesPerCluster);
    return true;
}

void TVolumeAnalysis::ScanDrive() {
    // A command run from inside the scan's message handling must not start
    // a second scan over the tables this one is building.
    if (Scanning) return;
    TFlagGuard scanning(Scanning);
    ReadVolume();
    BuildDirectoryTable();
    AccumulateFiles();
    SortDirectoriesByParent();
    RollUpSubtrees();
    SortDirectoriesBySize();
    SortFiles();
    ResetHistory();
}

void TVolumeAnalysis::ReadVolume() {
    ScanDone = false;
    if (RootPath.empty()) return;
    Volume.reset();
    FileIDs.reset();
    // The directory table and orders point into the old file table.
    Dirs.clear();
    DirsByParent.clear();
    FileOrder.clear();
    Volume = std::make_unique<TNTFSVolume>(RootPath);
    FileIDs = std::make_unique<TFileIDs>();
    if (Hooks.EnableTimer) Hooks.EnableTimer(true);
    if (Hooks.SetProgressCaption) Hooks.SetProgressCaption(RootPath);
    Volume->Progress = 0;
    Call(Hooks.ResetProgressbar);
    if (Hooks.ShowProgress) Hooks.ShowProgress(true);
    if (Hooks.SetProgressCaption) Hooks.SetProgressCaption("enumerating files");
    Volume->EnumerateFiles(*FileIDs, Hooks.ProcessMessages);
    if (Hooks.SetProgressCaption) Hooks.SetProgressCaption("parsing directories");
    FileIDs->BuildPaths();
    FileIDs->TrimNames();
    if (Hooks.SetProgressCaption) Hooks.SetProgressCaption("calculating real file size");
    Volume->ComputeUsedSizes(*FileIDs);
    if (Hooks.EnableTimer) Hooks.EnableTimer(false);
    if (Hooks.ShowProgress) Hooks.ShowProgress(false);
    ScanDone = true;
}

void TVolumeAnalysis::BuildDirectoryTable() {
    Dirs.clear();
    if (!FileIDs) return;
    const std::int32_t count = FileIDs->Count();
    Dirs.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const TFileID &e = FileIDs->Items[static_cast<std::size_t>(i)];
        if (e.ID == 5 || e.ID == 11) Dirs.push_back(TDirTotals{i, e.ID, 0, 0, 0, 0, 0, 0});
        if (e.Kind == KIND_DIRECTORY && e.BaseID == e.ID) Dirs.push_back(TDirTotals{i, e.BaseID, 0, 0, 0, 0, 0, 0});
    }
    Dirs.shrink_to_fit();
}

std::int32_t TVolumeAnalysis::IndexOfDirectory(std::int64_t id) const {
    std::int32_t lo = 0, hi = static_cast<std::int32_t>(Dirs.size()) - 1;
    if (hi < 0) return -1;
    if (Dirs[static_cast<std::size_t>(hi)].ID == id) return hi;
    while (hi >= lo) {
        std::int32_t mid = lo + static_cast<std::int32_t>(static_cast<std::uint32_t>(hi - lo) / 2);
        const std::int64_t v = Dirs[static_cast<std::size_t>(mid)].ID;
        if (v < id) lo = mid + 1;
        else if (v == id) return mid;
        else hi = mid - 1;
    }
    return -1;
}

void TVolumeAnalysis::AccumulateFiles() {
    if (!FileIDs) return;
    // Without a cluster size (not an NTFS volume) there is nothing to test
    // the allocated sizes against; they are kept as read.
    const std::int64_t cluster = ClusterSize;
    for (TFileID &e : FileIDs->Items) {
        if (e.Kind == KIND_DIRECTORY) continue;
        if (cluster > 0 && e.AllocatedSize % cluster != 0) e.AllocatedSize = 0;
        const std::int32_t r = IndexOfDirectory(e.ParentID);
        // A parent without a row (a damaged volume) takes nothing.
        if (r < 0) continue;
        TDirTotals &d = Dirs[static_cast<std::size_t>(r)];
        AddWrapping(d.RealSizeFiles, e.RealSize);
        AddWrapping(d.AllocatedSizeFiles, e.AllocatedSize);
        AddWrapping(d.UsedSizeFiles, e.UsedSize);
    }
}

std::int64_t TVolumeAnalysis::ParentOfPosition(std::int32_t k) const {
    const TDirTotals &d = Dirs[static_cast<std::size_t>(DirsByParent[static_cast<std::size_t>(k)])];
    return FileIDs->Items[static_cast<std::size_t>(d.FileIndex)].ParentID;
}

void TVolumeAnalysis::SortDirectoriesByParent() {
    const std::int32_t n = static_cast<std::int32_t>(Dirs.size());
    DirsByParent.resize(static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k) DirsByParent[static_cast<std::size_t>(k)] = k;
    if (!FileIDs) return;
    QuickSortWith(
        0, n - 1,
        [this](std::int32_t a, std::int32_t b) {
            const std::int64_t pa = ParentOfPosition(a), pb = ParentOfPosition(b);
            return pa < pb ? -1 : pa > pb ? 1 : 0;
        },
        [this](std::int32_t a, std::int32_t b) {
            std::swap(DirsByParent[static_cast<std::size_t>(a)], DirsByParent[static_cast<std::size_t>(b)]);
        },
        [] {});
}

std::int32_t TVolumeAnalysis::FirstChild(std::int32_t id) const {
    const std::int64_t value = id;
    const std::int32_t n = static_cast<std::int32_t>(DirsByParent.size());
    std::int32_t lo = 0, hi = n - 1, result = -1;
    if (hi < 0) return -1;
    if (ParentOfPosition(hi) == value) {
        result = hi;
    } else {
        while (hi >= lo) {
            std::int32_t mid = lo + static_cast<std::int32_t>(static_cast<std::uint32_t>(hi - lo) / 2);
            const std::int64_t v = ParentOfPosition(mid);
            if (v < value) lo = mid + 1;
            else if (v == value) {
                result = mid;
                break;
            } else hi = mid - 1;
        }
    }
    if (result < 0) return -1;
    if (result == 0) return n > 1 && ParentOfPosition(1) == value ? 1 : 0;
    while (result > 1 && ParentOfPosition(result - 1) == value) --result;
    return result;
}

std::int32_t TVolumeAnalysis::NextChild(std::int32_t id, std::int32_t k) const {
    if (k + 1 >= static_cast<std::int32_t>(DirsByParent.size())) return -1;
    return ParentOfPosition(k + 1) == static_cast<std::int64_t>(id) ? k + 1 : -1;
}

void TVolumeAnalysis::RollUpDirectory(std::int32_t k) {
    // Depth-first with an explicit stack: a crafted volume can nest
    // directories deeper than the thread's stack would allow. Each row is
    // entered at most once, so record numbers that alias in their low 32
    // bits cannot make the walk go round in circles.
    if (!FileIDs || k < 0 || static_cast<std::size_t>(k) >= DirsByParent.size()) return;
    struct TFrame {
        std::int32_t Row, D, Child;
    };
    std::vector<bool> entered(Dirs.size(), false);
    std::vector<TFrame> stack;
    auto enter = [&](std::int32_t position) {
        const std::int32_t row = DirsByParent[static_cast<std::size_t>(position)];
        entered[static_cast<std::size_t>(row)] = true;
        const std::int32_t d = static_cast<std::int32_t>(static_cast<std::uint32_t>(Dirs[static_cast<std::size_t>(row)].ID));
        stack.push_back({row, d, FirstChild(d)});
    };
    enter(k);
    while (!stack.empty()) {
        TFrame &f = stack.back();
        if (f.Child > 0) {
            const std::int32_t c = f.Child;
            if (entered[static_cast<std::size_t>(DirsByParent[static_cast<std::size_t>(c)])]) {
                f.Child = NextChild(f.D, c);
                continue;
            }
            enter(c); // invalidates f
            continue;
        }
        TDirTotals &r = Dirs[static_cast<std::size_t>(f.Row)];
        AddWrapping(r.RealSizeSubdirs, r.RealSizeFiles);
        AddWrapping(r.AllocatedSizeSubdirs, r.AllocatedSizeFiles);
        AddWrapping(r.UsedSizeSubdirs, r.UsedSizeFiles);
        stack.pop_back();
        if (stack.empty()) break;
        TFrame &parent = stack.back();
        TDirTotals &p = Dirs[static_cast<std::size_t>(parent.Row)];
        AddWrapping(p.RealSizeSubdirs, r.RealSizeSubdirs);
        AddWrapping(p.AllocatedSizeSubdirs, r.AllocatedSizeSubdirs);
        AddWrapping(p.UsedSizeSubdirs, r.UsedSizeSubdirs);
        parent.Child = NextChild(parent.D, parent.Child);
    }
}

void TVolumeAnalysis::RollUpSubtrees() {
    if (Dirs.empty() || DirsByParent.empty() || !FileIDs) return;
    // Only the root can stand for the whole tree; without record 5 another
    // row would sit at position 0 and its "children" would be arbitrary.
    if (Dirs[static_cast<std::size_t>(DirsByParent[0])].ID != 5) return;
    RollUpDirectory(0);
}

void TVolumeAnalysis::SortDirectoriesBySize() {
    QuickSortWith(
        0, static_cast<std::int32_t>(Dirs.size()) - 1,
        [this](std::int32_t a, std::int32_t b) {
            const std::int64_t sa = Dirs[static_cast<std::size_t>(a)].RealSizeSubdirs;
            const std::int64_t sb = Dirs[static_cast<std::size_t>(b)].RealSizeSubdirs;
            return sa < sb ? 1 : sa > sb ? -1 : 0;
        },
        [this](std::int32_t a, std::int32_t b) {
            std::swap(Dirs[static_cast<std::size_t>(a)], Dirs[static_cast<std::size_t>(b)]);
        },
        [] {});
}

void TVolumeAnalysis::SortFiles() {
    const std::int32_t n = FileIDs ? FileIDs->Count() : 0;
    FileOrder.resize(static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k) FileOrder[static_cast<std::size_t>(k)] = k;
    static const char kSpinner[] = "-\\|/";
    std::int64_t calls = 0;
    int spinner = 0;
    const std::string text = "Sorting files ... ";
    if (Hooks.SetStatusText) Hooks.SetStatusText(text + kSpinner[0]);
    if (n < 2) return;
    // The quicksort compares every element many times, and on a real volume
    // many files tie (empty files, equal small sizes) which makes it scan long
    // stretches again and again. Each (real, used) pair becomes its rank in
    // the order, kept in a compact array the scans run over quickly; the
    // comparisons give the same answers, so the exchanges and the resulting
    // order are those of the plain sort.
    std::vector<std::uint32_t> rank(static_cast<std::size_t>(n));
    {
        struct Key {
            std::int64_t Real, Used;
            std::int32_t Index;
        };
        std::vector<Key> keys(static_cast<std::size_t>(n));
        for (std::int32_t k = 0; k < n; ++k) {
            const TFileID &e = FileIDs->Items[static_cast<std::size_t>(k)];
            keys[static_cast<std::size_t>(k)] = {e.RealSize, e.UsedSize, k};
        }
        auto before = [](const Key &a, const Key &b) { return a.Real != b.Real ? a.Real > b.Real : a.Used > b.Used; };
        std::sort(keys.begin(), keys.end(), before);
        std::uint32_t r = 0;
        for (std::size_t k = 0; k < keys.size(); ++k) {
            if (k > 0 && before(keys[k - 1], keys[k])) ++r;
            rank[static_cast<std::size_t>(keys[k].Index)] = r;
        }
    }
    SortByRank(rank, FileOrder, [&] {
        ++calls;
        if (calls % 100 != 0) return;
        spinner = (spinner + 1) % 4;
        if (Hooks.SetStatusText) Hooks.SetStatusText(text + kSpinner[spinner]);
        Call(Hooks.ProcessMessages);
    });
}

void TVolumeAnalysis::ResetHistory() {
    History.assign(1, THistory{0, RootPath});
    HistoryTop = 0;
}
