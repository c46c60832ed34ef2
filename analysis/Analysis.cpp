#include "Analysis.h"

#include "platform/drives/DriveTable.h"
#include "platform/Workers.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Sums on a damaged volume may exceed 64 bits; they wrap instead of being
// undefined.
inline void AddWrapping(std::int64_t &to, std::int64_t value) {
    to = static_cast<std::int64_t>(static_cast<std::uint64_t>(to) + static_cast<std::uint64_t>(value));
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

namespace {

// The scans of the rank quicksort. On a real volume long stretches of files
// tie, and the procedure then scans far past elements that stay where they
// are. The largest and smallest rank of each block of elements let a scan
// pass a whole block with one comparison. An exchange only widens a block's
// bounds, so they may be loose: a block they do not let the scan pass is
// scanned element by element, and made exact when nothing in it stopped the
// scan. Scans only consult blocks wholly inside the part being sorted, which
// one thread owns; a block across two parts is never consulted again, and
// its bounds are atomics only so that two threads may widen them at once.
class TRankScans {
public:
    TRankScans(std::uint32_t *rank, std::int32_t *index, std::int32_t n)
        : r_(rank), index_(index), n_(n), max_(new std::atomic<std::uint32_t>[Blocks(n)]),
          min_(new std::atomic<std::uint32_t>[Blocks(n)]) {
        for (std::int32_t b = 0; b < Blocks(n); ++b) Tighten(b);
    }

    // The first position in [i, p) whose rank is above the pivot's, else p.
    std::int32_t Up(std::int32_t i, std::int32_t p) {
        const std::uint32_t v = r_[p];
        if (p - i < 2 * kBlock) return UpTo(i, p, v);
        const std::int32_t edge = (i / kBlock + 1) * kBlock;
        i = UpTo(i, edge, v);
        if (i < edge) return i;
        for (; p - i >= kBlock; i += kBlock) {
            const std::int32_t b = i / kBlock;
            if (max_[b].load(std::memory_order_relaxed) <= v) continue;
            const std::int32_t k = UpTo(i, i + kBlock, v);
            if (k < i + kBlock) return k;
            Tighten(b);
        }
        return UpTo(i, p, v);
    }

    // The last position in (p, j] whose rank is below the pivot's, else p.
    std::int32_t Down(std::int32_t j, std::int32_t p) {
        const std::uint32_t v = r_[p];
        if (j - p < 2 * kBlock) return DownTo(j, p, v);
        const std::int32_t edge = (j / kBlock) * kBlock - 1;
        j = DownTo(j, edge, v);
        if (j > edge) return j;
        for (; j - p >= kBlock; j -= kBlock) {
            const std::int32_t b = j / kBlock;
            if (min_[b].load(std::memory_order_relaxed) >= v) continue;
            const std::int32_t k = DownTo(j, j - kBlock, v);
            if (k > j - kBlock) return k;
            Tighten(b);
        }
        return DownTo(j, p, v);
    }

    void Exchange(std::int32_t a, std::int32_t b) {
        const std::uint32_t ra = r_[a], rb = r_[b];
        r_[a] = rb;
        r_[b] = ra;
        std::swap(index_[a], index_[b]);
        Widen(a / kBlock, rb);
        Widen(b / kBlock, ra);
    }

private:
    static constexpr std::int32_t kBlock = 64;
    static std::int32_t Blocks(std::int32_t n) { return (n + kBlock - 1) / kBlock; }

    std::int32_t UpTo(std::int32_t i, std::int32_t end, std::uint32_t v) const {
        while (end - i >= 16) {
            const unsigned above = Above16(r_ + i, v);
            if (above) return i + std::countr_zero(above);
            i += 16;
        }
        while (i < end && r_[i] <= v) ++i;
        return i;
    }
    std::int32_t DownTo(std::int32_t j, std::int32_t end, std::uint32_t v) const {
        while (j - end >= 16) {
            const unsigned below = Below16(r_ + j - 15, v);
            if (below) return j - 15 + (31 - std::countl_zero(below));
            j -= 16;
        }
        while (j > end && r_[j] >= v) --j;
        return j;
    }
    // Bit k: whether p[k] is above (below) v, for 16 ranks at once.
#if defined(__SSE2__)
    static unsigned Compare16(const std::uint32_t *p, std::uint32_t v, bool above) {
        // Unsigned order is the signed order with the top bit flipped.
        const __m128i flip = _mm_set1_epi32(static_cast<int>(0x80000000u));
        const __m128i pivot = _mm_xor_si128(_mm_set1_epi32(static_cast<int>(v)), flip);
        unsigned bits = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 4 * k)), flip);
            const __m128i hit = above ? _mm_cmpgt_epi32(x, pivot) : _mm_cmplt_epi32(x, pivot);
            bits |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(hit))) << (4 * k);
        }
        return bits;
    }
    static unsigned Above16(const std::uint32_t *p, std::uint32_t v) { return Compare16(p, v, true); }
    static unsigned Below16(const std::uint32_t *p, std::uint32_t v) { return Compare16(p, v, false); }
