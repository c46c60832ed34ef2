#include "ExportWalk.h"

#include "platform/Utf.h"
#include "platform/Workers.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>

TExportWalk::TExportWalk(const TVolumeAnalysis &analysis) : a_(analysis), table_(*analysis.FileIDs()) {
    FoldExtensions();
}

void TExportWalk::FoldExtensions() {
    const std::vector<std::int32_t> index = IndexByAscendingID(table_.Items);
    auto entryOfID = [&](std::int64_t id) -> std::int32_t {
        if (!index.empty()) return id >= 0 && id < static_cast<std::int64_t>(index.size()) ? index[id] : -1;
        return id >= 0 && id <= INT32_MAX ? table_.FindIndex(static_cast<std::int32_t>(id)) : -1;
    };
    for (const TFileID &e : table_.Items) {
        if (e.BaseID == e.ID) continue;
        const std::int32_t base = entryOfID(e.BaseID);
        if (base >= 0) folded_.push_back({base, e.RealSize, e.AllocatedSize, e.UsedSize});
    }
    std::sort(folded_.begin(), folded_.end(), [](const TFolded &x, const TFolded &y) { return x.Base < y.Base; });
}

void TExportWalk::Describe(std::int32_t i, TExportEntry &entry) const {
    const TFileID &e = table_.Items[i];
    const TFileDetails &d = table_.Details[i];
    entry.Index = i;
    entry.ID = e.ID;
    entry.ParentID = e.ParentID;
    entry.RealSize = e.RealSize;
    entry.AllocatedSize = e.AllocatedSize;
    entry.UsedSize = e.UsedSize;
    auto it = std::lower_bound(folded_.begin(), folded_.end(), i,
                               [](const TFolded &f, std::int32_t base) { return f.Base < base; });
    for (; it != folded_.end() && it->Base == i; ++it) {
        entry.RealSize += it->Real;
        entry.AllocatedSize += it->Allocated;
        entry.UsedSize += it->Used;
    }
    const std::int32_t row = a_.RowOfEntry(i);
    entry.IsDirectory = row >= 0;
    entry.Summed = e.Kind != KIND_DIRECTORY;
    if (entry.IsDirectory) {
        const TDirTotals &t = a_.Dirs()[static_cast<std::size_t>(row)];
        entry.SubtreeRealSize = t.RealSizeSubdirs;
        entry.SubtreeAllocatedSize = t.AllocatedSizeSubdirs;
        entry.SubtreeUsedSize = t.UsedSizeSubdirs;
        entry.Files = t.Files;
        entry.Folders = t.Folders;
    } else {
        entry.SubtreeRealSize = entry.RealSize;
        entry.SubtreeAllocatedSize = entry.AllocatedSize;
        entry.SubtreeUsedSize = entry.UsedSize;
        entry.Files = entry.Folders = 0;
    }
    entry.Flags = d.Flags;
    entry.Sequence = d.Sequence;
    // A table read for the window keeps no extras: those fields stay 0.
    if (static_cast<std::size_t>(i) < table_.Extras.size()) {
        const TRecordExtras &x = table_.Extras[i];
        entry.Created = x.CreationTime;
        entry.Modified = x.ModificationTime;
        entry.Accessed = x.AccessTime;
        entry.MftChanged = x.MftChangeTime;
        entry.Links = x.LinkCount;
    }
}

namespace {

// call(sink) for each sink, errno cleared before each; false at the first
// that fails.
template <class Call> bool ForEachSink(const std::vector<TExportSink *> &sinks, Call &&call) {
    for (TExportSink *s : sinks) {
        errno = 0;
        if (!call(*s)) return false;
    }
    return true;
}

} // namespace

bool TExportWalk::Feed(const std::vector<TExportSink *> &sinks, TEvent event, const TExportEntry &entry) {
    return ForEachSink(sinks, [&](TExportSink &s) {
        return event == TEvent::File        ? s.File(entry)
               : event == TEvent::Directory ? s.Directory(entry)
                                            : s.EndDirectory();
    });
}

