#include "CollationOrder.h"

#include "CollationKeys.h"
#include "platform/Prefetch.h"
#include "platform/Workers.h"

#include <QLocale>

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// Fewer texts than this are keyed and sorted on one core.
constexpr std::size_t kTwoCoreCount = std::size_t{1} << 16;

// A row's collation key: where it lies in its block, its length with the
// closing 0, and the eight key bytes from the depth being sorted.
struct TTextKey {
    std::uint64_t Head;
    const std::uint8_t *Bytes;
    std::uint32_t Length;
    std::uint32_t Row;
};

// Keys of texts [from, to) in one block; one collator per thread.
void MakeTextKeys(const TTextOf &textOf, std::size_t from, std::size_t to, std::string &block,
                  std::vector<TTextKey> &keys) {
    // The default locale is the user's unless the program chose another.
    TCollationKeys collation{QLocale()};
    const bool inPlace = collation.KeysAreTexts();
    std::string text;
    const std::size_t first = keys.size();
    for (std::size_t r = from; r < to; ++r) {
        const std::size_t at = block.size();
        if (inPlace) {
            textOf(r, block);
            TCollationKeys::CloseTextKey(block, at);
        } else {
            text.clear();
            textOf(r, text);
            collation.Append(text, block);
        }
        // Room for the rest at the length seen so far: no block copied twice.
        if (r - from == 255) block.reserve(block.size() / 256 * (to - from) * 9 / 8);
        // Until the block stops growing the head holds where the key starts.
        keys.push_back({at, nullptr, static_cast<std::uint32_t>(block.size() - at), static_cast<std::uint32_t>(r)});
    }
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(block.data());
    for (std::size_t k = first; k < keys.size(); ++k) keys[k].Bytes = bytes + keys[k].Head;
}

std::uint64_t FromBigEndian(std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        // The byte swap as shifts, which compilers make one instruction of.
        v = (v << 32) | (v >> 32);
        v = ((v & 0x0000FFFF0000FFFFull) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFull);
        v = ((v & 0x00FF00FF00FF00FFull) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFull);
    }
    return v;
}

// Key bytes [depth, depth + 8) as one number; zeros past the key's end.
std::uint64_t KeyHead(const TTextKey &k, std::size_t depth) {
    std::uint64_t head = 0;
    if (depth + 8 <= k.Length) {
        std::memcpy(&head, k.Bytes + depth, 8);
        return FromBigEndian(head);
    }
    for (std::size_t i = depth; i < depth + 8; ++i) head = head << 8 | (i < k.Length ? k.Bytes[i] : 0u);
    return head;
}

// x before y: by the key bytes from depth on (heads first), equal keys in
// the listing's order.
bool KeyBefore(const TTextKey &x, const TTextKey &y, std::size_t depth, bool reversed) {
    if (x.Head != y.Head) return reversed ? x.Head > y.Head : x.Head < y.Head;
    const std::size_t from = depth + 8, length = std::min(x.Length, y.Length);
    // A key's only 0 is its last byte, so neither is a prefix of the other.
    const int cmp = length > from ? std::memcmp(x.Bytes + from, y.Bytes + from, length - from) : 0;
    if (cmp != 0) return reversed ? cmp > 0 : cmp < 0;
    return x.Row < y.Row;
}

