#include "RankSort.h"

#include "platform/Workers.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

struct TSizePair {
    std::int64_t Real, Used;
};

// The distinct (real, used) pairs of a table, gathered in a hash table that
// grows at half full; pairOf[k] is the number of entry k's pair.
class TDistinctPairs {
public:
    std::vector<TSizePair> Pairs;

    explicit TDistinctPairs(const TFileIDs &table, std::vector<std::uint32_t> &pairOf) {
        pairOf.resize(table.Items.size());
        for (std::size_t k = 0; k < table.Items.size(); ++k) {
            pairOf[k] = Number(table.Items[k].RealSize, table.Items[k].UsedSize);
            if (Pairs.size() * 2 > slots_.size()) Grow();
        }
    }

private:
    std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(1024, 0); // 0: empty, else a pair's number + 1

    std::size_t Slot(std::int64_t real, std::int64_t used) const {
        const std::uint64_t h = static_cast<std::uint64_t>(real) * 0x9E3779B97F4A7C15ull ^
                                static_cast<std::uint64_t>(used) * 0xC2B2AE3D27D4EB4Full;
        return static_cast<std::size_t>(h ^ (h >> 29)) & (slots_.size() - 1);
    }
    std::uint32_t Number(std::int64_t real, std::int64_t used) {
        for (std::size_t at = Slot(real, used);; at = (at + 1) & (slots_.size() - 1)) {
            const std::uint32_t s = slots_[at];
            if (s != 0 && Pairs[s - 1].Real == real && Pairs[s - 1].Used == used) return s - 1;
            if (s != 0) continue;
            Pairs.push_back({real, used});
            slots_[at] = static_cast<std::uint32_t>(Pairs.size());
            return slots_[at] - 1;
        }
    }
    void Grow() {
        slots_.assign(slots_.size() * 2, 0);
        for (std::size_t d = 0; d < Pairs.size(); ++d) {
            std::size_t to = Slot(Pairs[d].Real, Pairs[d].Used);
            while (slots_[to] != 0) to = (to + 1) & (slots_.size() - 1);
            slots_[to] = static_cast<std::uint32_t>(d + 1);
        }
    }
};

// Each entry's rank in the order of the file sort: larger real size first,
// then larger used size; equal pairs share a rank. Volumes hold far fewer
// distinct pairs than files, so only the distinct ones are sorted.
std::vector<std::uint32_t> RanksOfSizes(const TFileIDs &table) {
    std::vector<std::uint32_t> id;
    const std::vector<TSizePair> distinct = TDistinctPairs(table, id).Pairs;
    std::vector<std::uint32_t> order(distinct.size());
    for (std::size_t d = 0; d < order.size(); ++d) order[d] = static_cast<std::uint32_t>(d);
    std::sort(order.begin(), order.end(), [&distinct](std::uint32_t a, std::uint32_t b) {
        const TSizePair &x = distinct[a], &y = distinct[b];
        return x.Real != y.Real ? x.Real > y.Real : x.Used > y.Used;
    });
    std::vector<std::uint32_t> rankOf(distinct.size());
    for (std::size_t r = 0; r < order.size(); ++r) rankOf[order[r]] = static_cast<std::uint32_t>(r);
    for (std::uint32_t &k : id) k = rankOf[k];
    return id;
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