template <class Emit> bool TExportWalk::Walk(const TExportVolume &volume, Emit &&emit) const {
    const std::int32_t rootRow = a_.RootRow();
    if (rootRow < 0) return true;
    // Depth first with an explicit stack: a crafted volume may nest deeper
    // than the thread's stack allows. Each row is entered once.
    struct TFrame {
        std::int32_t Row;
        std::size_t Next, PathLength;
    };
    std::vector<TFrame> stack;
    std::vector<bool> entered(a_.Dirs().size(), false);
    std::string path = volume.Root.substr(0, 2), name;
    TExportEntry entry;
    auto describe = [&](std::int32_t i, std::size_t parentLength) {
        path.resize(parentLength);
        path.push_back('\\');
        name.clear();
        platform::AppendWtf8(table_.WholeName(i), name);
        if (i != a_.EntryOfRow(rootRow)) path.append(name);
        else
            name = volume.Root;
        Describe(i, entry);
        entry.Name = name;
        entry.Path = path;
    };
    auto enter = [&](std::int32_t row, std::size_t parentLength) {
        entered[row] = true;
        describe(a_.EntryOfRow(row), parentLength);
        // The root's path ends in "\"; its children add one of their own.
        stack.push_back({row, 0, row == rootRow ? parentLength : path.size()});
        return emit(TEvent::Directory, entry);
    };
    if (!enter(rootRow, 2)) return false;
    while (!stack.empty()) {
        TFrame &f = stack.back();
        const std::span<const std::int32_t> children = a_.Children(f.Row);
        if (f.Next == children.size()) {
            stack.pop_back();
            if (!emit(TEvent::EndDirectory, entry)) return false;
            continue;
        }
        const std::int32_t i = children[f.Next++];
        const std::int32_t row = a_.RowOfEntry(i);
        const std::size_t parentLength = f.PathLength;
        if (row >= 0) {
            if (!entered[row] && !enter(row, parentLength)) return false;
            continue;
        }
        describe(i, parentLength);
        if (!emit(TEvent::File, entry)) return false;
    }
    return true;
}

template <class Emit> bool TExportWalk::WalkByRecord(const TExportVolume &volume, Emit &&emit) const {
    const std::int32_t rootRow = a_.RootRow();
    if (rootRow < 0) return true;
    // The directories the tree walk enters, each with the row it is entered from.
    const std::int32_t kNotReached = -2;
    std::vector<std::int32_t> from(a_.Dirs().size(), kNotReached);
    // The folder each entry is filed under, -1 for none.
    std::vector<std::int32_t> parentRow(table_.Items.size(), -1);
    std::vector<std::int32_t> stack{rootRow};
    from[rootRow] = -1;
    while (!stack.empty()) {
        const std::int32_t row = stack.back();
        stack.pop_back();
        for (const std::int32_t i : a_.Children(row)) {
            parentRow[i] = row;
            const std::int32_t r = a_.RowOfEntry(i);
            if (r >= 0 && from[r] == kNotReached) {
                from[r] = row;
                stack.push_back(r);
            }
        }
    }
    // Entries of one folder mostly follow each other: the folder's path is
    // made once for them, from the names up to the root.
    std::string folder, path, name;
    std::int32_t folderRow = -1;
    std::vector<std::int32_t> chain;
    auto makeFolder = [&](std::int32_t row) {
        chain.clear();
        for (std::int32_t r = row; r != rootRow; r = from[r]) chain.push_back(r);
        folder = volume.Root.substr(0, 2);
        for (auto r = chain.rbegin(); r != chain.rend(); ++r) {
            folder.push_back('\\');
            platform::AppendWtf8(table_.WholeName(a_.EntryOfRow(*r)), folder);
        }
        folderRow = row;
    };
    TExportEntry entry;
    for (std::int32_t i : EntriesByRecord()) {
        // As the tree walk goes: the root, and the children of the rows it enters.
        const std::int32_t parent = parentRow[i];
        const bool root = i == a_.EntryOfRow(rootRow);
        if (!root && (parent < 0 || from[parent] == kNotReached)) continue;
        name.clear();
        if (root) {
            name = volume.Root;
            path = volume.Root;
        } else if (paths_) {
            if (parent != folderRow) makeFolder(parent);
            platform::AppendWtf8(table_.WholeName(i), name);
            path = folder;
            path.push_back('\\');
            path.append(name);
        } else {
            platform::AppendWtf8(table_.WholeName(i), name);
            path.clear();
        }
        Describe(i, entry);
        entry.Name = name;
        entry.Path = path;
        if (!emit(a_.RowOfEntry(i) >= 0 ? TEvent::Directory : TEvent::File, entry)) return false;
    }
    return true;
}