#else
    static unsigned Above16(const std::uint32_t *p, std::uint32_t v) {
        unsigned bits = 0;
        for (int k = 0; k < 16; ++k) bits |= static_cast<unsigned>(p[k] > v) << k;
        return bits;
    }
    static unsigned Below16(const std::uint32_t *p, std::uint32_t v) {
        unsigned bits = 0;
        for (int k = 0; k < 16; ++k) bits |= static_cast<unsigned>(p[k] < v) << k;
        return bits;
    }
#endif
    void Tighten(std::int32_t b) {
        const std::int32_t from = b * kBlock, to = std::min(n_, from + kBlock);
        std::uint32_t hi = 0, lo = ~0u;
        for (std::int32_t k = from; k < to; ++k) {
            hi = std::max(hi, r_[k]);
            lo = std::min(lo, r_[k]);
        }
        max_[b].store(hi, std::memory_order_relaxed);
        min_[b].store(lo, std::memory_order_relaxed);
    }
    void Widen(std::int32_t b, std::uint32_t v) {
        if (v > max_[b].load(std::memory_order_relaxed)) max_[b].store(v, std::memory_order_relaxed);
        if (v < min_[b].load(std::memory_order_relaxed)) min_[b].store(v, std::memory_order_relaxed);
    }

    std::uint32_t *r_;
    std::int32_t *index_;
    std::int32_t n_;
    std::unique_ptr<std::atomic<std::uint32_t>[]> max_, min_;
};

// Each entry's rank in the order of the file sort: larger real size first,
// then larger used size; equal pairs share a rank. Volumes hold far fewer
// distinct pairs than files, so the pairs are gathered in a hash table and
// only the distinct ones are sorted.
std::vector<std::uint32_t> RanksOfSizes(const TFileIDs &table) {
    struct TPair {
        std::int64_t Real, Used;
    };
    const std::size_t n = table.Items.size();
    std::vector<TPair> distinct;
    std::vector<std::uint32_t> id(n);
    std::vector<std::uint32_t> slots(1024, 0); // 0: empty, else index into distinct + 1
    std::size_t mask = slots.size() - 1;
    auto hash = [](std::int64_t real, std::int64_t used) {
        std::uint64_t h = static_cast<std::uint64_t>(real) * 0x9E3779B97F4A7C15ull ^
                          static_cast<std::uint64_t>(used) * 0xC2B2AE3D27D4EB4Full;
        return static_cast<std::size_t>(h ^ (h >> 29));
    };
    for (std::size_t k = 0; k < n; ++k) {
        const TFileID &e = table.Items[k];
        std::size_t at = hash(e.RealSize, e.UsedSize) & mask;
        for (;; at = (at + 1) & mask) {
            const std::uint32_t s = slots[at];
            if (s == 0) {
                distinct.push_back({e.RealSize, e.UsedSize});
                slots[at] = static_cast<std::uint32_t>(distinct.size());
                break;
            }
            if (distinct[s - 1].Real == e.RealSize && distinct[s - 1].Used == e.UsedSize) break;
        }
        id[k] = slots[at] - 1;
        if (distinct.size() * 2 > slots.size()) {
            slots.assign(slots.size() * 2, 0);
            mask = slots.size() - 1;
            for (std::size_t d = 0; d < distinct.size(); ++d) {
                std::size_t to = hash(distinct[d].Real, distinct[d].Used) & mask;
                while (slots[to] != 0) to = (to + 1) & mask;
                slots[to] = static_cast<std::uint32_t>(d + 1);
            }
        }
    }
    slots = {};
    std::vector<std::uint32_t> order(distinct.size());
    for (std::size_t d = 0; d < order.size(); ++d) order[d] = static_cast<std::uint32_t>(d);
    std::sort(order.begin(), order.end(), [&distinct](std::uint32_t a, std::uint32_t b) {
        const TPair &x = distinct[a], &y = distinct[b];
        return x.Real != y.Real ? x.Real > y.Real : x.Used > y.Used;
    });
    std::vector<std::uint32_t> rankOf(distinct.size());
    for (std::size_t r = 0; r < order.size(); ++r) rankOf[order[r]] = static_cast<std::uint32_t>(r);
    for (std::size_t k = 0; k < n; ++k) id[k] = rankOf[id[k]];
    return id;
}