// Sorts keys by a three-way quicksort on eight key bytes at a time: a run
// of keys equal in those bytes goes on with the next eight, so long common
// beginnings (the folders of full paths) are read once per key, not once
// per comparison. The heads of a part are valid for the depth it carries.
void SortTextKeys(TTextKey *keys, std::size_t n, bool reversed) {
    struct TPart {
        TTextKey *First;
        std::size_t Count, Depth;
        int Budget; // partitions left before a plain sort takes over
    };
    // The keys lie in their rows' order, not in the order being sorted: each
    // is asked for a few keys ahead.
    auto load = [](TTextKey *first, std::size_t count, std::size_t depth) {
        constexpr std::size_t kAhead = 8;
        for (std::size_t k = 0; k < count; ++k) {
            if (k + kAhead < count) platform::Prefetch(first[k + kAhead].Bytes + depth);
            first[k].Head = KeyHead(first[k], depth);
        }
    };
    auto budget = [](std::size_t count) { return 2 * static_cast<int>(std::bit_width(count)) + 2; };
    auto before = [reversed](std::uint64_t x, std::uint64_t y) { return reversed ? x > y : x < y; };
    load(keys, n, 0);
    std::vector<TPart> parts{{keys, n, 0, budget(n)}};
    while (!parts.empty()) {
        const TPart p = parts.back();
        parts.pop_back();
        if (p.Count < 16 || p.Budget == 0) {
            // Small parts, and parts a hostile set of names keeps unbalanced.
            std::sort(p.First, p.First + p.Count,
                      [&](const TTextKey &x, const TTextKey &y) { return KeyBefore(x, y, p.Depth, reversed); });
            continue;
        }
        const std::uint64_t a = p.First[0].Head, b = p.First[p.Count / 2].Head, c = p.First[p.Count - 1].Head;
        const std::uint64_t pivot = std::max(std::min(a, b), std::min(std::max(a, b), c));
        // [First, lt) before the pivot, [lt, gt) equal to it, [gt, end) after.
        TTextKey *lt = p.First, *i = p.First, *gt = p.First + p.Count;
        while (i < gt) {
            if (before(i->Head, pivot)) std::swap(*lt++, *i++);
            else if (before(pivot, i->Head))
                std::swap(*i, *--gt);
            else
                ++i;
        }
        const std::size_t less = static_cast<std::size_t>(lt - p.First), equal = static_cast<std::size_t>(gt - lt);
        parts.push_back({p.First, less, p.Depth, p.Budget - 1});
        parts.push_back({gt, p.Count - less - equal, p.Depth, p.Budget - 1});
        if (equal > 1 && lt->Length > p.Depth + 8) {
            // Keys hold no 0 before their end: a run past its 0 is all equal.
            load(lt, equal, p.Depth + 8);
            parts.push_back({lt, equal, p.Depth + 8, budget(equal)});
        } else if (equal > 1) {
            std::sort(lt, gt, [](const TTextKey &x, const TTextKey &y) { return x.Row < y.Row; });
        }
    }
}

// The same order on both cores: the keys are first split at the middle of
// a sample, each side then sorted on its own core.
void SortTextKeysOnTwoCores(TTextKey *keys, std::size_t n, bool reversed) {
    constexpr std::size_t kSample = 63;
    if (n < kTwoCoreCount || !TWorkers::SecondCore()) return SortTextKeys(keys, n, reversed);
    for (std::size_t k = 0; k < n; ++k) keys[k].Head = KeyHead(keys[k], 0);
    std::vector<TTextKey> sample;
    for (std::size_t k = 0; k < kSample; ++k) sample.push_back(keys[k * (n - 1) / (kSample - 1)]);
    auto before = [reversed](const TTextKey &x, const TTextKey &y) { return KeyBefore(x, y, 0, reversed); };
    std::nth_element(sample.begin(), sample.begin() + kSample / 2, sample.end(), before);
    const TTextKey middle = sample[kSample / 2];
    TTextKey *split = std::partition(keys, keys + n, [&](const TTextKey &k) { return before(k, middle); });
    TWorkers second;
    second.Start([&](std::stop_token) { SortTextKeys(split, static_cast<std::size_t>(keys + n - split), reversed); });
    SortTextKeys(keys, static_cast<std::size_t>(split - keys), reversed);
    second.Join();
}

} // namespace

std::vector<std::uint32_t> CollationOrder(std::size_t n, const TTextOf &textOf, bool reversed) {
    const std::size_t half = n / 2;
    std::string block, upperBlock;
    std::vector<TTextKey> keys, upper;
    keys.reserve(n);
    {
        TWorkers second;
        if (n >= kTwoCoreCount && TWorkers::SecondCore()) {
            upper.reserve(n - half);
            second.Start([&](std::stop_token) { MakeTextKeys(textOf, half, n, upperBlock, upper); });
            MakeTextKeys(textOf, 0, half, block, keys);
            second.Join();
        } else {
            MakeTextKeys(textOf, 0, n, block, keys);
        }
    }
    keys.insert(keys.end(), upper.begin(), upper.end());
    SortTextKeysOnTwoCores(keys.data(), keys.size(), reversed);
    std::vector<std::uint32_t> order(n);
    for (std::size_t k = 0; k < n; ++k) order[k] = keys[k].Row;
    return order;
}