std::vector<std::int32_t> TExportWalk::EntriesByRecord() const {
    std::vector<std::int32_t> order(table_.Items.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int32_t>(i);
    // A scan leaves the table by ascending record number already.
    const auto &items = table_.Items;
    auto byID = [&](std::int32_t x, std::int32_t y) { return items[x].ID < items[y].ID; };
    if (!std::is_sorted(order.begin(), order.end(), byID)) std::stable_sort(order.begin(), order.end(), byID);
    return order;
}

// The walk on a second thread, a few batches of events ahead of the sinks,
// which are fed on the calling thread. Names and paths are copied into the
// batch's text and found again by offset there.
class TExportWalk::TPipe {
public:
    TPipe(const TExportWalk &walk, const TExportVolume &volume, bool treeOrder)
        : walk_(walk), volume_(volume), treeOrder_(treeOrder) {
        for (TBatch &b : batches_) empty_.push_back(&b);
    }

    // A sink that throws must not leave the walk waiting for a batch.
    ~TPipe() { Stop(); }
    TPipe(const TPipe &) = delete;
    TPipe &operator=(const TPipe &) = delete;

    bool Run(const std::vector<TExportSink *> &sinks) {
        workers_.Start([this](std::stop_token) { Produce(); });
        bool fed = true;
        while (TBatch *b = NextFull()) {
            fed = FeedBatch(*b, sinks);
            Give(b, empty_);
            if (!fed) break;
        }
        if (!fed) Stop();
        // Passes on an exception the walk ended with.
        workers_.Join();
        return fed && walked_;
    }

private:
    struct TItem {
        TEvent Event;
        TExportEntry Entry;
        std::size_t NameAt, NameSize, PathAt, PathSize;
    };
    struct TBatch {
        std::vector<TItem> Items;
        std::string Text;
    };
    // A batch is handed on at this many entries or bytes of names and paths
    // (paths of a crafted volume's deep folders can be long).
    static constexpr std::size_t kBatchItems = 1024, kBatchText = std::size_t{1} << 20;

    void Produce() {
        // Whatever ends the walk, the feeding side hears of it.
        struct TDone {
            TPipe &P;
            ~TDone() { P.Finish(); }
        } done{*this};
        TBatch *b = TakeEmpty();
        walked_ = b && walk_.Produce(volume_, treeOrder_, [&](TEvent event, const TExportEntry &e) {
            TItem &item = b->Items.emplace_back(TItem{event, e, 0, 0, 0, 0});
            if (event != TEvent::EndDirectory) {
                item.NameAt = b->Text.size();
                item.NameSize = e.Name.size();
                b->Text.append(e.Name);
                item.PathAt = b->Text.size();
                item.PathSize = e.Path.size();
                b->Text.append(e.Path);
            }
            if (b->Items.size() < kBatchItems && b->Text.size() < kBatchText) return true;
            Give(b, full_);
            return (b = TakeEmpty()) != nullptr;
        });
        if (b && !b->Items.empty()) Give(b, full_);
    }

    static bool FeedBatch(TBatch &b, const std::vector<TExportSink *> &sinks) {
        const std::string_view text = b.Text;
        for (TItem &item : b.Items) {
            item.Entry.Name = text.substr(item.NameAt, item.NameSize);
            item.Entry.Path = text.substr(item.PathAt, item.PathSize);
            if (!Feed(sinks, item.Event, item.Entry)) return false;
        }
        b.Items.clear();
        b.Text.clear();
        return true;
    }

    // An empty batch for the walk; nullptr once the feeding side stopped.
    TBatch *TakeEmpty() {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [&] { return stopped_ || !empty_.empty(); });
        if (stopped_) return nullptr;
        TBatch *b = empty_.back();
        empty_.pop_back();
        return b;
    }

    // The next batch to feed, in walk order; nullptr once the walk is over.
    TBatch *NextFull() {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [&] { return finished_ || !full_.empty(); });
        if (full_.empty()) return nullptr;
        TBatch *b = full_.front();
        full_.pop_front();
        return b;
    }

    // change() under the lock, then both sides woken.
    template <class Change> void Changed(Change &&change) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            change();
        }
        changed_.notify_all();
    }
    void Give(TBatch *b, std::deque<TBatch *> &to) {
        Changed([&] { to.push_back(b); });
    }
    void Finish() {
        Changed([&] { finished_ = true; });
    }
    void Stop() {
        Changed([&] { stopped_ = true; });
    }

    const TExportWalk &walk_;
    const TExportVolume &volume_;
    const bool treeOrder_;
    TBatch batches_[4];
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<TBatch *> empty_, full_;
    bool finished_ = false, stopped_ = false;
    bool walked_ = false; // written by the walk, read after the join
    // Last: stopped and joined before the rest goes.
    TWorkers workers_;
};

bool TExportWalk::Run(const TExportVolume &volume, const std::vector<TExportSink *> &sinks) {
    if (!ForEachSink(sinks, [&](TExportSink &s) { return s.Begin(volume); })) return false;
    const bool treeOrder = std::any_of(sinks.begin(), sinks.end(), [](TExportSink *s) { return s->TreeOrder(); });
    paths_ = treeOrder || std::any_of(sinks.begin(), sinks.end(), [](TExportSink *s) { return s->Paths(); });
    const bool fed =
        table_.Items.size() >= PipeFrom && TWorkers::SecondCore()
            ? TPipe(*this, volume, treeOrder).Run(sinks)
            : Produce(volume, treeOrder, [&](TEvent event, const TExportEntry &e) { return Feed(sinks, event, e); });
    return fed && ForEachSink(sinks, [](TExportSink &s) { return s.Finish(); });
}