// The file order: the quicksort of the entries by real size, then used size,
// both larger first. The quicksort compares every element many times, and on
// a real volume many files tie (empty files, equal small sizes) which makes
// it scan long stretches again and again. Each (real, used) pair becomes its
// rank in the order, kept in a compact array the scans run over quickly; the
// comparisons give the same answers, so the exchanges, the calls and the
// resulting order are those of the plain sort.
bool SortBySizes(const TFileIDs &table, std::vector<std::int32_t> &order, const TPump &onCall, int threads) {
    std::vector<std::uint32_t> rank = RanksOfSizes(table);
    TSortSharing sharing;
    sharing.Threads = threads;
    return SortByRank(rank, order, onCall, sharing);
}

// The rank quicksort of [L, R] with the block scans; a template so that no
// scan or exchange is a call through a pointer.
template <class OnCall, class HandOff>
bool SortRanks(TRankScans &scans, std::int32_t L, std::int32_t R, OnCall &&onCall, HandOff &&handOff) {
    return QuickSortScans(
        L, R, [&scans](std::int32_t i, std::int32_t p) { return scans.Up(i, p); },
        [&scans](std::int32_t j, std::int32_t p) { return scans.Down(j, p); },
        [&scans](std::int32_t a, std::int32_t b) { scans.Exchange(a, b); }, onCall, handOff);
}

// The rank sort shared between threads. Large parts the sorting threads come
// across wait in a list for a thread with nothing to do. The hook runs on the
// calling thread only: the helpers count their calls, and the calling thread
// makes them afterwards, so the hook sees every call of the procedure.
class TSharedRankSort {
public:
    TSharedRankSort(TRankScans &scans, const TPump &onCall, const TSortSharing &sharing, int threads)
        : scans_(scans), onCall_(onCall), sharing_(sharing), threads_(threads) {
        stop_ = helpers_.Token();
    }

    bool Run(std::int32_t n);

private:
    using TPart = std::pair<std::int32_t, std::int32_t>;

    bool Call() { return !onCall_ || onCall_(); }
    auto MainCall() {
        return [this] { return Replay() && Call(); };
    }
    auto HandOff() {
        return [this](std::int32_t L, std::int32_t R) { return Offer(L, R); };
    }

    // Hands a part to an idle thread; false when it is too small to be worth
    // it or no thread waits for one.
    bool Offer(std::int32_t L, std::int32_t R) {
        if (R - L + 1 < sharing_.SharedFrom) return false;
        std::lock_guard<std::mutex> hold(lock_);
        if (static_cast<int>(parts_.size()) >= idle_) return false;
        parts_.emplace_back(L, R);
        changed_.notify_one();
        return true;
    }

    // The next part to sort; false once every thread waits and none is left,
    // on a stop, or when wait says so.
    template <class Wait> bool NextPart(TPart &part, Wait &&wait) {
        std::unique_lock<std::mutex> hold(lock_);
        ++idle_;
        for (;;) {
            if (done_ || stop_.stop_requested()) return false;
            if (!parts_.empty()) {
                part = parts_.back();
                parts_.pop_back();
                --idle_;
                return true;
            }
            if (idle_ == threads_) {
                done_ = true;
                changed_.notify_all();
                return false;
            }
            if (!wait(hold)) return false;
        }
    }

    // A helper thread: sorts the parts handed to it until none is left.
    void Help() {
        // Calls are passed on in batches, so the threads do not fight over
        // one counter a million times.
        std::int64_t batch = 0;
        auto count = [this, &batch] {
            if (stop_.stop_requested()) return false;
            if (++batch == 256) {
                otherCalls_.fetch_add(batch, std::memory_order_relaxed);
                batch = 0;
            }
            return true;
        };
        auto wait = [this](std::unique_lock<std::mutex> &hold) {
            changed_.wait(hold, stop_, [this] { return done_ || !parts_.empty(); });
            return true;
        };
        TPart part;
        while (NextPart(part, wait)) {
            const bool whole = SortRanks(scans_, part.first, part.second, count, HandOff());
            otherCalls_.fetch_add(batch, std::memory_order_relaxed);
            batch = 0;
            if (!whole) return;
        }
    }

    // The calling thread, its own part done, sorts handed-off parts too; while
    // it waits for one it makes the helpers' calls, so the hook keeps running.
    bool SortWaitingParts() {
        TPart part;
        bool goOn = true;
        while (NextPart(part, [&](std::unique_lock<std::mutex> &hold) {
            changed_.wait_for(hold, std::chrono::milliseconds(1));
            hold.unlock();
            goOn = Replay();
            hold.lock();
            return goOn;
        }))
            if (!SortRanks(scans_, part.first, part.second, MainCall(), HandOff())) return false;
        return goOn;
    }

    // Makes on this thread the calls the helpers counted.
    bool Replay() {
        if (otherCalls_.load(std::memory_order_relaxed) == 0) return true;
        for (std::int64_t k = otherCalls_.exchange(0); k > 0; --k)
            if (!Call()) return false;
        return true;
    }

    TRankScans &scans_;
    const TPump &onCall_;
    const TSortSharing &sharing_;
    const int threads_;
    std::mutex lock_;
    std::condition_variable_any changed_;
    std::vector<TPart> parts_;
    int idle_ = 0;
    bool done_ = false;
    std::atomic<std::int64_t> otherCalls_{0};
    std::stop_token stop_;
    // Declared last: however the sort ends, the helpers are stopped and
    // joined before what they use goes.
    TWorkers helpers_;
};

bool TSharedRankSort::Run(std::int32_t n) {
    for (int t = 1; t < threads_; ++t) helpers_.Start([this](std::stop_token) { Help(); });
    if (!SortRanks(scans_, 0, n - 1, MainCall(), HandOff())) return false;
    if (!SortWaitingParts()) return false;
    // A helper that failed requested the stop: its exception comes out
    // here. The last calls are passed on once every helper has left.
    helpers_.StopAndJoin();
    return Replay();
}

} // namespace

bool SortByRank(std::vector<std::uint32_t> &rank, std::vector<std::int32_t> &index, const TPump &onCall,
                const TSortSharing &sharing) {
    const std::int32_t n = static_cast<std::int32_t>(std::min(rank.size(), index.size()));
    if (n < 2) return true;
    TRankScans scans(rank.data(), index.data(), n);
    const int threads = std::max(1, sharing.Threads);
    if (threads == 1 || n < sharing.SharedFrom)
        return SortRanks(
            scans, 0, n - 1, [&onCall] { return !onCall || onCall(); },
            [](std::int32_t, std::int32_t) { return false; });
    return TSharedRankSort(scans, onCall, sharing, threads).Run(n);
}

bool TVolumeAnalysis::ChooseDrive(const std::string &root) {
    RootPath = root;
    VolumePath = GetVolumeNameForDrive(RootPath);
    ScanDone = false;
    FailureReason = root.empty() ? std::string() : platform::DescribeProblem(root[0]);
    if (VolumePath.empty() || !FailureReason.empty()) {
        RootPath.clear();
        VolumePath.clear();
        return false;
    }
    TNTFSVolume probe(RootPath);
    ClusterSize = static_cast<std::int32_t>(probe.BytesPerCluster);
    return true;
}

void TVolumeAnalysis::Drop() {
    Volume.reset();
    FileIDs.reset();
    ReadProblems = {};
    // Swapped out, not cleared: the memory goes too.
    std::vector<TDirTotals>().swap(Dirs);
    std::vector<std::int32_t>().swap(DirsByParent);
    std::vector<std::int32_t>().swap(FileOrder);
    RootPath.clear();
    VolumePath.clear();
    ClusterSize = 0;
    ScanDone = false;
    Scanning = false;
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
    if (OrderFiles && FileIDs && FileIDs->Count() >= std::max(SortAheadFrom, 2) && TWorkers::SecondCore())
        ahead = std::make_unique<TFileOrderAhead>(*FileIDs);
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
    BuildDirectoryTable();
    AccumulateFiles();
    SortDirectoriesByParent();
    RollUpSubtrees();
    SortDirectoriesBySize();
    return !OrderFiles || SortFiles();
}

void TVolumeAnalysis::Report(TScanStep step) {
    Progress.Step = step;
    if (Hooks.Progressed) Hooks.Progressed(Progress);
}

bool TVolumeAnalysis::ReadVolume() {
    ScanDone = false;
    if (RootPath.empty()) return true;
    Volume.reset();
    FileIDs.reset();
    ReadProblems = {};
    // The directory table and orders point into the old file table.
    Dirs.clear();
    DirsByParent.clear();
    FileOrder.clear();
    Volume = std::make_unique<TNTFSVolume>(RootPath);
    FileIDs = std::make_unique<TFileIDs>();
    FileIDs->KeepExtras = KeepRecordExtras;
    Volume->Progress = 0;
    Report(TScanStep::ReadStarted);
    Report(TScanStep::Enumerating);
    if (!Volume->EnumerateFiles(*FileIDs, Hooks.ProcessMessages)) return false;
    // Records the walk could not read, and those past the source's end it
    // was never offered.
    const platform::UnreachableMft beyond = platform::UnreachableMftOf(RootPath[0]);
    ReadProblems = {Volume->UnreadableRecords + beyond.Records, beyond.Bytes, platform::SourceDamage(RootPath[0])};
    // Sizes measured by the walk are final: the file order can start now.
    if (aheadSlot_ && FileIDs->UsedSizesKnown) StartFileOrderAhead(*aheadSlot_);
    Report(TScanStep::ParsingDirectories);
    FileIDs->BuildPaths();
    FileIDs->TrimNames();
    Report(TScanStep::CalculatingSizes);
    Volume->ComputeUsedSizes(*FileIDs);
    Report(TScanStep::ReadDone);
    ScanDone = true;
    return true;
}

void TVolumeAnalysis::BuildDirectoryTable() {
    Dirs.clear();
    if (!FileIDs) return;
    const std::int32_t count = FileIDs->Count();
    // The rows' entries are gathered first, in one pass over the table: room
    // for a row per entry would double the peak memory of a large volume for
    // a moment. An entry may give two rows (the root is a directory too).
    std::vector<std::int32_t> entries;
    for (std::int32_t i = 0; i < count; ++i) {
        const TFileID &e = FileIDs->Items[static_cast<std::size_t>(i)];
        if (e.ID == 5 || e.ID == 11) entries.push_back(i);
        if (e.Kind == KIND_DIRECTORY && e.BaseID == e.ID) entries.push_back(~i);
    }
    Dirs.reserve(entries.size());
    for (const std::int32_t k : entries) {
        // ~i marks the directory row, whose ID is the entry's base record.
        const std::int32_t i = k < 0 ? ~k : k;
        const TFileID &e = FileIDs->Items[static_cast<std::size_t>(i)];
        TDirTotals &row = Dirs.emplace_back();
        row.FileIndex = i;
        row.ID = k < 0 ? e.BaseID : e.ID;
    }
    Dirs.shrink_to_fit(); // a scan before may have left more room
}

std::int32_t TVolumeAnalysis::IndexOfDirectory(std::int64_t id) const {
    std::int32_t lo = 0, hi = static_cast<std::int32_t>(Dirs.size()) - 1;
    if (hi < 0) return -1;
    if (Dirs[static_cast<std::size_t>(hi)].ID == id) return hi;
    while (hi >= lo) {
        std::int32_t mid = lo + static_cast<std::int32_t>(static_cast<std::uint32_t>(hi - lo) / 2);
        const std::int64_t v = Dirs[static_cast<std::size_t>(mid)].ID;
        if (v < id) lo = mid + 1;
        else if (v == id)
            return mid;
        else
            hi = mid - 1;
    }
    return -1;
}

void TVolumeAnalysis::AccumulateFiles() {
    if (!FileIDs) return;
    // Without a cluster size (not an NTFS volume) there is nothing to test
    // the allocated sizes against; they are kept as read.
    const std::int64_t cluster = ClusterSize;
    // Rows ascend by ID when the table came from a walk: an index by record
    // number then answers what the search of the rows would.
    const std::vector<std::int32_t> rowOf = IndexByAscendingID(Dirs);
    const std::int64_t top = static_cast<std::int64_t>(rowOf.size()) - 1;
    auto rowOfParent = [&](std::int64_t id) {
        if (rowOf.empty()) return IndexOfDirectory(id);
        return id >= 0 && id <= top ? rowOf[static_cast<std::size_t>(id)] : -1;
    };
    for (TFileID &e : FileIDs->Items) {
        if (e.Kind == KIND_DIRECTORY) continue;
        if (cluster > 0 && e.AllocatedSize % cluster != 0) e.AllocatedSize = 0;
        const std::int32_t r = rowOfParent(e.ParentID);
        // A parent without a row (a damaged volume) takes nothing.
        if (r < 0) continue;
        TDirTotals &d = Dirs[static_cast<std::size_t>(r)];
        AddWrapping(d.RealSizeFiles, e.RealSize);
        AddWrapping(d.AllocatedSizeFiles, e.AllocatedSize);
        AddWrapping(d.UsedSizeFiles, e.UsedSize);
        // An extension record adds to its base's sizes, but is no file of its
        // own; the root and $Extend are counted as the folders they are.
        if (e.BaseID == e.ID && e.ID != 5 && e.ID != 11) ++d.Files;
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
    // Each position's parent ID moves along with it, instead of being looked
    // up through the row and the file table at every comparison.
    std::vector<std::int64_t> parent(static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k) parent[static_cast<std::size_t>(k)] = ParentOfPosition(k);
    QuickSortWith(
        0, n - 1,
        [&parent](std::int32_t a, std::int32_t b) {
            const std::int64_t pa = parent[static_cast<std::size_t>(a)], pb = parent[static_cast<std::size_t>(b)];
            return pa < pb ? -1 : pa > pb ? 1 : 0;
        },
        [this, &parent](std::int32_t a, std::int32_t b) {
            std::swap(DirsByParent[static_cast<std::size_t>(a)], DirsByParent[static_cast<std::size_t>(b)]);
            std::swap(parent[static_cast<std::size_t>(a)], parent[static_cast<std::size_t>(b)]);
        },
        [] {});
}

namespace {

// The first position whose parent is id, by the rules of FirstChild, with
// parentAt(k) giving the parent ID at position k of n.
template <class ParentAt> std::int32_t FirstChildOf(std::int32_t id, std::int32_t n, ParentAt &&parentAt) {
    const std::int64_t value = id;
    std::int32_t lo = 0, hi = n - 1, result = -1;
    if (hi < 0) return -1;
    if (parentAt(hi) == value) {
        result = hi;
    } else {
        while (hi >= lo) {
            std::int32_t mid = lo + static_cast<std::int32_t>(static_cast<std::uint32_t>(hi - lo) / 2);
            const std::int64_t v = parentAt(mid);
            if (v < value) lo = mid + 1;
            else if (v == value) {
                result = mid;
                break;
            } else
                hi = mid - 1;
        }
    }
    if (result < 0) return -1;
    if (result == 0) return n > 1 && parentAt(1) == value ? 1 : 0;
    while (result > 1 && parentAt(result - 1) == value) --result;
    return result;
}

// FirstChildOf for every row at once, when the parents ascend by position
// and the rows' IDs ascend too (as a walk leaves them): one merge of the two
// instead of a search per folder, which at millions of folders misses the
// cache at every step. Empty when the two do not ascend.
template <class ParentAt>
std::vector<std::int32_t> FirstChildOfRows(const std::vector<TDirTotals> &dirs, std::int32_t n, ParentAt &&parentAt) {
    std::vector<std::int32_t> first;
    for (std::int32_t p = 1; p < n; ++p)
        if (parentAt(p - 1) > parentAt(p)) return first;
    first.assign(dirs.size(), -1);
    std::int32_t p = 0;
    std::int64_t previous = std::numeric_limits<std::int64_t>::min();
    for (std::size_t r = 0; r < dirs.size(); ++r) {
        // The ID a row is searched by, as RollUpDirectory takes it.
        const std::int64_t value = static_cast<std::int32_t>(static_cast<std::uint32_t>(dirs[r].ID));
        if (value < previous) return {};
        previous = value;
        while (p < n && parentAt(p) < value) ++p;
        if (p == n || parentAt(p) != value) continue;
        // Position 0 answers only when no later position has the parent.
        first[r] = p > 0 ? p : (n > 1 && parentAt(1) == value ? 1 : 0);
    }
    return first;
}

// The position after k when its parent is id too, else -1.
template <class ParentAt>
std::int32_t NextChildOf(std::int32_t id, std::int32_t k, std::int32_t n, ParentAt &&parentAt) {
    return k + 1 < n && parentAt(k + 1) == static_cast<std::int64_t>(id) ? k + 1 : -1;
}

} // namespace

std::int32_t TVolumeAnalysis::FirstChild(std::int32_t id) const {
    return FirstChildOf(id, static_cast<std::int32_t>(DirsByParent.size()),
                        [this](std::int32_t k) { return ParentOfPosition(k); });
}

std::int32_t TVolumeAnalysis::NextChild(std::int32_t id, std::int32_t k) const {
    return NextChildOf(id, k, static_cast<std::int32_t>(DirsByParent.size()),
                       [this](std::int32_t p) { return ParentOfPosition(p); });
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
    // The parent at each position, read once rather than through the row and
    // the file table at every step of every search.
    const std::int32_t n = static_cast<std::int32_t>(DirsByParent.size());
    // Read by row, in table order, then placed by position.
    std::vector<std::int64_t> parent(static_cast<std::size_t>(n));
    {
        std::vector<std::int64_t> byRow(Dirs.size());
        for (std::size_t r = 0; r < Dirs.size(); ++r)
            byRow[r] = FileIDs->Items[static_cast<std::size_t>(Dirs[r].FileIndex)].ParentID;
        for (std::int32_t p = 0; p < n; ++p)
            parent[static_cast<std::size_t>(p)] =
                byRow[static_cast<std::size_t>(DirsByParent[static_cast<std::size_t>(p)])];
    }
    auto parentAt = [&parent](std::int32_t p) { return parent[static_cast<std::size_t>(p)]; };
    auto nextChild = [&](std::int32_t id, std::int32_t c) { return NextChildOf(id, c, n, parentAt); };
    const std::vector<std::int32_t> firstChild = FirstChildOfRows(Dirs, n, parentAt);
    auto enter = [&](std::int32_t position) {
        const std::int32_t row = DirsByParent[static_cast<std::size_t>(position)];
        entered[static_cast<std::size_t>(row)] = true;
        const std::int32_t d =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(Dirs[static_cast<std::size_t>(row)].ID));
        const std::int32_t first =
            firstChild.empty() ? FirstChildOf(d, n, parentAt) : firstChild[static_cast<std::size_t>(row)];
        stack.push_back({row, d, first});
    };
    enter(k);
    while (!stack.empty()) {
        TFrame &f = stack.back();
        if (f.Child > 0) {
            const std::int32_t c = f.Child;
            if (entered[static_cast<std::size_t>(DirsByParent[static_cast<std::size_t>(c)])]) {
                f.Child = nextChild(f.D, c);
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
        TFrame &up = stack.back();
        TDirTotals &p = Dirs[static_cast<std::size_t>(up.Row)];
        AddWrapping(p.RealSizeSubdirs, r.RealSizeSubdirs);
        AddWrapping(p.AllocatedSizeSubdirs, r.AllocatedSizeSubdirs);
        AddWrapping(p.UsedSizeSubdirs, r.UsedSizeSubdirs);
        p.Files += r.Files;
        p.Folders += r.Folders + 1;
        up.Child = nextChild(up.D, up.Child);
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

bool TVolumeAnalysis::SortFiles() {
    const std::int32_t n = FileIDs ? FileIDs->Count() : 0;
    FileOrder.resize(static_cast<std::size_t>(n));
    for (std::int32_t k = 0; k < n; ++k) FileOrder[static_cast<std::size_t>(k)] = k;
    std::int64_t calls = 0;
    Progress.SortTurns = 0;
    Report(TScanStep::SortingFiles);
    if (n < 2) return true;
    auto onCall = [&] {
        ++calls;
        if (calls % 100 != 0) return true;
        ++Progress.SortTurns;
        Report(TScanStep::SortingFiles);
        return !Hooks.ProcessMessages || Hooks.ProcessMessages();
    };
    std::int64_t madeCalls = 0;
    if (TFileOrderAhead *ahead = orderAhead_) {
        orderAhead_ = nullptr;
        if (ahead->Take(FileIDs.get(), FileOrder, madeCalls)) {
            for (std::int64_t k = 0; k < madeCalls; ++k)
                if (!onCall()) return false;
            return true;
        }
    }
    return SortBySizes(*FileIDs, FileOrder, onCall, TWorkers::SecondCore() ? 2 : 1);
}
